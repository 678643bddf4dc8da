// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line on Qt SerialPort. Bytes from readyRead gather in a pending buffer: full chunks go
// out at once (through a queued call, outside QSerialPort's signal), and a 50 ms single-shot
// timer, restarted by every arrival, sends the rest.
#include "device/SerialLine.h"

#include <QFile>
#include <QMetaObject>
#include <QScopedValueRollback>
#include <QSerialPort>
#include <QTimer>

#include <utility>

namespace {

// Silence on the line that ends a chunk.
constexpr int kChunkSilenceMs = 50;

class QtSerialLine final : public SerialLine {
public:
    explicit QtSerialLine(Receiver receiver) : receiver_(std::move(receiver))
    {
        silenceTimer_.setSingleShot(true);
        silenceTimer_.setInterval(kChunkSilenceMs);
        // A coarse timer may fire up to 5 % early, which would cut a chunk before 50 ms of silence.
        silenceTimer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&silenceTimer_, &QTimer::timeout, receiver_.context, [this] { FlushPending(); });
        QObject::connect(&port_, &QSerialPort::readyRead, receiver_.context, [this] { OnReadyRead(); });
        QObject::connect(&port_, &QSerialPort::errorOccurred, receiver_.context,
                         [this](QSerialPort::SerialPortError error) { OnError(error); });
    }
    ~QtSerialLine() override { Close(); }

    OpenFailure Open(const QString& name, int readSize) override
    {
        pending_.clear();
        silenceTimer_.stop();
        readSize_ = readSize;
        port_.setPortName(name);
        port_.setBaudRate(QSerialPort::Baud9600);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        const std::string path = QFile::encodeName(name).toStdString();
        const ExclusiveHoldCheck hold(path);
        if (hold.HeldByAnother())
            return ExplainRefusedOpen(path);
        if (!port_.open(QIODevice::ReadWrite)) {
            if (port_.error() == QSerialPort::PermissionError)
                return ExplainRefusedOpen(path);
            OpenFailure failure(OpenFailure::Kind::Other);
            failure.reason = port_.errorString().toStdString();
            return failure;
        }
        live_ = std::make_shared<bool>(true);
        // Only possible on an open port, and refused by pseudo-terminals: a refusal is not fatal.
        port_.setDataTerminalReady(true);
        port_.setRequestToSend(true);
        port_.clear(QSerialPort::AllDirections);
        return OpenFailure();
    }

    void Close() override
    {
        silenceTimer_.stop();
        pending_.clear();
        if (live_)
            *live_ = false;
        if (!port_.isOpen() || closing_)
            return;
        // Purging a vanished device reports an error, whose handler closes again.
        const QScopedValueRollback<bool> closing(closing_, true);
        port_.clear(QSerialPort::AllDirections);
        port_.close();
    }

    bool IsOpen() const override { return port_.isOpen(); }

    bool Write(const char* data, int count) override { return port_.write(data, count) == count; }

private:
    void OnReadyRead()
    {
        pending_.append(port_.readAll());
        while (pending_.size() >= readSize_) {
            DeliverLater(pending_.left(readSize_));
            pending_.remove(0, readSize_);
        }
        if (pending_.isEmpty())
            silenceTimer_.stop();
        else
            silenceTimer_.start();
    }

    void FlushPending()
    {
        if (pending_.isEmpty())
            return;
        // The silence timer's own event is outside QSerialPort's signal, so the chunk goes out
        // directly.
        receiver_.chunk(std::exchange(pending_, QByteArray()));
    }

    // Queued, so the receiver runs outside QSerialPort's signal: an exception or a modal dialog
    // there cannot stall the port's reading.
    void DeliverLater(const QByteArray& chunk)
    {
        QMetaObject::invokeMethod(
            receiver_.context,
            [live = live_, take = receiver_.chunk, chunk] {
                if (*live)
                    take(chunk);
            },
            Qt::QueuedConnection);
    }

    void OnError(QSerialPort::SerialPortError error)
    {
        // A vanished device reports its read error again on every turn of the event loop; closing
        // at the first report keeps the tool from spinning.
        if ((error != QSerialPort::ReadError && error != QSerialPort::ResourceError) || !port_.isOpen() || closing_)
            return;
        Close();
        // Told after any chunk that was on its way, as the chunks are.
        QMetaObject::invokeMethod(receiver_.context, receiver_.loss, Qt::QueuedConnection);
    }

    Receiver receiver_;
    QSerialPort port_;
    QTimer silenceTimer_;
    QByteArray pending_;
    int readSize_ = 1;
    // Whether chunks queued for the receiver still belong to the open line.
    std::shared_ptr<bool> live_;
    bool closing_ = false;
};

}  // namespace

std::unique_ptr<SerialLine> SerialLine::ForSystem(Receiver receiver)
{
    return std::make_unique<QtSerialLine>(std::move(receiver));
}
