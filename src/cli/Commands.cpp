// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Commands.h"

#include "cli/GyroSession.h"
#include "paramfile/ParamFileStore.h"
#include "ports/AdapterWatch.h"
#include "ports/SerialPorts.h"
#include "ports/SimulatedPorts.h"
#include "ports/SystemPortList.h"
#include "process/StopSignals.h"
#include "serial/Comm.h"
#include "settings/GyroSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <exception>
#include <utility>
#include <vector>

namespace {

enum ExitStatus {
    kDone = 0,
    kWrongUse = 1,
    kNoGyro = 2,
    kNoAnswer = 3,
    kNotTaken = 4,
    kFileFailed = 5,
};

struct Command {
    const char* name;
    const char* arguments;  // as the usage line shows them
    const char* summary;
    bool needsGyro;
};

const Command kCommands[] = {
    {"read", "", "Finds the gyro and prints its eight settings.", true},
    {"backup", "FILE", "Reads the gyro and saves what it holds as a parameter file.", true},
    {"restore", "FILE", "Writes a parameter file's settings to the gyro and checks that it took them.", true},
    {"set", "NAME=VALUE...",
     "Reads the gyro, changes the named settings only, writes all eight and checks that it took them.", true},
    {"show", "FILE", "Shows the settings a parameter file holds; needs no gyro.", false},
};

const char* const kExitStatuses =
    "Exit status:\n"
    "  0  done (and, after a write, the gyro holds what was written)\n"
    "  1  wrong use: an unknown command, option, setting name or value\n"
    "  2  no gyro found within the time (the ports tried are named, with why each failed)\n"
    "  3  the gyro did not answer\n"
    "  4  the gyro answered with other values than those written (they are printed)\n"
    "  5  a file could not be read or written";

const Command* FindCommand(const QString& name)
{
    for (const Command& command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }
std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }

void PrintLine(std::FILE* stream, const QString& line)
{
    std::fprintf(stream, "%s\n", line.toUtf8().constData());
    std::fflush(stream);
}

// What the user asked for, read from the command line.
struct Request {
    const Command* command = nullptr;
    QString file;
    std::vector<std::pair<std::size_t, std::string>> changes;  // set: setting index, new text
    QStringList ports;                                         // empty: search every port
    bool demo = false;                                         // search the simulated gyro alone
    std::chrono::milliseconds timeout{10000};
    bool json = false;
    bool quiet = false;
    bool force = false;
};

// A command line that cannot be run as it stands. what() says why.
class WrongUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure that ends the command with an exit status of its own.
class CommandFailed : public std::runtime_error {
public:
    // status: one of ExitStatus, or what a stop signal asks the program to end with.
    CommandFailed(int status, const QString& message) : std::runtime_error(ToBytes(message)), status_(status) {}
    int Status() const { return status_; }

private:
    int status_;
};

QString Usage(const Command& command)
{
    return QStringLiteral("kelt-setup %1 [options]%2")
        .arg(QLatin1String(command.name),
             *command.arguments ? QLatin1Char(' ') + QLatin1String(command.arguments) : QString());
}

// A value that the gyro's frame carries but the window does not offer (a gain of 10 for 1.0) is a
// slip of the finger that would reach the model's control surfaces: written only with --force.
void GuardOfferedRange(std::size_t index, const std::string& text)
{
    const SettingDescription& setting = kSettings[index];
    if (!WithinOfferedRange(setting, text))
        throw WrongUse(ToBytes(QStringLiteral("'%1' is outside %2's range, %3. Give --force to write it anyway.")
                                   .arg(FromBytes(text), QLatin1String(setting.name),
                                        FromBytes(OfferedRangeText(setting)))));
}

std::pair<std::size_t, std::string> ReadChange(const QString& argument, bool force)
{
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    if (equals <= 0)
        throw WrongUse(ToBytes(QStringLiteral("'%1' is no NAME=VALUE.").arg(argument)));
    const std::string name = ToBytes(argument.left(equals).trimmed());
    const std::string value = ToBytes(argument.mid(equals + 1).trimmed());
    const std::size_t index = FindSetting(name);
    if (index == kSettings.size()) {
        QStringList names;
        for (const SettingDescription& setting : kSettings)
            names << QLatin1String(setting.name);
        throw WrongUse(ToBytes(QStringLiteral("There is no setting '%1'. The settings are: %2.")
                                   .arg(FromBytes(name), names.join(QStringLiteral(", ")))));
    }
    try {
        CheckSettingText(index, value);
    } catch (const std::exception& failure) {
        throw WrongUse(failure.what());
    }
    if (!force)
        GuardOfferedRange(index, value);
    return {index, value};
}

Request ReadRequest(const QStringList& arguments)
{
    Request request;
    request.command = FindCommand(arguments.value(1));
    if (request.command == nullptr)
        throw WrongUse(ToBytes(QStringLiteral("Unknown command '%1'.").arg(arguments.value(1))));
    const Command& command = *request.command;

    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(command.summary) + QStringLiteral("\n\n") + QLatin1String(kExitStatuses));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Searches only this port (give it again for more); the gyro must "
                                                 "still identify itself there before anything is written."),
                                  QStringLiteral("PORT"));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Searches only the demo's simulated gyro, on the port SIM, to try the "
                                                 "command without a gyro. It starts afresh with the demo's settings "
                                                 "each time."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("How long to search for the gyro (default 10)."),
                                     QStringLiteral("SECONDS"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Prints one JSON object instead of lines."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Prints no progress on standard error."));
    const bool writes = QLatin1String(command.name) == QLatin1String("set") || QLatin1String(command.name) == QLatin1String("restore");
    const QCommandLineOption force(
        QStringLiteral("force"),
        writes ? QStringLiteral("Writes values outside the range the window offers (a gain outside -1 to 1, a stick "
                                "priority outside 0 to 1); values the gyro cannot take stay refused.")
               : QStringLiteral("Replaces FILE if it exists."));
    parser.addOption(help);
    if (command.needsGyro) {
        parser.addOption(port);
        parser.addOption(demo);
        parser.addOption(timeout);
    }
    parser.addOption(json);
    parser.addOption(quiet);
    const bool takesForce = writes || QLatin1String(command.name) == QLatin1String("backup");
    if (takesForce)
        parser.addOption(force);
    if (!parser.parse(arguments))
        throw WrongUse(ToBytes(parser.errorText()));
    request.force = takesForce && parser.isSet(force);
    if (parser.isSet(help)) {
        // Qt's usage line puts the options before the command; here they follow it.
        QString text = parser.helpText();
        text = QStringLiteral("Usage: ") + Usage(command) + text.mid(text.indexOf(QLatin1Char('\n')));
        PrintLine(stdout, text.trimmed());
        std::exit(kDone);
    }
    QStringList values = parser.positionalArguments();
    values.removeFirst();  // the command itself
    const bool wantsFile = QLatin1String(command.arguments) == QLatin1String("FILE");
    if (wantsFile) {
        if (values.size() != 1)
            throw WrongUse(ToBytes(QStringLiteral("%1 takes one FILE.").arg(QLatin1String(command.name))));
        request.file = values.front();
    } else if (QLatin1String(command.name) == QLatin1String("set")) {
        if (values.isEmpty())
            throw WrongUse("set takes at least one NAME=VALUE.");
        for (const QString& value : values)
            request.changes.push_back(ReadChange(value, request.force));
    } else if (!values.isEmpty()) {
        throw WrongUse(ToBytes(QStringLiteral("Unexpected argument '%1'.").arg(values.front())));
    }
    if (command.needsGyro) {
        request.ports = parser.values(port);
        request.demo = parser.isSet(demo);
    }
    if (request.demo && !request.ports.isEmpty())
        throw WrongUse("--demo searches the simulated gyro alone: leave out --port.");
    if (command.needsGyro && parser.isSet(timeout)) {
        bool ok = false;
        const double seconds = parser.value(timeout).toDouble(&ok);
        // No search at all cannot find the gyro, so 0 is refused with the rest.
        if (!ok || !(seconds > 0 && seconds <= 3600))
            throw WrongUse(ToBytes(QStringLiteral("--timeout takes a number of seconds above 0, up to 3600, not '%1'.")
                                       .arg(parser.value(timeout))));
        request.timeout = std::chrono::milliseconds(qint64(std::ceil(seconds * 1000)));
    }
    request.json = parser.isSet(json);
    request.quiet = parser.isSet(quiet);
    return request;
}

