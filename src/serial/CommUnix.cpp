// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line on Qt SerialPort, on the line's own thread (Comm.cpp), which reads the port and
// times the silence that ends a chunk. On the receiver's thread, bytes that piled up while it was
// busy (a screenshot, a slow file) would come in one read, their pauses lost: beacons sent 100 ms
// apart would join the answer that follows them, and a cut at the read size could split that
// answer in two. Bytes gather in a pending buffer; full chunks go out at once, and a 50 ms
// single-shot timer, restarted by every arrival, sends the rest. Each chunk and a loss reach the
// receiver through a queued call, in order, outside QSerialPort's signal. A receiver that falls
// behind holds the reading back, so that a flooding device fills the system's queue, not memory.
#include "serial/PortAccess.h"
#include "serial/SerialLine.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QScopedValueRollback>
#include <QSerialPort>
#include <QTimer>

#include <atomic>
#include <memory>
#include <utility>

namespace {

// Silence on the line that ends a chunk.
constexpr int kChunkSilenceMs = 50;
// Chunks handed over and not yet taken by the receiver, at most; reading goes on once half of them
// are taken.
constexpr int kMostQueuedChunks = 64;
constexpr int kResumeAtQueuedChunks = kMostQueuedChunks / 2;
// What the port holds back from the system's queue while the receiver is behind.
constexpr qint64 kPortBufferBytes = 4096;

// The port and its chunking. Its objects are made when it opens, on the line's thread.
class QtSerialLine final : public SerialLine {
public:
    OpenFailure Open(const QString& name, int readSize, Receiver receiver) override
    {
        receiver_ = std::move(receiver);
        readSize_ = readSize;
        const std::string path = QFile::encodeName(name).toStdString();
        // The look opens the device before QSerialPort writes its lock file: should the system hold
        // the open up (a Bluetooth port connecting), no lock file waits with it, and the program
        // can end meanwhile without leaving one behind.
        const ExclusiveHoldCheck hold(path);
        if (!receiver_.reached())
            return OpenFailure(OpenFailure::Kind::Other);
        if (hold.HeldByAnother())
            return ExplainRefusedOpen(path);
        port_ = std::make_unique<QSerialPort>();
        port_->setPortName(name);
        port_->setBaudRate(QSerialPort::Baud9600);
        port_->setDataBits(QSerialPort::Data8);
        port_->setParity(QSerialPort::NoParity);
        port_->setStopBits(QSerialPort::OneStop);
        port_->setFlowControl(QSerialPort::NoFlowControl);
        port_->setReadBufferSize(kPortBufferBytes);
        if (!port_->open(QIODevice::ReadWrite)) {
            if (port_->error() == QSerialPort::PermissionError)
                return ExplainRefusedOpen(path);
            OpenFailure failure(OpenFailure::Kind::Other);
            failure.reason = port_->errorString().toStdString();
            return failure;
        }
        // Only possible on an open port, and refused by pseudo-terminals: a refusal is not fatal.
        port_->setDataTerminalReady(true);
        port_->setRequestToSend(true);
        port_->clear(QSerialPort::AllDirections);
        silenceTimer_ = std::make_unique<QTimer>();
        silenceTimer_->setSingleShot(true);
        silenceTimer_->setInterval(kChunkSilenceMs);
        // A coarse timer may fire up to 5 % early, which would cut a chunk before 50 ms of silence.
        silenceTimer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(silenceTimer_.get(), &QTimer::timeout, [this] { FlushPending(); });
        QObject::connect(port_.get(), &QSerialPort::readyRead, [this] { TakeBytes(); });
        QObject::connect(port_.get(), &QSerialPort::errorOccurred,
                         [this](QSerialPort::SerialPortError error) { OnError(error); });
        return OpenFailure();
    }

    void Close() override
    {
        silenceTimer_->stop();
        pending_.clear();
        if (!port_->isOpen() || closing_)
            return;
        // Purging a vanished device reports an error, whose handler closes again.
        const QScopedValueRollback<bool> closing(closing_, true);
        port_->clear(QSerialPort::AllDirections);
        port_->close();
    }

    void Write(const QByteArray& bytes) override
    {
        if (port_->isOpen())
            port_->write(bytes);
    }

private:
    // Chunks handed over and not yet taken, shared with the calls on their way to the receiver.
    using QueuedChunks = std::shared_ptr<std::atomic<int>>;

    void TakeBytes()
    {
        while (*queuedChunks_ < kMostQueuedChunks) {
            const QByteArray bytes = port_->read(readSize_ - pending_.size());
            if (bytes.isEmpty())
                break;
            pending_.append(bytes);
            if (pending_.size() == readSize_)
                Deliver(std::exchange(pending_, QByteArray()));
        }
        if (pending_.isEmpty())
            silenceTimer_->stop();
        else
            silenceTimer_->start();
    }

    void FlushPending()
    {
        if (!pending_.isEmpty())
            Deliver(std::exchange(pending_, QByteArray()));
    }

    void Deliver(const QByteArray& chunk)
    {
        ++*queuedChunks_;
        QMetaObject::invokeMethod(
            receiver_.context,
            [this, queued = queuedChunks_, take = receiver_.chunk, chunk] {
                const bool resume = --*queued == kResumeAtQueuedChunks;
                // A receiver that still takes chunks has not let go of the line, which is there to
                // be woken.
                if (take(chunk) && resume)
                    QMetaObject::invokeMethod(port_.get(), [this] { TakeBytes(); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    void OnError(QSerialPort::SerialPortError error)
    {
        // A vanished device reports its read error again on every turn of the event loop; closing
        // at the first report keeps the line's thread from spinning.
        if ((error != QSerialPort::ReadError && error != QSerialPort::ResourceError) || !port_->isOpen() || closing_)
            return;
        Close();
        QMetaObject::invokeMethod(receiver_.context, receiver_.loss, Qt::QueuedConnection);
    }

    Receiver receiver_;
    std::unique_ptr<QSerialPort> port_;
    std::unique_ptr<QTimer> silenceTimer_;
    QByteArray pending_;
    int readSize_ = 1;
    QueuedChunks queuedChunks_ = std::make_shared<std::atomic<int>>(0);
    bool closing_ = false;
};

}  // namespace

std::unique_ptr<SerialLine> SerialLine::ForSystem()
{
    return std::make_unique<QtSerialLine>();
}
