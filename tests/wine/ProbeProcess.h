// SPDX-License-Identifier: GPL-3.0-or-later
// A program the tests talk to a line at a time: what it prints is gathered line by line as it
// comes, while the test waits for the line it expects; commands go to its standard input. The
// waits run the event loop and end at the line, with a deadline that only a hung program reaches.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Wine may take seconds to start a program on a busy machine.
constexpr int kProbeDeadlineMs = 30000;

class ProbeProcess {
public:
    ProbeProcess()
    {
        // Its own complaints go where the test's go, for whoever reads a failure.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { Take(); });
    }
    ~ProbeProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    void Start(const QString& program, const QStringList& arguments)
    {
        process_.start(program, arguments);
        ASSERT_TRUE(process_.waitForStarted(kProbeDeadlineMs)) << program.toStdString() << ": " << process_.errorString().toStdString();
    }

    // The index of the first line from `from` on that starts with `start`, once it has come; -1
    // when none came in time or the program ended without it.
    int WaitForLine(const QString& start, int from = 0)
    {
        const bool told = QTest::qWaitFor(
            [&] {
                return Find(start, from) >= 0 ||
                       (process_.state() == QProcess::NotRunning && !process_.bytesAvailable());
            },
            kProbeDeadlineMs);
        return told ? Find(start, from) : -1;
    }

    // The text after `start` of the line WaitForLine finds, or a note of what came instead.
    QString Await(const QString& start, int from = 0)
    {
        const int index = WaitForLine(start, from);
        if (index < 0) {
            ADD_FAILURE() << "no line '" << start.toStdString() << "...' came; the lines were:\n"
                          << lines_.join('\n').toStdString();
            return QStringLiteral("(no line '%1')").arg(start);
        }
        return lines_[index].mid(start.size()).trimmed();
    }

    int Find(const QString& start, int from = 0) const
    {
        for (int i = from; i < lines_.size(); ++i)
            if (lines_[i].startsWith(start))
                return i;
        return -1;
    }

    const QStringList& Lines() const { return lines_; }

    void Send(const QString& command) { process_.write(command.toUtf8() + '\n'); }

    // Ends its input, which ends it; its exit status, or -1 when it did not end in time.
    int Finish()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kProbeDeadlineMs)) {
            ADD_FAILURE() << "the probe did not end at the end of its input";
            return -1;
        }
        Take();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    void Take()
    {
        pending_.append(process_.readAllStandardOutput());
        for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
            // A Windows program's lines end with CR LF.
            lines_.append(QString::fromUtf8(pending_.left(end)).remove(QLatin1Char('\r')));
            pending_.remove(0, end + 1);
        }
    }

    QProcess process_;
    QStringList lines_;
    QByteArray pending_;
};