// The settings of a parameter file as the window shows them once loaded: the texts, and the
// position and switch as the choice the file selects (empty where it selects none).
GyroSettings SettingsOfFile(const ParamFileValues& values)
{
    GyroSettings settings;
    for (std::size_t i = 0; i < values.texts.size(); ++i)
        settings[i] = values.texts[i];
    for (const auto& [kind, index] : {std::pair{SettingKind::Position, values.positionIndex},
                                      std::pair{SettingKind::Channel5Switch, values.switchIndex}}) {
        const std::size_t setting = SettingIndexOf(kind);
        const std::vector<std::string>& choices = kSettings[setting].choices();
        settings[setting] = index >= 0 && std::size_t(index) < choices.size() ? choices[std::size_t(index)] : std::string();
    }
    return settings;
}

// What a parameter file keeps of the settings: the texts, and the position and switch as the index
// of their choice. Throws CommandFailed for a value that no choice holds.
ParamFileValues FileValuesOf(const GyroSettings& settings)
{
    ParamFileValues values;
    for (std::size_t i = 0; i < values.texts.size(); ++i)
        values.texts[i] = settings[i];
    for (const auto& [kind, index] : {std::pair{SettingKind::Position, &values.positionIndex},
                                      std::pair{SettingKind::Channel5Switch, &values.switchIndex}}) {
        const std::size_t setting = SettingIndexOf(kind);
        const std::vector<std::string>& choices = kSettings[setting].choices();
        const auto choice = std::find(choices.begin(), choices.end(), settings[setting]);
        if (choice == choices.end()) {
            QStringList offered;
            for (const std::string& text : choices)
                offered << FromBytes(text);
            throw CommandFailed(kFileFailed, QStringLiteral("The gyro's %1 is %2, which a parameter file cannot hold "
                                                            "(it holds %3 only). Nothing was saved.")
                                                 .arg(QLatin1String(kSettings[setting].name), FromBytes(settings[setting]),
                                                      offered.join(QStringLiteral(" or "))));
        }
        *index = int32_t(choice - choices.begin());
    }
    return values;
}

