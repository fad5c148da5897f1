#pragma once

#include "app/viewmodels/EntryStatsRowViewModel.h"
#include "core/statistics/EntryStatisticsRecords.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

namespace qb {

// The model of the statistics window: a title, the examined path and name, and the
// report rows, built from a directory's or a file's statistics or from two functions
// (the information tables of saved connections and terminals). Rows can be selected
// and copied; in a directory report a subdirectory row can be activated, which asks the
// window to close so that its caller opens that subdirectory. Texts follow the
// language through retranslate(), which rebuilds the rows keeping their selection by
// index. UI thread only.
class EntryStatsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString keyboardHint READ keyboardHint NOTIFY headersChanged)
    Q_PROPERTY(QString propertyHeader READ propertyHeader NOTIFY headersChanged)
    Q_PROPERTY(QString valueHeader READ valueHeader NOTIFY headersChanged)

public:
    using TitleFunction = std::function<QString()>;
    using RowsFunction = std::function<QList<EntryStatisticsRow>()>;

    explicit EntryStatsViewModel(DirectoryStatistics statistics, QObject* parent = nullptr);
    explicit EntryStatsViewModel(FileStatistics statistics, QObject* parent = nullptr);
    // Missing functions are argument errors naming "title" and "rows".
    EntryStatsViewModel(QString entryName, QString path, TitleFunction title, RowsFunction rows,
                        QObject* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& path() const { return path_; }
    const QString& entryName() const { return entryName_; }
    const QList<EntryStatsRowViewModel*>& rows() const { return rows_; }
    bool isDirectoryReport() const { return std::holds_alternative<DirectoryStatistics>(source_); }
    // The relative directory of the row the user activated; empty until then.
    const QString& activatedDirectory() const { return activatedDirectory_; }
    QString keyboardHint() const;
    QString propertyHeader() const;
    QString valueHeader() const;

    // A null row is an argument error naming "row". Only a row of this directory
    // report with a target path is taken; it raises closeRequested.
    void activateRow(EntryStatsRowViewModel* row);
    QString reportText() const;
    // The selected rows one per line, or the whole report when none is selected.
    QString selectedRowsText() const;
    void retranslate();

    // The last component of a path ending in any number of "/" or "\"; empty for a root.
    static QString lastPathComponent(const QString& path);

Q_SIGNALS:
    void titleChanged();
    void rowsChanged();
    void headersChanged();
    void closeRequested();

private:
    struct FunctionSource {
        TitleFunction title;
        RowsFunction rows;
    };

    QString sourceTitle() const;
    QList<EntryStatisticsRow> sourceRows() const;
    void rebuildRows();

    std::variant<DirectoryStatistics, FileStatistics, FunctionSource> source_;
    QString title_;
    QString path_;
    QString entryName_;
    QString activatedDirectory_;
    QList<EntryStatsRowViewModel*> rows_;
};

} // namespace qb
