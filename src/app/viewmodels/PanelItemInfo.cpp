/*
 * Builds the label and value rows, the title and the address line that describe a saved
 * connection, terminal or category. Each for... method copies the record into two functions, one
 * for the title and one for the rows, and hands them to the view model. Labels are translated when
 * those functions run, while the name and address line are computed once, up front.
 */
#include "app/viewmodels/PanelItemInfo.h"

#include "app/viewmodels/EntryStatsViewModel.h"
#include "core/loc/Loc.h"

namespace qb {

namespace {

// Takes the translation key, not the text, so each call looks the label up again.
EntryStatisticsRow row(const char* labelKey, const QString& value) {
    EntryStatisticsRow out;
    out.label = Loc::tr(QString::fromLatin1(labelKey));
    out.value = value;
    return out;
}

QString titleOf(const char* key, const QString& name) {
    return Loc::tr(QString::fromLatin1(key), {{QStringLiteral("name"), name}});
}

} // namespace

QString PanelItemInfo::address(const QString& scheme, const QString& user, const QString& host, int port) {
    // An empty user drops the "@" along with the name; the port is written even when it is the
    // usual one for the scheme.
    QString text = scheme + QStringLiteral("://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    return text + host + QLatin1Char(':') + QString::number(port);
}

QString PanelItemInfo::addressOf(const FtpConnectionInfo& connection) {
    // SFTP is tested first, so a TLS flag stored with an SFTP connection does not change its
    // scheme.
    const QString scheme = connection.isSftp() ? QStringLiteral("sftp")
                           : connection.useTls ? QStringLiteral("ftps")
                                               : QStringLiteral("ftp");
    QString text = address(scheme, connection.username, connection.host, connection.port);
    const QString path = connection.effectiveInitialPath();
    // Exactly one slash must part the port from the path: "pub" is added as "/pub", "/pub" as it
    // stands. Without a path the text ends at the port.
    if (!path.isEmpty())
        text += path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    return text;
}

QString PanelItemInfo::addressOf(const TerminalConnectionInfo& terminal) {
    // Anything but Telnet is written as ssh.
    const QString scheme =
        terminal.protocol == TerminalProtocol::Telnet ? QStringLiteral("telnet") : QStringLiteral("ssh");
    return address(scheme, terminal.username, terminal.host, terminal.port);
}

QString PanelItemInfo::categoryText(const QString& category) {
    return category.isEmpty() ? Loc::tr(QStringLiteral("dialog.category.none")) : category;
}

QString PanelItemInfo::orMissing(const QString& text) {
    // An em dash fills the value, so a missing one is not mistaken for a row that failed to load.
    return text.isEmpty() ? QStringLiteral("\u2014") : text;
}

QString PanelItemInfo::yesNo(bool flag) {
    return Loc::tr(flag ? QStringLiteral("common.yes") : QStringLiteral("common.no"));
}

QList<EntryStatisticsRow> PanelItemInfo::connectionRows(const FtpConnectionInfo& connection) {
    const QString path = connection.effectiveInitialPath();
    // The rows keep this order in the table. An empty path gets its own wording instead of the
    // dash, because the connection then starts in a default directory.
    QList<EntryStatisticsRow> rows{
        row("panel.info.name", connection.name),
        row("panel.info.category", categoryText(connection.category)),
        row("panel.items.protocol", Loc::tr(connection.protocolLabelKey())),
        row("panel.info.host", connection.host),
        row("panel.info.port", QString::number(connection.port)),
        row("panel.items.user", orMissing(connection.username)),
        row("panel.info.initial_path",
            path.isEmpty() ? Loc::tr(QStringLiteral("panel.info.default_directory")) : path),
    };
    // The key matters to SFTP alone, TLS and passive mode to the other connections, so each kind
    // lists just its own settings.
    if (connection.isSftp()) {
        rows.append(row("panel.info.ssh_key", orMissing(connection.effectiveSshKeyPath())));
    } else {
        rows.append(row("panel.info.tls", yesNo(connection.useTls)));
        rows.append(row("panel.info.passive_mode", yesNo(connection.passiveMode)));
    }
    rows.append(row("panel.info.address", addressOf(connection)));
    return rows;
}

QList<EntryStatisticsRow> PanelItemInfo::terminalRows(const TerminalConnectionInfo& terminal) {
    QList<EntryStatisticsRow> rows{
        row("panel.info.name", terminal.name),
        row("panel.info.category", categoryText(terminal.category)),
        row("panel.items.protocol", Loc::tr(terminal.protocolLabelKey())),
        row("panel.info.host", terminal.host),
        row("panel.info.port", QString::number(terminal.port)),
    };
    // Telnet gets neither row, yet a user name stored with it still appears in the address row
    // below.
    if (terminal.protocol == TerminalProtocol::Ssh) {
        rows.append(row("panel.items.user", orMissing(terminal.username)));
        rows.append(row("panel.info.ssh_key", orMissing(terminal.sshKeyPath)));
    }
    // Joined with plain spaces and no quoting: text to read, not to split back into arguments.
    rows.append(row("panel.info.command", terminal.commandArguments().join(QLatin1Char(' '))));
    rows.append(row("panel.info.address", addressOf(terminal)));
    return rows;
}

QList<EntryStatisticsRow> PanelItemInfo::categoryRows(const QString& name, const QStringList& itemNames) {
    return {
        row("panel.info.name", name),
        row("panel.info.item_count", QString::number(itemNames.size())),
        row("panel.info.items",
            itemNames.isEmpty() ? QStringLiteral("\u2014") : itemNames.join(QStringLiteral(", "))),
    };
}

std::shared_ptr<EntryStatsViewModel> PanelItemInfo::forConnection(const FtpConnectionInfo& connection) {
    // Only what the rows show is captured: the password stays behind.
    FtpConnectionInfo shown = connection;
    // Has to come before the lambdas, as each of them captures its own copy of the whole record.
    shown.password.clear();
    return std::make_shared<EntryStatsViewModel>(
        shown.name, addressOf(shown), [shown] { return titleOf("panel.info.title_connection", shown.name); },
        [shown] { return connectionRows(shown); });
}

std::shared_ptr<EntryStatsViewModel> PanelItemInfo::forTerminal(const TerminalConnectionInfo& terminal) {
    return std::make_shared<EntryStatsViewModel>(
        terminal.name, addressOf(terminal),
        [terminal] { return titleOf("panel.info.title_terminal", terminal.name); },
        [terminal] { return terminalRows(terminal); });
}

std::shared_ptr<EntryStatsViewModel> PanelItemInfo::forCategory(const QString& listTitle, const QString& name,
                                                                const QStringList& itemNames) {
    // A category has no network address, so that argument carries its place instead: the list's
    // title, then the category's name.
    return std::make_shared<EntryStatsViewModel>(
        name, listTitle + QStringLiteral(" \u203A ") + name,
        [name] { return titleOf("panel.info.title_category", name); },
        [name, itemNames] { return categoryRows(name, itemNames); });
}

} // namespace qb
