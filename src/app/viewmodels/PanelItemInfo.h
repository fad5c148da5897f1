#pragma once

#include "core/configuration/FtpConnectionInfo.h"
#include "core/configuration/TerminalConnectionInfo.h"
#include "core/statistics/EntryStatisticsReport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace qb {

class EntryStatsViewModel;

// The information table of a saved connection, a saved terminal or a category, shown in
// the statistics window. Title and rows are functions over a copy of the record, so the
// window shows the record as it was when opened, in whatever language is current. The
// stored password is never read.
class PanelItemInfo {
public:
    static std::shared_ptr<EntryStatsViewModel> forConnection(const FtpConnectionInfo& connection);
    static std::shared_ptr<EntryStatsViewModel> forTerminal(const TerminalConnectionInfo& terminal);
    static std::shared_ptr<EntryStatsViewModel> forCategory(const QString& listTitle, const QString& name,
                                                            const QStringList& itemNames);

    static QList<EntryStatisticsRow> connectionRows(const FtpConnectionInfo& connection);
    static QList<EntryStatisticsRow> terminalRows(const TerminalConnectionInfo& terminal);
    static QList<EntryStatisticsRow> categoryRows(const QString& name, const QStringList& itemNames);

    static QString addressOf(const FtpConnectionInfo& connection);
    static QString addressOf(const TerminalConnectionInfo& terminal);
    static QString address(const QString& scheme, const QString& user, const QString& host, int port);
    static QString categoryText(const QString& category);
    static QString orMissing(const QString& text);
    static QString yesNo(bool flag);
};

} // namespace qb