QJsonObject JsonOf(const GyroSettings& settings)
{
    QJsonObject object;
    for (std::size_t i = 0; i < kSettings.size(); ++i)
        object.insert(QLatin1String(kSettings[i].name), FromBytes(settings[i]));
    return object;
}

// Runs one command, printing its results; the exit status, or throws CommandFailed.
class CommandRun {
public:
    explicit CommandRun(const Request& request) : request_(request) {}

    // The gyro's port closes while the stop signals are still taken.
    ~CommandRun()
    {
        session_.reset();
        ports_.reset();
        Comm::CloseLinesLetGo();
    }

    int Run()
    {
        const QString name = QLatin1String(request_.command->name);
        if (name == QLatin1String("show"))
            return Show();
        if (name == QLatin1String("read"))
            return Read();
        if (name == QLatin1String("backup"))
            return Backup();
        if (name == QLatin1String("restore"))
            return Restore();
        return Set();
    }

private:
    int Show()
    {
        const GyroSettings settings = SettingsOfFile(Load().values);
        Report({{QStringLiteral("file"), request_.file}, {QStringLiteral("settings"), JsonOf(settings)}},
               SettingLines(settings));
        return kDone;
    }

    int Read()
    {
        Connect();
        const GyroSettings state = ReadGyro();
        Report({{QStringLiteral("settings"), JsonOf(state)}}, SettingLines(state));
        return kDone;
    }

    int Backup()
    {
        if (QFileInfo::exists(request_.file) && !request_.force)
            throw CommandFailed(kFileFailed, QStringLiteral("%1 exists already. Give --force to replace it.").arg(request_.file));
        Connect();
        const GyroSettings state = ReadGyro();
        try {
            SaveParamFile(request_.file, BuildParamFileLines(FileValuesOf(state)));
        } catch (const FileAccessError& failure) {
            throw CommandFailed(kFileFailed, QString::fromUtf8(failure.what()));
        }
        Progress(QStringLiteral("Saved %1").arg(request_.file));
        Report({{QStringLiteral("file"), request_.file}, {QStringLiteral("settings"), JsonOf(state)}},
               SettingLines(state));
        return kDone;
    }

