// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/Comm.h"

#include "serial/SerialLine.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Set once the program's end no longer waits for lines that have not reached their device yet.
std::atomic<bool> programEnding{false};

// How long an opening waits for the last opening of the same port to close.
constexpr std::chrono::seconds kPreviousCloseWait{3};
// How long the program's end waits for the lines still opening or closing: a close is bounded, and
// so is an open once the device has answered it; an open that the system holds up before that is
// not, and the program does not wait for it.
constexpr unsigned long kClosingWaitMs = 3000;

}  // namespace

// One opening of a port, on a thread of its own: the open, which the system may hold up for
// seconds, the writes and the close run there. What the line tells comes back to the owner's thread
// through this object, which lives there, until the owner lets go of the opening.
class LineThread final : public QThread {
public:
    // Called on the owner's thread, never once the opening has been let go of.
    struct Events {
        std::function<void(const OpenFailure&)> opened;
        std::function<void(const QByteArray&)> chunk;
        std::function<void()> loss;
    };

    // `previous` ends when the last opening of the same port let go of has closed.
    LineThread(std::unique_ptr<SerialLine> line, QString name, int readSize, Events events,
               std::shared_future<void> previous)
        : line_(std::move(line)), name_(std::move(name)), readSize_(readSize), events_(std::move(events)),
          previous_(std::move(previous)), ended_(end_.get_future().share())
    {
        setObjectName(QStringLiteral("serial line"));
        mailbox_.moveToThread(this);
    }

    const QString& Name() const { return name_; }
    // Whether the device has answered the open: from then on, the thread ends in bounded time once
    // let go of.
    bool Reached() const { return reached_; }
    // Ready once the line has closed and the thread is about to end.
    const std::shared_future<void>& Ended() const { return ended_; }

    // Queues the bytes to the line; only while the opening is held and open.
    void Write(const QByteArray& bytes)
    {
        QMetaObject::invokeMethod(&mailbox_, [line = line_.get(), bytes] { line->Write(bytes); }, Qt::QueuedConnection);
    }

    // Lets go of the opening: nothing more is told, and the line closes on its thread as soon as its
    // open has returned, after which the thread ends. Returns at once.
    void LetGo()
    {
        lettingGo_ = true;
        quit();
    }

protected:
    void run() override
    {
        // A port is opened again only once its last opening has closed (a driver refuses an open
        // while the port is still open), and a moment after, as the serial driver expects; an
        // opening whose open the system holds up is not waited for beyond a bound.
        if (previous_.valid())
            previous_.wait_for(kPreviousCloseWait);
        msleep(1);
        const OpenFailure outcome = line_->Open(name_, readSize_, Receiver());
        Tell([this, outcome] { events_.opened(outcome); });
        // A line let go of while it opened is closed at once: an exit asked for before the event
        // loop runs makes it return at once.
        if (outcome.kind == OpenFailure::Kind::None) {
            exec();
            line_->Close();
        }
        // The line's own objects end on the thread they were made on.
        line_.reset();
        end_.set_value();
    }

private:
    SerialLine::Receiver Receiver()
    {
        return {this,
                [this](const QByteArray& chunk) {
                    if (lettingGo_)
                        return false;
                    // The receiver may let go of the opening while it is told, and a line that
                    // closes at once may have ended by then: this object is then deleted.
                    const QPointer<LineThread> told(this);
                    events_.chunk(chunk);
                    return told && !lettingGo_;
                },
                [this] {
                    if (!lettingGo_)
                        events_.loss();
                },
                [this] {
                    // Paired with the program's end, which says it is ending and then looks at
                    // which lines have reached their device: either it waits for this one, or
                    // this one gives up before taking the port.
                    reached_ = true;
                    return !programEnding;
                }};
    }

    // Runs `call` on the owner's thread while the opening is held.
    void Tell(std::function<void()> call)
    {
        QMetaObject::invokeMethod(
            this,
            [this, call = std::move(call)] {
                if (!lettingGo_)
                    call();
            },
            Qt::QueuedConnection);
    }

