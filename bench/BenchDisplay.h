// SPDX-License-Identifier: GPL-3.0-or-later
// What the start benchmarks share: an X server of their own, and a watch that tells when a window
// is mapped on it, which is when a pilot sees it.
#pragma once

#include "Bench.h"

#include <QElapsedTimer>
#include <QProcess>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

// An X server of the benchmark's own, on the first free display number.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            Fail(QStringLiteral("no pipe"));
        server_.setProgram(QStringLiteral("Xvfb"));
        server_.setArguments({QStringLiteral("-displayfd"), QString::number(pipeEnds[1]), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        // Xvfb names each display number it finds taken on its way to a free one.
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.setChildProcessModifier([fd = pipeEnds[1]] { fcntl(fd, F_SETFD, 0); });
        server_.start();
        close(pipeEnds[1]);
        if (!server_.waitForStarted(10000))
            Fail(QStringLiteral("cannot start Xvfb (Debian's xvfb): %1").arg(server_.errorString()));
        std::string number;
        char c;
        while (read(pipeEnds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeEnds[0]);
        if (number.empty())
            Fail(QStringLiteral("Xvfb told no display number"));
        name_ = ":" + number;
    }
    ~PrivateDisplay()
    {
        server_.terminate();
        server_.waitForFinished(10000);
    }
    const std::string& Name() const { return name_; }

private:
    QProcess server_;
    std::string name_;
};

// Listens for windows mapped on the display's root.
class MapWatch {
public:
    explicit MapWatch(const std::string& display)
    {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            Fail(QStringLiteral("cannot connect to display %1").arg(QString::fromStdString(display)));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &mask));
    }
    ~MapWatch() { xcb_disconnect(connection_); }

    // Drops what came before, so that the next map seen is the next program's.
    void Forget()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

    // Waits for the next top-level window to be mapped; false after the deadline.
    bool WaitForMap(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return true;
            }
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0)
                return false;
            pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&watched, 1, int(left));
        }
    }

private:
    xcb_connection_t* connection_ = nullptr;
};

}  // namespace bench
