/*
 * Turns a saved terminal connection into a TOML table and back, and builds the ssh or telnet
 * command line from it. Reading settles the protocol first, because the default port and whether a
 * user name and key path are kept depend on it. The command line takes host and user name exactly
 * as stored, so the endpoint check at the end belongs before it, on the caller's side.
 */
#include "core/configuration/TerminalConnectionInfo.h"

#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/configuration/TomlValues.h"
#include "core/configuration/UserHome.h"

namespace qb {

namespace {

bool isAsciiAlnum(char16_t u) {
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
}

} // namespace

QString TerminalConnectionInfo::executableName() const {
    return protocol == TerminalProtocol::Telnet ? QStringLiteral("telnet") : QStringLiteral("ssh");
}

QString TerminalConnectionInfo::protocolLabelKey() const {
    return protocol == TerminalProtocol::Telnet ? QStringLiteral("terminal.protocol.telnet")
                                                : QStringLiteral("terminal.protocol.ssh");
}

// A null table throws, but a missing name or host only leaves that field empty.
TerminalConnectionInfo TerminalConnectionInfo::fromTable(const TomlTablePtr& table) {
    if (!table)
        throw ArgumentNullException(QStringLiteral("table"));
    TerminalConnectionInfo info;
    const TomlValue protocol = table->value("protocol");
    // Case and surrounding spaces do not matter, and whatever is not telnet reads as SSH: " Telnet
    // " gives Telnet, while "rlogin", a number or a missing value gives SSH.
    info.protocol = protocol.isString() && protocol.string().trimmed().toLower() == QLatin1String("telnet")
                        ? TerminalProtocol::Telnet
                        : TerminalProtocol::Ssh;
    const bool telnet = info.protocol == TerminalProtocol::Telnet;
    info.name = TomlValues::stringOf(table->value("name"), QString(QLatin1String("")));
    info.host = TomlValues::stringOf(table->value("host"), QString(QLatin1String("")));
    int port = 0;
    // A numeric string counts too, so "2222" gives 2222; a value that cannot be read as an int
    // gives the protocol's usual port.
    info.port = TomlValues::tryToInt(table->value("port"), port) ? port : (telnet ? 23 : 22);
    // The telnet command line uses neither user name nor key, so both are dropped here even when
    // the table holds them.
    info.username = telnet ? QString(QLatin1String(""))
                           : TomlValues::stringOf(table->value("username"), QString(QLatin1String("")));
    info.sshKeyPath = telnet ? QString(QLatin1String(""))
                             : TomlValues::stringOf(table->value("ssh_key_path"), QString(QLatin1String("")));
    info.category = SavedCategories::normalize(table->value("category"));
    return info;
}

TomlTablePtr TerminalConnectionInfo::toTable() const {
    TomlTablePtr table = TomlTable::create();
    table->set("name", name);
    table->set("host", host);
    table->set("port", port);
    table->set("username", username);
    table->set("protocol", protocol == TerminalProtocol::Telnet ? "telnet" : "ssh");
    table->set("ssh_key_path", sshKeyPath);
    // An empty category leaves the key out instead of writing an empty string.
    const QString normalizedCategory = SavedCategories::normalize(TomlValue(category));
    if (!normalizedCategory.isEmpty())
        table->set("category", normalizedCategory);
    return table;
}

QStringList TerminalConnectionInfo::commandArguments() const {
    return commandArguments(UserHome::directory());
}

// Each argument is its own list element, so a key path with spaces needs no quotes. User "ann",
// host "box", port 2222, key "~/.ssh/id" and home "/home/ann" give: ssh -i /home/ann/.ssh/id -p
// 2222 ann@box.
QStringList TerminalConnectionInfo::commandArguments(const QString& home) const {
    const QString portText = QString::number(port);
    if (protocol == TerminalProtocol::Telnet)
        return {QStringLiteral("telnet"), host, portText};
    QStringList args{QStringLiteral("ssh")};
    if (!sshKeyPath.isEmpty())
        args << QStringLiteral("-i") << UserHome::expand(sshKeyPath, home);
    args << QStringLiteral("-p") << portText;
    args << (username.isEmpty() ? host : username + QLatin1Char('@') + host);
    return args;
}

// An empty user name passes, as the host then stands alone on the command line. "@" is in neither
// set of characters, so the only one in the ssh target is the one joining user and host.
bool TerminalEndpoints::isSafe(const QString& host, const QString& username) {
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')) || username.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        if (!(isAsciiAlnum(u) || u == '.' || u == '_' || u == ':' || u == '-' || u == '[' || u == ']'))
            return false;
    }
    for (const QChar c : username) {
        const char16_t u = c.unicode();
        if (!(isAsciiAlnum(u) || u == '.' || u == '_' || u == '-'))
            return false;
    }
    return true;
}

} // namespace qb
