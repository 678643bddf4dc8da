// SPDX-License-Identifier: GPL-3.0-or-later
// The probes' commands from standard input, one a line, handed to the event loop. A thread of its
// own reads them: a Windows console has no socket notifier, and a blocking read works everywhere.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class InputLines {
public:
    // `line` gets each line without its end, `end` the end of the input; both on the thread of
    // `context`, from its event loop, and never once this object is gone.
    InputLines(QObject* context, std::function<void(const QString&)> line, std::function<void()> end)
        : target_(std::make_shared<Target>())
    {
        target_->context = context;
        std::thread([target = target_, line = std::move(line), end = std::move(end)] {
            QByteArray pending;
            char bytes[256];
            while (std::fgets(bytes, sizeof bytes, stdin) != nullptr) {
                pending.append(bytes);
                if (!pending.endsWith('\n'))
                    continue;
                const QString text = QString::fromUtf8(pending).trimmed();
                pending.clear();
                target->Post([line, text] { line(text); });
            }
            target->Post(end);
        }).detach();
    }
    ~InputLines()
    {
        const std::lock_guard<std::mutex> lock(target_->mutex);
        target_->context = nullptr;
    }
    InputLines(const InputLines&) = delete;
    InputLines& operator=(const InputLines&) = delete;

private:
    // The reader may still wait for a line when the program ends: it is left blocked, and posts
    // nothing once the receiver has gone.
    struct Target {
        std::mutex mutex;
        QObject* context = nullptr;

        void Post(std::function<void()> call)
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (context != nullptr)
                QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
        }
    };
    std::shared_ptr<Target> target_;
};
