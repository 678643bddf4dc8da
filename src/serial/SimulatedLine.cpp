// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/SimulatedLine.h"

#include "link/LineChunker.h"
#include "link/SimulatedWire.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

SimulatedGyro::SimulatedGyro(const Payload& settings, const GyroModelOptions& options) : model_(options)
{
    model_.SetStoredPayload(settings);
}

Payload SimulatedGyro::StoredPayload() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return model_.StoredPayload();
}

void SimulatedGyro::SetStoredPayload(const Payload& payload)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    model_.SetStoredPayload(payload);
}

std::vector<Frame> SimulatedGyro::ReceivedFrames() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return model_.ReceivedFrames();
}

GyroModel::Time SimulatedGyro::Now() const
{
    return std::chrono::duration_cast<GyroModel::Time>(Clock::now() - origin_);
}

// One opening of the simulated port. Its timer wakes it whenever something is due: a byte from the
// tool reaching the gyro, a burst of the gyro's, a chunk ending.
class SimulatedLine final : public SerialLine {
public:
    explicit SimulatedLine(std::shared_ptr<SimulatedGyro> gyro) : gyro_(std::move(gyro)) {}

    OpenFailure Open(const QString&, int readSize, Receiver receiver) override
    {
        if (!receiver.reached())
            return OpenFailure(OpenFailure::Kind::Other);
        {
            const std::lock_guard<std::mutex> lock(gyro_->mutex_);
            if (gyro_->held_)
                return OpenFailure(OpenFailure::Kind::InUse);
            gyro_->held_ = true;
        }
        receiver_ = std::move(receiver);
        chunker_.emplace(std::size_t(std::max(readSize, 1)));
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        // A coarse timer may fire up to 5 % early, which would cut a chunk before 50 ms of silence.
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { Pump(); });
        Pump();
        return OpenFailure();
    }

    void Write(const QByteArray& bytes) override
    {
        const std::vector<SimulatedWire::Arrival> arrivals =
            toGyro_.Send(gyro_->Now(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        toGyroArriving_.insert(toGyroArriving_.end(), arrivals.begin(), arrivals.end());
        Pump();
    }

    void Close() override
    {
        timer_->stop();
        const std::lock_guard<std::mutex> lock(gyro_->mutex_);
        // What the gyro had half received and not yet answered belongs to this line alone.
        gyro_->model_.ResetLine();
        gyro_->held_ = false;
    }

private:
    // Carries out everything due by now and sets the timer for what is due next.
    void Pump()
    {
        const GyroModel::Time now = gyro_->Now();
        GyroModel::Time next;
        {
            const std::lock_guard<std::mutex> lock(gyro_->mutex_);
            GyroModel& model = gyro_->model_;
            // Each byte reaches the gyro at its own time, so that a command is answered from the
            // moment its last byte arrived.
            while (!toGyroArriving_.empty() && toGyroArriving_.front().at <= now) {
                const SimulatedWire::Arrival arrival = toGyroArriving_.front();
                toGyroArriving_.pop_front();
                model.Receive(arrival.at, &arrival.byte, 1);
            }
            for (const GyroModel::Bytes& burst : model.TakeDue(now)) {
                for (const SimulatedWire::Arrival& arrival : toTool_.Send(now, burst))
                    chunker_->Receive(arrival.at, &arrival.byte, 1);
            }
            next = model.NextDue();
        }
        for (const LineChunker::Bytes& chunk : chunker_->TakeDue(now))
            Deliver(QByteArray(reinterpret_cast<const char*>(chunk.data()), qsizetype(chunk.size())));
        if (const std::optional<LineChunker::Time> chunkEnd = chunker_->NextDue())
            next = std::min(next, *chunkEnd);
        if (!toGyroArriving_.empty())
            next = std::min(next, toGyroArriving_.front().at);
        timer_->start(std::chrono::milliseconds(std::max<GyroModel::Time::rep>(0, (next - now).count())));
    }

    void Deliver(const QByteArray& chunk)
    {
        QMetaObject::invokeMethod(
            receiver_.context, [take = receiver_.chunk, chunk] { take(chunk); }, Qt::QueuedConnection);
    }

    const std::shared_ptr<SimulatedGyro> gyro_;
    Receiver receiver_;
    std::optional<LineChunker> chunker_;
    std::unique_ptr<QTimer> timer_;
    SimulatedWire toGyro_;
    SimulatedWire toTool_;
    std::deque<SimulatedWire::Arrival> toGyroArriving_;
};

std::unique_ptr<SerialLine> SimulatedLineTo(std::shared_ptr<SimulatedGyro> gyro)
{
    return std::make_unique<SimulatedLine>(std::move(gyro));
}
