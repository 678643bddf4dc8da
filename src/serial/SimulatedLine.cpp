// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/SimulatedLine.h"

#include "link/SimulatedLineCore.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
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
        line_.emplace(std::size_t(std::max(readSize, 1)));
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
        line_->Write(gyro_->Now(), SimulatedLineCore::Bytes(bytes.begin(), bytes.end()));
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
        std::vector<SimulatedLineCore::Bytes> chunks;
        GyroModel::Time next;
        {
            const std::lock_guard<std::mutex> lock(gyro_->mutex_);
            chunks = line_->Pump(gyro_->model_, now);
            next = line_->NextDue(gyro_->model_);
        }
        for (const SimulatedLineCore::Bytes& chunk : chunks)
            Deliver(QByteArray(reinterpret_cast<const char*>(chunk.data()), qsizetype(chunk.size())));
        timer_->start(std::chrono::milliseconds(std::max<GyroModel::Time::rep>(0, (next - now).count())));
    }

    void Deliver(const QByteArray& chunk)
    {
        QMetaObject::invokeMethod(
            receiver_.context, [take = receiver_.chunk, chunk] { take(chunk); }, Qt::QueuedConnection);
    }

    const std::shared_ptr<SimulatedGyro> gyro_;
    Receiver receiver_;
    std::optional<SimulatedLineCore> line_;
    std::unique_ptr<QTimer> timer_;
};

std::unique_ptr<SerialLine> SimulatedLineTo(std::shared_ptr<SimulatedGyro> gyro)
{
    return std::make_unique<SimulatedLine>(std::move(gyro));
}