    int Restore()
    {
        const GyroSettings settings = SettingsOfFile(Load().values);
        Payload payload{};
        try {
            payload = settings.ToCheckedPayload();
        } catch (const std::exception& failure) {
            throw CommandFailed(kFileFailed, QStringLiteral("%1 holds a value that cannot go to the gyro: %2")
                                                 .arg(request_.file, QString::fromUtf8(failure.what())));
        }
        for (std::size_t i = 0; i < kSettings.size() && !request_.force; ++i) {
            try {
                GuardOfferedRange(i, settings[i]);
            } catch (const WrongUse& refusal) {
                throw CommandFailed(kWrongUse, QStringLiteral("%1: %2").arg(request_.file, QString::fromUtf8(refusal.what())));
            }
        }
        Connect();
        const GyroSettings held = WriteGyro(settings);
        const GyroSettings written = GyroSettings::FromPayload(payload);
        QStringList lines = SettingLines(written);
        lines << Verdict(written, held);
        Report({{QStringLiteral("file"), request_.file}, {QStringLiteral("settings"), JsonOf(written)},
                {QStringLiteral("gyro"), JsonOf(held)}, {QStringLiteral("verified"), written == held}},
               lines);
        return Verified(written, held);
    }

    int Set()
    {
        Connect();
        const GyroSettings before = ReadGyro();
        GyroSettings wanted = before;
        for (const auto& [index, text] : request_.changes)
            wanted[index] = text;
        const GyroSettings written = GyroSettings::FromPayload(wanted.ToCheckedPayload());
        const GyroSettings held = WriteGyro(wanted);
        QStringList lines;
        for (std::size_t i = 0; i < kSettings.size(); ++i) {
            QString line = QStringLiteral("%1 %2").arg(QLatin1String(kSettings[i].name), FromBytes(before[i]));
            if (written[i] != before[i])
                line += QStringLiteral(" -> ") + FromBytes(written[i]);
            lines << line;
        }
        lines << Verdict(written, held);
        Report({{QStringLiteral("before"), JsonOf(before)}, {QStringLiteral("after"), JsonOf(written)},
                {QStringLiteral("gyro"), JsonOf(held)}, {QStringLiteral("verified"), written == held}},
               lines);
        return Verified(written, held);
    }

    LoadedParamFile Load()
    {
        try {
            return LoadParamFile(request_.file);
        } catch (const std::exception& failure) {
            // The window's own words: "Data Error!", "Error: not a Hex String", ...
            throw CommandFailed(kFileFailed, QStringLiteral("%1: %2").arg(request_.file, QString::fromUtf8(failure.what())));
        }
    }

    void Connect()
    {
        std::unique_ptr<PortList> ports;
        if (request_.demo)
            ports = std::make_unique<SimulatedPorts>(std::make_shared<SimulatedGyro>(kDemoGyroSettings));
        else if (request_.ports.isEmpty()) {
            ports = std::make_unique<SystemPortList>();
            adapters_ = AdapterWatch::ForUsbAdapters();
            if (adapters_) {
                QObject::connect(adapters_.get(), &AdapterWatch::AdapterNote, [this](const QString& note) { Progress(note); });
                adapters_->Start();
            }
        } else
            ports = std::make_unique<FixedPortList>(request_.ports);
        session_ = std::make_unique<GyroSession>(*ports);
        ports_ = std::move(ports);
        QObject::connect(session_.get(), &GyroSession::Progress, [this](const QString& line) { Progress(line); });
        const std::optional<QString> port = session_->Connect(request_.timeout);
        if (stopSignals_.Received() != 0)
            throw CommandFailed(stopSignals_.ExitStatus(), QString());
        if (!port)
            throw CommandFailed(kNoGyro, NoGyroReport());
        port_ = ShortPortName(*port);
    }

    QString NoGyroReport() const
    {
        QStringList lines = {QStringLiteral("No gyro found within %1 s.").arg(double(request_.timeout.count()) / 1000)};
        const GyroFinder& finder = session_->Finder();
        if (finder.Tried().empty() && finder.NoPorts())
            lines << QStringLiteral("  ") + QString::fromStdString(NoPortsNote());
        for (const auto& [port, failure] : finder.Tried()) {
            const std::string name = ToBytes(PortLabel(port));
            const bool bluetooth = IsBluetoothPort(port);
            const std::string note = OpenFailureNote(name, failure, bluetooth);
            if (failure.kind == OpenFailure::Kind::None)
                lines << QStringLiteral("  %1: no beacon came; no gyro is there").arg(FromBytes(name));
            else if (failure.kind == OpenFailure::Kind::SlowToOpen)
                lines << QStringLiteral("  %1: did not open in that time%2; try a longer --timeout")
                             .arg(FromBytes(name), FromBytes(SlowToOpenCause(bluetooth)));
            else if (!note.empty())
                lines << QStringLiteral("  %1: %2").arg(FromBytes(name), FromBytes(note));
            else
                lines << QStringLiteral("  %1: cannot be opened: %2").arg(FromBytes(name), FromBytes(failure.reason));
        }
        return lines.join(QLatin1Char('\n'));
    }