    std::unique_ptr<SerialLine> line_;
    const QString name_;
    const int readSize_;
    const Events events_;
    const std::shared_future<void> previous_;
    std::atomic<bool> reached_{false};
    std::promise<void> end_;
    const std::shared_future<void> ended_;
    // Read and written on the owner's thread only.
    bool lettingGo_ = false;
    // Receives the writes on the line's thread.
    QObject mailbox_;
};

namespace {

// The threads of openings let go of, until they end. Deleted as they are seen to have ended; the
// program's end waits for those that close, and leaves those whose open the system still holds
// up, which end with the process.
class LetGoLines {
public:
    static LetGoLines& Instance()
    {
        static LetGoLines lines;
        return lines;
    }

    void Add(LineThread* thread)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        DeleteEnded();
        threads_.push_back(thread);
        lastOfPort_[thread->Name()] = thread->Ended();
    }

    // Ready once the last opening of the port let go of has closed; nothing when none is closing.
    std::shared_future<void> LastOpeningOf(const QString& port)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        DeleteEnded();
        const auto last = lastOfPort_.find(port);
        return last != lastOfPort_.end() ? last->second : std::shared_future<void>();
    }

    void CloseAll()
    {
        programEnding = true;
        const std::lock_guard<std::mutex> lock(mutex_);
        QDeadlineTimer deadline(kClosingWaitMs);
        for (LineThread* thread : threads_) {
            if (thread->Reached())
                thread->wait(deadline);
        }
        DeleteEnded();
        // Still held up in an open: kept where a leak check sees them, for the process to end around.
        static std::vector<LineThread*>* const stillOpening = new std::vector<LineThread*>;
        stillOpening->insert(stillOpening->end(), threads_.begin(), threads_.end());
        threads_.clear();
    }

    ~LetGoLines() { CloseAll(); }

private:
    void DeleteEnded()
    {
        const auto ended = std::stable_partition(threads_.begin(), threads_.end(),
                                                 [](LineThread* thread) { return !thread->isFinished(); });
        std::for_each(ended, threads_.end(), [](LineThread* thread) {
            thread->wait();
            delete thread;
        });
        threads_.erase(ended, threads_.end());
        for (auto last = lastOfPort_.begin(); last != lastOfPort_.end();) {
            if (last->second.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                last = lastOfPort_.erase(last);
            else
                ++last;
        }
    }

    std::mutex mutex_;
    std::vector<LineThread*> threads_;
    std::map<QString, std::shared_future<void>> lastOfPort_;
};

}  // namespace

Comm::Comm(QObject* parent) : Comm([](const QString&) { return SerialLine::ForSystem(); }, parent) {}

Comm::Comm(LineMaker makeLine, QObject* parent) : QObject(parent), makeLine_(std::move(makeLine)) {}

Comm::~Comm()
{
    Close();
}

void Comm::CloseLinesLetGo()
{
    LetGoLines::Instance().CloseAll();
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
    if (line_ != nullptr) {
        portOpenError_ = QStringLiteral("This serial port already opened");
        openFailure_ = OpenFailure(OpenFailure::Kind::Other);
        return;
    }
    line_ = new LineThread(makeLine_(commName_), commName_, EffectiveInputLen(),
                           {[this](const OpenFailure& outcome) { Finish(outcome); },
                            [this](const QByteArray& chunk) { emit ReceiveData(chunk); },
                            [this] {
                                LetGoOfLine();
                                emit PortLost();
                            }},
                           LetGoLines::Instance().LastOpeningOf(commName_));
    line_->start();
}

void Comm::Finish(const OpenFailure& outcome)
{
    openFailure_ = outcome;
    open_ = outcome.kind == OpenFailure::Kind::None;
    portOpenError_ = open_ ? QString() : QStringLiteral("Error opening serial port");
    if (!open_)
        LetGoOfLine();
    emit OpenDone(outcome);
}

void Comm::LetGoOfLine()
{
    open_ = false;
    if (line_ == nullptr)
        return;
    line_->LetGo();
    LetGoLines::Instance().Add(std::exchange(line_, nullptr));
}

void Comm::Close()
{
    LetGoOfLine();
}

bool Comm::IsOpen() const
{
    return open_;
}

bool Comm::IsOpening() const
{
    return line_ != nullptr && !open_;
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
    if (!open_ || data == nullptr || count <= 0)
        return false;
    line_->Write(QByteArray(data, count));
    return true;
}
