/*
 * Lists the system's serial port names and gives the ordering and shortening of such names.
 * Windows builds read them from the registry's SerialComm key, whose handle is held by a guard
 * object, and return them in the order the registry hands them out. Other builds ask Qt and sort
 * the result with a comparison that takes digit runs as numbers.
 */
#include "device/SerialPorts.h"

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>

#include <vector>
#else
#include <QSerialPortInfo>
#endif

#ifdef Q_OS_WIN

namespace {

// Owns an open key and closes it on every way out of the listing, the throw included. Copying is
// deleted because two owners would close the same handle twice.
class RegistryKey {
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() { RegCloseKey(key_); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

QString StringData(const std::vector<BYTE>& data, DWORD size)
{
    // Registry strings need not end in a terminator, and may carry more than one.
    QString text = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(data.data()),
                                           static_cast<int>(size / sizeof(wchar_t)));
    while (text.endsWith(QChar(u'\0')))
        text.chop(1);
    return text;
}

}  // namespace

QStringList ListSerialPorts()
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"hardware\\devicemap\\SerialComm", 0, KEY_READ,
                      &opened) != ERROR_SUCCESS)
        return {};
    const RegistryKey key(opened);

    DWORD maxNameLength = 0;
    DWORD maxDataSize = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &maxNameLength, &maxDataSize, nullptr, nullptr) != ERROR_SUCCESS)
        return {};

    QStringList ports;
    std::vector<wchar_t> name(maxNameLength + 1);
    // Registry sizes are in bytes for data but in characters for names, where the terminator is
    // not counted; hence the extra character for the name.
    std::vector<BYTE> data(maxDataSize + sizeof(wchar_t));
    for (DWORD index = 0;; ++index) {
        // RegEnumValueW overwrites both sizes with the lengths it found, so they are set back to
        // the full capacity before each call.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        // No count is kept: the first call that does not succeed ends the list, as when index
        // passes the last value.
        if (RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type, data.data(),
                          &dataSize) != ERROR_SUCCESS)
            break;
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            const QString valueName =
                QString::fromWCharArray(name.data(), static_cast<int>(nameLength));
            throw PortListError("Invalid data type for '" + valueName.toStdString() + "'");
        }
        ports.append(StringData(data, dataSize));
    }
    return ports;
}

#else

QStringList ListSerialPorts()
{
    QStringList ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append(info.portName());
    std::sort(ports.begin(), ports.end(), PortNameLess);
    return ports;
}

#endif

namespace {

bool IsDigit(QChar c)
{
    // ASCII digits only, unlike QChar::isDigit, since the comparison relies on '0' to '9' being in
    // numeric order.
    return c >= u'0' && c <= u'9';
}

// Compares the digit runs starting at a[i] and b[j] by value and moves both indices past them.
// Returns <0, 0 or >0.
int CompareDigitRuns(const QString& a, qsizetype& i, const QString& b, qsizetype& j)
{
    while (i < a.size() && a[i] == u'0')
        ++i;
    while (j < b.size() && b[j] == u'0')
        ++j;
    const qsizetype startA = i;
    const qsizetype startB = j;
    while (i < a.size() && IsDigit(a[i]))
        ++i;
    while (j < b.size() && IsDigit(b[j]))
        ++j;
    const qsizetype lengthA = i - startA;
    const qsizetype lengthB = j - startB;
    // With leading zeros skipped, the longer run is the larger number: "10" beats "9" by 2 digits
    // to 1. Nothing is converted, so no run can overflow.
    if (lengthA != lengthB)
        return lengthA < lengthB ? -1 : 1;
    return QStringView(a).mid(startA, lengthA).compare(QStringView(b).mid(startB, lengthB));
}

}  // namespace

bool PortNameLess(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const int order = CompareDigitRuns(a, i, b, j);
            if (order != 0)
                return order < 0;
            // Both indices already stand past their runs.
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name has run out and is a prefix of the other, so it sorts first: "COM" before "COM1".
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    // Equal but for leading zeros ("COM01", "COM1"): plain order keeps the sort deterministic.
    return a < b;
}

// "/dev/ttyUSB0" becomes "ttyUSB0"; a name without the prefix, such as "COM3", comes back
// unchanged.
QString ShortPortName(const QString& name)
{
    const QString devicePrefix = QStringLiteral("/dev/");
    if (name.startsWith(devicePrefix))
        return name.mid(devicePrefix.size());
    return name;
}
