// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Comm.h"

#include <QFile>
#include <QMetaObject>
#include <QScopedValueRollback>

#include <utility>


namespace {

// Silence on the line that ends a chunk.
constexpr int kChunkSilenceMs = 50;

}  // namespace

Comm::Comm(QObject* parent) : QObject(parent), port_(new QSerialPort(this))
{
    silenceTimer_.setSingleShot(true);
    silenceTimer_.setInterval(kChunkSilenceMs);
    // A coarse timer may fire up to 5 % early, which would cut a chunk before 50 ms of silence.
    silenceTimer_.setTimerType(Qt::PreciseTimer);
    connect(&silenceTimer_, &QTimer::timeout, this, &Comm::FlushPending);
    connect(port_, &QSerialPort::readyRead, this, &Comm::OnReadyRead);
    connect(port_, &QSerialPort::errorOccurred, this, &Comm::OnError);
}

Comm::~Comm()
{
    Close();
}

void Comm::SetCommName(const QString& name)
{
    commName_ = name;
}

QString Comm::CommName() const
{
    return commName_;
}

void Comm::SetInBufferSize(int size)
{
    inBufferSize_ = size < 1 ? 1 : size;
}

int Comm::InBufferSize() const
{
    return inBufferSize_;
}

void Comm::SetInputLen(int length)
{
    if (length < 0 || length > inBufferSize_)
        return;
    inputLen_ = length;
}

int Comm::InputLen() const
{
    return inputLen_;
}

int Comm::EffectiveInputLen() const
{
    // The buffer may have shrunk below the read size after the read size was set; a read never
    // asks for more than the buffer holds.
    if (inputLen_ == 0 || inputLen_ > inBufferSize_)
        return inBufferSize_;
    return inputLen_;
}

void Comm::Open()
{
    if (port_->isOpen()) {
        portOpenError_ = QStringLiteral("This serial port already opened");
        openFailure_ = OpenFailure(OpenFailure::Kind::Other);
        return;
    }
    portOpenError_.clear();
    openFailure_ = {};
    pending_.clear();
    silenceTimer_.stop();
    openInputLen_ = EffectiveInputLen();

    port_->setPortName(commName_);
    port_->setBaudRate(QSerialPort::Baud9600);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    const std::string name = QFile::encodeName(commName_).toStdString();
    const ExclusiveHoldCheck hold(name);
    if (hold.HeldByAnother()) {
        portOpenError_ = QStringLiteral("Error opening serial port");
        openFailure_ = ExplainRefusedOpen(name);
        return;
    }
    if (!port_->open(QIODevice::ReadWrite)) {
        portOpenError_ = QStringLiteral("Error opening serial port");
        if (port_->error() == QSerialPort::PermissionError) {
            openFailure_ = ExplainRefusedOpen(name);
        } else {
            openFailure_ = OpenFailure(OpenFailure::Kind::Other);
            openFailure_.reason = port_->errorString().toStdString();
        }
        return;
    }
    // Only possible on an open port, and refused by pseudo-terminals: a refusal is not fatal.
    port_->setDataTerminalReady(true);
    port_->setRequestToSend(true);
    port_->clear(QSerialPort::AllDirections);
}

void Comm::Close()
{
    silenceTimer_.stop();
    pending_.clear();
    if (!port_->isOpen() || closing_)
        return;
    // Purging a vanished device reports an error, whose handler closes again.
    const QScopedValueRollback<bool> closing(closing_, true);
    port_->clear(QSerialPort::AllDirections);
    port_->close();
}

bool Comm::IsOpen() const
{
    return port_->isOpen();
}

QString Comm::PortOpenError() const
{
    return portOpenError_;
}

const OpenFailure& Comm::LastOpenFailure() const
{
    return openFailure_;
}

bool Comm::Write(const char* data, int count)
{
    if (!port_->isOpen() || data == nullptr || count <= 0)
        return false;
    return port_->write(data, count) == count;
}

void Comm::OnReadyRead()
{
    pending_.append(port_->readAll());
    while (pending_.size() >= openInputLen_) {
        DeliverChunk(pending_.left(openInputLen_));
        pending_.remove(0, openInputLen_);
    }
    if (pending_.isEmpty())
        silenceTimer_.stop();
    else
        silenceTimer_.start();
}

void Comm::FlushPending()
{
    if (pending_.isEmpty())
        return;
    // The silence timer's own event is outside QSerialPort's signal, so the chunk goes out directly.
    const QByteArray chunk = std::exchange(pending_, QByteArray());
    emit ReceiveData(chunk);
}

void Comm::DeliverChunk(const QByteArray& chunk)
{
    // Queued, so the receiver runs outside QSerialPort's signal: an exception or a modal dialog
    // there cannot stall the port's reading.
    QMetaObject::invokeMethod(
        this, [this, chunk] { emit ReceiveData(chunk); }, Qt::QueuedConnection);
}

void Comm::OnError(QSerialPort::SerialPortError error)
{
    // A vanished device reports its read error again on every turn of the event loop; closing at
    // the first report keeps the tool from spinning.
    if ((error != QSerialPort::ReadError && error != QSerialPort::ResourceError) || !port_->isOpen() ||
        closing_)
        return;
    Close();
    QMetaObject::invokeMethod(this, &Comm::PortLost, Qt::QueuedConnection);
}