    GyroSettings ReadGyro()
    {
        Progress(QStringLiteral("Reading the gyro on %1").arg(port_));
        GyroSettings state;
        Expect(session_->Read(state));
        return state;
    }

    GyroSettings WriteGyro(const GyroSettings& settings)
    {
        Progress(QStringLiteral("Writing the settings to the gyro on %1").arg(port_));
        GyroSettings held;
        Expect(session_->Modify(settings, held));
        return held;
    }

    void Expect(GyroSession::Outcome outcome)
    {
        if (outcome == GyroSession::Outcome::Stopped)
            throw CommandFailed(stopSignals_.ExitStatus(), QString());
        if (outcome == GyroSession::Outcome::NoAnswer)
            throw CommandFailed(kNoAnswer, QStringLiteral("No Respond! The gyro on %1 did not answer.").arg(port_));
    }

    QStringList Verdict(const GyroSettings& written, const GyroSettings& held) const
    {
        if (written == held)
            return {QStringLiteral("verified")};
        QStringList lines;
        for (std::size_t i = 0; i < kSettings.size(); ++i) {
            if (written[i] != held[i])
                lines << QStringLiteral("differs: %1 written %2, the gyro holds %3")
                             .arg(QLatin1String(kSettings[i].name), FromBytes(written[i]), FromBytes(held[i]));
        }
        return lines;
    }

    int Verified(const GyroSettings& written, const GyroSettings& held)
    {
        if (written == held)
            return kDone;
        throw CommandFailed(kNotTaken, QStringLiteral("No Sucess! The gyro holds other values than those written."));
    }

    static QStringList SettingLines(const GyroSettings& settings)
    {
        QStringList lines;
        for (std::size_t i = 0; i < kSettings.size(); ++i) {
            const QString value = FromBytes(settings[i]);
            lines << QStringLiteral("%1 %2").arg(QLatin1String(kSettings[i].name), value.isEmpty() ? QStringLiteral("(none)") : value);
        }
        return lines;
    }

    void Report(QJsonObject json, const QStringList& lines)
    {
        if (request_.json) {
            json.insert(QStringLiteral("command"), QLatin1String(request_.command->name));
            if (!port_.isEmpty())
                json.insert(QStringLiteral("port"), port_);
            PrintLine(stdout, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented)).trimmed());
        } else {
            for (const QString& line : lines)
                PrintLine(stdout, line);
        }
    }

    void Progress(const QString& line)
    {
        if (!request_.quiet)
            PrintLine(stderr, line);
    }

    const Request& request_;
    StopSignals stopSignals_;
    std::unique_ptr<PortList> ports_;
    // Tells why a plugged-in adapter has no port, while the search waits for the gyro.
    std::unique_ptr<AdapterWatch> adapters_;
    std::unique_ptr<GyroSession> session_;
    QString port_;
};

}  // namespace

bool NamesACommand(const char* argument)
{
    return argument != nullptr && argument[0] != '-' && argument[0] != '\0';
}

QString CommandsHelp()
{
    QStringList lines = {QStringLiteral("Without a command, opens the window. Commands, each with its own --help:")};
    for (const Command& command : kCommands)
        lines << QStringLiteral("  %1\n      %2").arg(Usage(command), QLatin1String(command.summary));
    return lines.join(QLatin1Char('\n'));
}

int RunCommandLine(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELT_VERSION));
    Request request;
    try {
        request = ReadRequest(QCoreApplication::arguments());
    } catch (const WrongUse& failure) {
        // Where the command is known, its own help says more.
        const Command* command = FindCommand(QCoreApplication::arguments().value(1));
        const QString help = command ? QStringLiteral("kelt-setup %1 --help").arg(QLatin1String(command->name))
                                     : QStringLiteral("kelt-setup --help");
        std::fprintf(stderr, "kelt-setup: %s\nTry '%s' for more information.\n", failure.what(), qPrintable(help));
        return kWrongUse;
    }
    try {
        return CommandRun(request).Run();
    } catch (const CommandFailed& failure) {
        if (*failure.what() != '\0')
            std::fprintf(stderr, "kelt-setup: %s\n", failure.what());
        return failure.Status();
    }
}
