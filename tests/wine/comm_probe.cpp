// SPDX-License-Identifier: GPL-3.0-or-later
// comm_probe PORT READSIZE: the serial port component on one port, as the system's own line serves
// it, telling each event on standard output, one a line, as it happens:
//   opened
//   open-failed KIND REASON   KIND as OpenFailure names it (InUse, Other, ...), REASON the system's words
//   chunk HEX                 one received chunk, its bytes in hexadecimal ("aa bb 55")
//   lost                      the port failed and was closed
//   wrote COUNT | write-failed
//   armed                     the next chunk's receiver will close the port
//   closed
// It takes commands on standard input, one a line: "write HEX", "close", "close-at-chunk" (the
// receiver closes the port once it has told the next chunk, as the search closes a port from its
// receiver, while later chunks may already wait in the event loop), "quit"; the end of the input
// quits too. The same program runs natively and as a Windows program under Wine, so that one
// set of tests holds both lines to the component's contract (test_comm_contract.cpp).
#include "InputLines.h"
#include "serial/Comm.h"

#include <QCoreApplication>

#include <cstdio>
#include <utility>

namespace {

// A pipe is fully buffered: each line goes out at once, so that the tests see events as they come.
void Print(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    bool sizeRead = false;
    const int readSize = argc == 3 ? QByteArray(argv[2]).toInt(&sizeRead) : 0;
    if (!sizeRead || readSize < 1) {
        std::fprintf(stderr, "Usage: comm_probe PORT READSIZE\n");
        return 2;
    }

    Comm comm;
    comm.SetCommName(QString::fromLocal8Bit(argv[1]));
    comm.SetInBufferSize(readSize);
    comm.SetInputLen(readSize);
    bool closeAtChunk = false;
    QObject::connect(&comm, &Comm::ReceiveData, [&comm, &closeAtChunk](const QByteArray& chunk) {
        Print("chunk " + chunk.toHex(' '));
        if (std::exchange(closeAtChunk, false)) {
            comm.Close();
            Print("closed");
        }
    });
    QObject::connect(&comm, &Comm::PortLost, [] { Print("lost"); });
    QObject::connect(&comm, &Comm::OpenDone, [](const OpenFailure& outcome) {
        if (outcome.kind == OpenFailure::Kind::None)
            Print("opened");
        else
            Print(QByteArray("open-failed ") + OpenFailureKindName(outcome.kind) + ' ' + QByteArray::fromStdString(outcome.reason));
    });
    comm.Open();

    const InputLines commands(
        &application,
        [&comm, &closeAtChunk](const QString& command) {
            if (command.startsWith(QLatin1String("write "))) {
                const QByteArray bytes = QByteArray::fromHex(command.mid(6).toLatin1());
                Print(comm.Write(bytes.constData(), int(bytes.size())) ? "wrote " + QByteArray::number(bytes.size())
                                                                       : QByteArray("write-failed"));
            } else if (command == QLatin1String("close")) {
                comm.Close();
                Print("closed");
            } else if (command == QLatin1String("close-at-chunk")) {
                closeAtChunk = true;
                Print("armed");
            } else if (command == QLatin1String("quit")) {
                QCoreApplication::quit();
            } else {
                std::fprintf(stderr, "comm_probe: unknown command '%s'\n", qPrintable(command));
            }
        },
        [] { QCoreApplication::quit(); });
    return application.exec();
}
