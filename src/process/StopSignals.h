// SPDX-License-Identifier: GPL-3.0-or-later
// Ends the program through its event loop when the system asks it to stop: SIGTERM (a logout, a
// shutdown, kill), SIGINT (Ctrl+C) and SIGHUP (its terminal closed); on Windows, the console's
// Ctrl+C and Ctrl+Break (as SIGINT) and its closing (as SIGTERM): Windows tells a logoff and a
// shutdown to services alone, having ended the user's programs by then. Left to their default,
// these end the process at once, without destructors, and the serial port's lock file stays
// behind.
// Here the signal only writes a byte to a socket pair, the one thing a signal handler may safely
// do; the event loop reads it and quits, and the program ends as its "Exit" ends it. On Unix a
// broken pipe (SIGPIPE) is ignored meanwhile, for the same reason.
#pragma once

#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
public:
    // Takes over the three signals for as long as it lives. Only one may live at a time.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // The signal that asked the program to stop, or 0 while none did.
    int Received() const { return received_; }
    // What the program should end with after a stop signal: 128 plus its number, as a shell reports
    // a program ended by that signal.
    int ExitStatus() const { return received_ == 0 ? 0 : 128 + received_; }

private:
    // The system's handler, which hands the signal to the event loop.
    friend class SystemStopHandler;

    void TakeSignal();

    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};
