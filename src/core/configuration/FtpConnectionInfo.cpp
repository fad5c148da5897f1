/*
 * Converts a saved connection between its TOML table and a struct, and compares two of them by
 * what would be stored. Reading settles the protocol first, since the port, TLS and key path
 * depend on it. Writing and persistedEquals both go through the effective getters, so fields that
 * do not apply to the protocol neither reach the table nor count as a difference.
 */
#include "core/configuration/FtpConnectionInfo.h"

#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/configuration/TomlValues.h"

namespace qb {

// SFTP is tested first, so a useTls flag left set on such a connection does not change its label.
QString FtpConnectionInfo::protocolLabelKey() const {
    if (isSftp())
        return QStringLiteral("ftp.protocol.sftp");
    return useTls ? QStringLiteral("ftp.protocol.ftps") : QStringLiteral("ftp.protocol.ftp");
}

// Gives one spelling per start directory: "\pub\music\" becomes "/pub/music". The root, as "/" or
// "///", becomes empty text, the same as no path at all.
QString FtpConnectionInfo::normalizeInitialPath(const TomlValue& value) {
    if (!value.isString())
        return QString(QLatin1String(""));
    QString path = value.string().trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return QString(QLatin1String(""));
    return path;
}

QString FtpConnectionInfo::normalizeSshKeyPath(const TomlValue& value) {
    return value.isString() ? value.string().trimmed() : QString(QLatin1String(""));
}

FtpConnectionInfo FtpConnectionInfo::fromTable(const TomlTablePtr& table) {
    if (!table)
        throw ArgumentNullException(QStringLiteral("table"));
    FtpConnectionInfo info;
    const TomlValue protocol = table->value("protocol");
    info.protocol = protocol.isString() && protocol.string().trimmed().toLower() == QLatin1String("sftp")
                        ? ConnectionProtocol::Sftp
                        : ConnectionProtocol::Ftp;
    info.name = TomlValues::stringOf(table->value("name"), QString(QLatin1String("")));
    info.host = TomlValues::stringOf(table->value("host"), QString(QLatin1String("")));
    int port = 0;
    // When no number can be read, the default follows the protocol: 22 for SFTP, otherwise 21.
    info.port = TomlValues::tryToInt(table->value("port"), port) ? port : (info.isSftp() ? 22 : 21);
    info.username = TomlValues::stringOf(table->value("username"), QString(QLatin1String("")));
    info.useTls = info.isSftp() ? false : TomlValues::truthyOf(table->value("use_tls"), false);
    info.initialPath = normalizeInitialPath(table->value("initial_path"));
    info.sshKeyPath =
        info.isSftp() ? normalizeSshKeyPath(table->value("ssh_key_path")) : QString(QLatin1String(""));
    // Kept as read even for SFTP, where effectivePassiveMode() is true whatever this field holds.
    info.passiveMode = TomlValues::truthyOf(table->value("passive_mode"), true);
    info.category = SavedCategories::normalize(table->value("category"));
    info.password = QString(QLatin1String(""));
    // Overrides the struct's default of true, so that a connection read from a table is not taken
    // for one whose password is already present.
    info.passwordLoaded = false;
    return info;
}

TomlTablePtr FtpConnectionInfo::toTable() const {
    TomlTablePtr table = TomlTable::create();
    table->set("name", name);
    table->set("host", host);
    table->set("port", port);
    table->set("username", username);
    // For SFTP this writes false and passive_mode true; for FTP the ssh_key_path below comes out
    // empty.
    table->set("use_tls", effectiveUseTls());
    table->set("protocol", isSftp() ? "sftp" : "ftp");
    table->set("initial_path", effectiveInitialPath());
    table->set("ssh_key_path", effectiveSshKeyPath());
    table->set("passive_mode", effectivePassiveMode());
    const QString normalizedCategory = SavedCategories::normalize(TomlValue(category));
    // An empty category leaves the key out of the table altogether.
    if (!normalizedCategory.isEmpty())
        table->set("category", normalizedCategory);
    return table;
}

// Looser than operator==: initial paths "/pub/" and "/pub" are equal here, and so are two SFTP
// connections that differ only in useTls.
bool FtpConnectionInfo::persistedEquals(const FtpConnectionInfo& other) const {
    return name == other.name && host == other.host && username == other.username && port == other.port &&
           effectiveUseTls() == other.effectiveUseTls() && protocol == other.protocol &&
           effectiveInitialPath() == other.effectiveInitialPath() &&
           effectiveSshKeyPath() == other.effectiveSshKeyPath() &&
           effectivePassiveMode() == other.effectivePassiveMode() &&
           SavedCategories::normalize(TomlValue(category)) ==
               SavedCategories::normalize(TomlValue(other.category));
}

QString FtpConnectionInfo::toString() const {
    // Prints the raw fields, so UseTls can read True for an SFTP connection that toTable stores as
    // false.
    return QStringLiteral("FtpConnectionInfo { Name = %1, Host = %2, Port = %3, Username = %4, UseTls = %5, "
                          "Protocol = %6, PasswordLoaded = %7, InitialPath = %8, SshKeyPath = %9, "
                          "PassiveMode = %10, Category = %11 }")
        .arg(name, host, QString::number(port), username, useTls ? "True" : "False",
             isSftp() ? "Sftp" : "Ftp", passwordLoaded ? "True" : "False", initialPath, sshKeyPath)
        .arg(passiveMode ? "True" : "False", category);
}

} // namespace qb
