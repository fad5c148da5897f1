#pragma once

#include "app/viewmodels/RowListModel.h"
#include "app/viewmodels/SearchResultRowViewModel.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchHit.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace qb {

// The file search's result list, kept compact: 200,000 results are one block of path
// text and a small fixed record per row rather than 200,000 entries of separate
// strings. A row's path is its directory, kept once for all of its entries, and the
// rest of the path; its name and relative path are spans of the path (a side record
// holds them only for the rare row where they are not).
// Sizes and times the walk did not list are asked of the file system the first time a
// row is read (the view paints only the visible rows), so a search that tests names
// alone costs no status call per find. Rows are handed out as SearchResultRowViewModel
// records made on demand; Qt::DisplayRole gives the name, Qt::UserRole the record.
// UI thread only.
class SearchResultListModel final : public RowListModelBase {
    Q_OBJECT

public:
    explicit SearchResultListModel(QObject* parent = nullptr);

    int count() const { return int(rows_.size()); }
    SearchResultRowViewModel at(int index) const;
    // Every row, made for the caller: meant for short lists and checks, not for a view.
    QList<SearchResultRowViewModel> rows() const;
    int selectedCount() const { return selectedCount_; }
    bool isSelected(int index) const {
        return index >= 0 && index < count() && (rows_[size_t(index)].flags & Selected);
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex& index, int role) const override;

    // The root the next rows were found under, with its file system's separator.
    // factsSource, when set, is asked for the size and time of rows appended without them.
    void setRoot(const QString& rootPath, QChar separator, FileSystemPtr factsSource);
    // One batch, one insert. factsListed says whether the entries carry their size and
    // time; without them they are read when a row is first read.
    void append(const QList<SearchHit>& hits, bool factsListed);
    void clear();
    int removeSelected();
    void setSelected(int index, bool selected);
    // The type texts again in the current language.
    void retranslate();

private:
    enum Flag : quint8 {
        Hidden = 1,
        TargetIsDir = 2,
        Selected = 4,
        FactsKnown = 8,
        HasModified = 16,
    };
    struct Stored {
        qint64 textOffset = 0; // where the path's tail (what follows its directory) starts in text_
        qint64 size = 0;
        qint64 modifiedMs = 0; // since the epoch, when HasModified
        qint32 directory = -1; // index into directories_; -1: the tail is the whole path
        qint32 tailLength = 0;
        qint32 pathLength = 0;
        qint32 nameLength = 0;    // the name ends the path (unless the side record has it)
        qint32 relativeStart = 0; // the relative path runs from here to the path's end (likewise)
        qint32 extra = -1;        // index into extras_
        quint8 fileType = 0;
        quint8 flags = 0;
    };
    // What does not fit a row's spans: rare in a local search.
    struct Extra {
        std::optional<QString> name;
        std::optional<QString> directoryPath;
        std::optional<QString> relativePath;
        std::optional<QString> linkTarget;
        QString permissions;
        QString owner;
        QString group;
    };

    QString pathOf(const Stored& row) const;
    QString nameOf(const Stored& row) const;
    void readFacts(Stored& row) const;
    const QString& typeText(const Stored& row) const;

    // Each listed directory once, in the walk's order; a row's path is one of them
    // followed by its tail.
    QStringList directories_;
    std::vector<char16_t> text_;
    mutable std::vector<Stored> rows_;
    QList<Extra> extras_;
    int selectedCount_ = 0;
    QString rootPath_;
    QString normalizedRoot_;
    QChar separator_ = QLatin1Char('/');
    FileSystemPtr factsSource_;
    // A handful of type texts shared by every row.
    mutable QHash<int, QString> typeTexts_;
};

} // namespace qb
