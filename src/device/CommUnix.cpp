// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line on Qt SerialPort. The port lives on a thread of the line's own, which reads it
// and times the silence that ends a chunk. On the receiver's thread, bytes that piled up while it
// was busy (a screenshot, a slow file) would come in one read, their pauses lost: beacons sent
// 100 ms apart would join the answer that follows them, and a cut at the read size could split
// that answer in two. Bytes gather in a pending buffer; full chunks go out at once, and a 50 ms
// single-shot timer, restarted by every arrival, sends the rest. Each chunk and a loss reach the
// receiver through a queued call, in order, outside QSerialPort's signal. A receiver that falls
// behind holds the reading back, so that a flooding device fills the system's queue, not memory.
#include "device/SerialLine.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QScopedValueRollback>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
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

// One opening of the port, shared by the line's two sides and by what is on its way between them.
struct Opening {
    // Whether the line is still open as the receiver sees it: set false on the receiver's thread
    // when it is closed there, by hand or by a loss; what was queued before is then dropped.
    bool open = false;
    // Chunks handed over and not yet taken by the receiver.
    std::atomic<int> queuedChunks{0};
};

// The port and its chunking, on the line's thread.
class PortReader final : public QObject {
public:
    explicit PortReader(SerialLine::Receiver receiver) : receiver_(std::move(receiver))
    {
        silenceTimer_.setSingleShot(true);
        silenceTimer_.setInterval(kChunkSilenceMs);
        // A coarse timer may fire up to 5 % early, which would cut a chunk before 50 ms of silence.
        silenceTimer_.setTimerType(Qt::PreciseTimer);
        connect(&silenceTimer_, &QTimer::timeout, this, [this] { FlushPending(); });
        connect(&port_, &QSerialPort::readyRead, this, [this] { TakeBytes(); });
        port_.setReadBufferSize(kPortBufferBytes);
        connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) { OnError(error); });
    }

    OpenFailure Open(const QString& name, int readSize, std::shared_ptr<Opening> opening)
    {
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
        // Only possible on an open port, and refused by pseudo-terminals: a refusal is not fatal.
        port_.setDataTerminalReady(true);
        port_.setRequestToSend(true);
        port_.clear(QSerialPort::AllDirections);
        opening_ = std::move(opening);
        return OpenFailure();
    }

    void Close()
    {
        silenceTimer_.stop();
        pending_.clear();
        if (!port_.isOpen() || closing_)
            return;
        // Purging a vanished device reports an error, whose handler closes again.
        const QScopedValueRollback<bool> closing(closing_, true);
        port_.clear(QSerialPort::AllDirections);
        port_.close();
    }

    void Write(const QByteArray& bytes)
    {
        if (port_.isOpen())
            port_.write(bytes);
    }

private:
    void TakeBytes()
    {
        while (opening_->queuedChunks < kMostQueuedChunks) {
            const QByteArray bytes = port_.read(readSize_ - pending_.size());
            if (bytes.isEmpty())
                break;
            pending_.append(bytes);
            if (pending_.size() == readSize_)
                Deliver(std::exchange(pending_, QByteArray()));
        }
        if (pending_.isEmpty())
            silenceTimer_.stop();
        else
            silenceTimer_.start();
    }

    void FlushPending()
    {
        if (!pending_.isEmpty())
            Deliver(std::exchange(pending_, QByteArray()));
    }

    void Deliver(const QByteArray& chunk)
    {
        ++opening_->queuedChunks;
        QMetaObject::invokeMethod(
            receiver_.context,
            [this, opening = opening_, take = receiver_.chunk, chunk] {
                const bool resume = --opening->queuedChunks == kResumeAtQueuedChunks;
                if (!opening->open)
                    return;
                take(chunk);
                // While the line is open, this reader is there to be woken.
                if (resume && opening->open)
                    QMetaObject::invokeMethod(this, [this] { TakeBytes(); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    void OnError(QSerialPort::SerialPortError error)
    {
        // A vanished device reports its read error again on every turn of the event loop; closing
        // at the first report keeps the line's thread from spinning.
        if ((error != QSerialPort::ReadError && error != QSerialPort::ResourceError) || !port_.isOpen() || closing_)
            return;
        Close();
        QMetaObject::invokeMethod(
            receiver_.context,
            [opening = opening_, loss = receiver_.loss] {
                if (!opening->open)
                    return;
                // The line is closed here as it is on the receiver's side, before the loss is told.
                opening->open = false;
                loss();
            },
            Qt::QueuedConnection);
    }

    SerialLine::Receiver receiver_;
    QSerialPort port_{this};
    QTimer silenceTimer_{this};
    QByteArray pending_;
    int readSize_ = 1;
    std::shared_ptr<Opening> opening_ = std::make_shared<Opening>();
    bool closing_ = false;
};

class QtSerialLine final : public SerialLine {
public:
    explicit QtSerialLine(Receiver receiver) : reader_(new PortReader(std::move(receiver)))
    {
        thread_.setObjectName(QStringLiteral("serial line"));
        reader_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, reader_, &QObject::deleteLater);
        thread_.start();
    }

    ~QtSerialLine() override
    {
        Close();
        thread_.quit();
        thread_.wait();
    }

    OpenFailure Open(const QString& name, int readSize) override
    {
        OpenFailure outcome;
        auto opening = std::make_shared<Opening>();
        opening->open = true;
        OnLineThread([&] { outcome = reader_->Open(name, readSize, opening); });
        if (outcome.kind == OpenFailure::Kind::None)
            opening_ = opening;
        return outcome;
    }

    void Close() override
    {
        if (!IsOpen())
            return;
        opening_->open = false;
        OnLineThread([this] { reader_->Close(); });
    }

    bool IsOpen() const override { return opening_->open; }

    bool Write(const char* data, int count) override
    {
        if (!IsOpen())
            return false;
        QMetaObject::invokeMethod(reader_, [reader = reader_, bytes = QByteArray(data, count)] { reader->Write(bytes); },
                                  Qt::QueuedConnection);
        return true;
    }

private:
    // Runs `call` on the line's thread and waits for it.
    void OnLineThread(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(reader_, call, Qt::BlockingQueuedConnection);
    }

    QThread thread_;
    PortReader* reader_;
    std::shared_ptr<Opening> opening_ = std::make_shared<Opening>();
};

}  // namespace

std::unique_ptr<SerialLine> SerialLine::ForSystem(Receiver receiver)
{
    return std::make_unique<QtSerialLine>(std::move(receiver));
}
