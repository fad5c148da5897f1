/*
 * Turns directory statistics, file statistics or a pair of functions into a title and a list of
 * selectable rows. The source stays in a variant, so retranslate can produce the texts again in
 * the new language. Each constructor stores the source first, then derives the title and the rows
 * from it. Activating a subdirectory row records its relative path and raises closeRequested,
 * while the text methods read the current row objects.
 */
#include "app/viewmodels/EntryStatsViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/statistics/EntryStatisticsReport.h"

namespace qb {

namespace {

QString nameOr(const QString& name, const QString& path) {
    return name.isEmpty() ? EntryStatsViewModel::lastPathComponent(path) : name;
}

} // namespace

EntryStatsViewModel::EntryStatsViewModel(DirectoryStatistics statistics, QObject* parent)
    : QObject(parent), path_(statistics.path), entryName_(nameOr(statistics.name, statistics.path)) {
    // path_ and entryName_ were already copied in the initializer list, so moving the statistics
    // away here leaves them intact.
    source_ = std::move(statistics);
    title_ = sourceTitle();
    rebuildRows();
}

EntryStatsViewModel::EntryStatsViewModel(FileStatistics statistics, QObject* parent)
    : QObject(parent), path_(statistics.path), entryName_(nameOr(statistics.name, statistics.path)) {
    source_ = std::move(statistics);
    title_ = sourceTitle();
    rebuildRows();
}

EntryStatsViewModel::EntryStatsViewModel(QString entryName, QString path, TitleFunction title,
                                         RowsFunction rows, QObject* parent)
    : QObject(parent), path_(std::move(path)), entryName_(std::move(entryName)) {
    // Both functions are called before this constructor ends, and an empty std::function would
    // throw std::bad_function_call there instead of an error naming the argument.
    if (!title)
        throw ArgumentNullException(QStringLiteral("title"));
    if (!rows)
        throw ArgumentNullException(QStringLiteral("rows"));
    source_ = FunctionSource{std::move(title), std::move(rows)};
    title_ = sourceTitle();
    rebuildRows();
}

// Both separators count, and the later one wins: "C:\data/logs\" is stripped to "C:\data/logs",
// whose last separator is at index 7, giving "logs". "/" is stripped to nothing and gives an empty
// string.
QString EntryStatsViewModel::lastPathComponent(const QString& path) {
    qsizetype end = path.size();
    while (end > 0 && (path[end - 1] == QLatin1Char('/') || path[end - 1] == QLatin1Char('\\')))
        --end;
    const QString stripped = path.left(end);
    const qsizetype separator =
        std::max(stripped.lastIndexOf(QLatin1Char('/')), stripped.lastIndexOf(QLatin1Char('\\')));
    return separator < 0 ? stripped : stripped.mid(separator + 1);
}

QString EntryStatsViewModel::keyboardHint() const {
    return Loc::tr(QStringLiteral("dialog.entry_stats.keyboard_hint"));
}

QString EntryStatsViewModel::propertyHeader() const {
    return Loc::tr(QStringLiteral("dialog.entry_stats.column.property"));
}

QString EntryStatsViewModel::valueHeader() const {
    return Loc::tr(QStringLiteral("dialog.entry_stats.column.value"));
}

QString EntryStatsViewModel::sourceTitle() const {
    if (const auto* directory = std::get_if<DirectoryStatistics>(&source_))
        return EntryStatisticsReport::title(*directory);
    if (const auto* file = std::get_if<FileStatistics>(&source_))
        return EntryStatisticsReport::title(*file);
    return std::get<FunctionSource>(source_).title();
}

QList<EntryStatisticsRow> EntryStatsViewModel::sourceRows() const {
    if (const auto* directory = std::get_if<DirectoryStatistics>(&source_))
        return EntryStatisticsReport::directoryRows(*directory);
    if (const auto* file = std::get_if<FileStatistics>(&source_))
        return EntryStatisticsReport::fileRows(*file);
    return std::get<FunctionSource>(source_).rows();
}

// Selection is carried over by position, not by content. If rows 1 and 4 of five were selected and
// the new list has three rows, only row 1 stays selected.
void EntryStatsViewModel::rebuildRows() {
    const QList<EntryStatsRowViewModel*> previous = rows_;
    QList<EntryStatsRowViewModel*> rebuilt;
    const QList<EntryStatisticsRow> rows = sourceRows();
    rebuilt.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        auto* row = new EntryStatsRowViewModel(rows[i], this);
        if (i < previous.size() && previous[i]->isSelected())
            row->setSelected(true);
        rebuilt.append(row);
    }
    // The new list is in place before the signal, so a slot that calls rows() sees the rebuilt
    // rows.
    rows_ = rebuilt;
    Q_EMIT rowsChanged();
    // Views may still hold the old rows until they have handled the change.
    for (EntryStatsRowViewModel* row : previous)
        row->deleteLater();
}

void EntryStatsViewModel::activateRow(EntryStatsRowViewModel* row) {
    if (!row)
        throw ArgumentNullException(QStringLiteral("row"));
    // The membership test also turns away a row from before a rebuild, which can still exist until
    // its deferred deletion runs.
    if (!isDirectoryReport() || row->targetPath().isEmpty() || !rows_.contains(row))
        return;
    // Stored before the signal, because the receiver reads activatedDirectory() while handling it.
    activatedDirectory_ = row->targetPath();
    Q_EMIT closeRequested();
}

QString EntryStatsViewModel::reportText() const {
    QList<EntryStatisticsRow> rows;
    rows.reserve(rows_.size());
    for (const EntryStatsRowViewModel* row : rows_)
        rows.append(row->row());
    return EntryStatisticsReport::reportText(title_, path_, rows);
}

QString EntryStatsViewModel::selectedRowsText() const {
    QStringList lines;
    for (const EntryStatsRowViewModel* row : rows_) {
        if (row->isSelected())
            lines.append(row->toString());
    }
    // With nothing selected the result is the full report including title and path; selected rows
    // are joined without either.
    return lines.isEmpty() ? reportText() : lines.join(QLatin1Char('\n'));
}

void EntryStatsViewModel::retranslate() {
    const QString title = sourceTitle();
    if (title != title_) {
        title_ = title;
        Q_EMIT titleChanged();
    }
    rebuildRows();
    // The hint and column headers are looked up on each read and never cached, so the signal alone
    // makes views fetch the new texts.
    Q_EMIT headersChanged();
}

} // namespace qb
