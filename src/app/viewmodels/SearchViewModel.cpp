/*
 * Holds the file search's criteria as separate fields and turns them into a run whose finds fill
 * the result list. startSearch freezes the fields into a SearchCriteria and a matcher, prepares
 * the list for the root, and passes a worker function, an empty batch and a callback to beginRun;
 * the worker sees only its copies, while the callback appends each batch and counts it. Row,
 * selection and column signals, connected in the constructor, lead back to the sort and the action
 * state. Option indices are positions in the SearchOptionTables lists, so labels and tables must
 * agree in order.
 */
#include "app/viewmodels/SearchViewModel.h"

#include "app/viewmodels/SearchOptionTables.h"
#include "app/viewmodels/SearchResultBlock.h"
#include "app/viewmodels/SearchRun.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/qbignore/IgnorePredicate.h"
#include "core/qbignore/QbignoreStore.h"
#include "core/search/SearchCriteria.h"
#include "core/search/SearchMatcher.h"
#include "core/search/SearchScan.h"
#include "core/search/SearchWalker.h"

#include <algorithm>

#include <array>
#include <cmath>

namespace qb {

namespace {

QString loc(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

QString modeLabel(TextMatchMode mode) {
    switch (mode) {
    case TextMatchMode::Wildcard:
        return loc("dialog.search.mode.wildcard");
    case TextMatchMode::Contains:
        return loc("dialog.search.mode.contains");
    case TextMatchMode::StartsWith:
        return loc("dialog.search.mode.starts");
    case TextMatchMode::EndsWith:
        return loc("dialog.search.mode.ends");
    case TextMatchMode::Exact:
        return loc("dialog.search.mode.exact");
    }
    // Reached only by a mode outside the cases above; its label is then empty but still takes its
    // place in modeLabels, so the labels after it do not shift.
    return {};
}

QStringList modeLabels(const QList<TextMatchMode>& modes) {
    QStringList labels;
    for (TextMatchMode mode : modes)
        labels << modeLabel(mode);
    return labels;
}

} // namespace

SearchViewModel::SearchViewModel(const QDateTime& creationTime, QObject* parent)
    : SearchListViewModel(QStringLiteral("dialog.search"), &Loc::formatItemCount, parent) {
    rows_ = new SearchResultListModel(this);
    // Widths are the window's (a fixed layout with the path taking the rest); the
    // columns here carry the titles and the sort.
    columns_ = new TableColumnsViewModel(
        {QStringLiteral("dialog.search.col_name"), QStringLiteral("dialog.search.col_path"),
         QStringLiteral("dialog.search.col_type"), QStringLiteral("dialog.search.col_size"),
         QStringLiteral("dialog.search.col_modified")},
        {200, 0, 90, 90, 150}, 3, this);
    // applySort casts the column index straight to SortColumn, so the titles above must stay in
    // the order name, path, type, size, modified, which are 0 to 4 there.
    connect(columns_, &TableColumnsViewModel::sortChanged, this, &SearchViewModel::applySort);
    // Rows found during a run come after the sorted ones; the end of the run sorts them in.
    connect(this, &SearchListViewModel::searchFinished, this, [this] {
        if (columns_->sortIndex())
            applySort();
    });
    setModifiedDate(creationTime.date());
    setModifiedTimeText(creationTime.time().toString(QStringLiteral("HH:mm:ss")));
    rebuildLabels();
    connect(rows_, &RowListModelBase::rowsChanged, this, &SearchViewModel::updateActionState);
    connect(rows_, &RowListModelBase::selectionChanged, this, &SearchViewModel::updateActionState);
    // The two connections above report later changes only, so the first state of the actions is
    // set here.
    updateActionState();
}

SearchViewModel::~SearchViewModel() {
    // Called here, while this class's own members still exist, because the callbacks of a run
    // capture this object.
    shutdown();
}

// None of these setters checks its value: the time text, the size and the indices are interpreted
// only when buildCriteria reads them. The names of the index properties appear again in
// retranslate and must be spelled the same there.
void SearchViewModel::setNameEnabled(bool value) {
    set(nameEnabled_, value, "NameEnabled");
}
void SearchViewModel::setNameModeIndex(int value) {
    set(nameModeIndex_, value, "NameModeIndex");
}
void SearchViewModel::setNamePattern(const QString& value) {
    set(namePattern_, value, "NamePattern");
}
void SearchViewModel::setTypeIndex(int value) {
    set(typeIndex_, value, "TypeIndex");
}
void SearchViewModel::setExtensionEnabled(bool value) {
    set(extensionEnabled_, value, "ExtensionEnabled");
}
void SearchViewModel::setExtensionModeIndex(int value) {
    set(extensionModeIndex_, value, "ExtensionModeIndex");
}
void SearchViewModel::setExtensionPattern(const QString& value) {
    set(extensionPattern_, value, "ExtensionPattern");
}
void SearchViewModel::setSizeEnabled(bool value) {
    set(sizeEnabled_, value, "SizeEnabled");
}
void SearchViewModel::setSizeOperatorIndex(int value) {
    set(sizeOperatorIndex_, value, "SizeOperatorIndex");
}
void SearchViewModel::setSizeValue(const std::optional<double>& value) {
    set(sizeValue_, value, "SizeValue");
}
void SearchViewModel::setSizeUnitIndex(int value) {
    set(sizeUnitIndex_, value, "SizeUnitIndex");
}
void SearchViewModel::setModifiedEnabled(bool value) {
    set(modifiedEnabled_, value, "ModifiedEnabled");
}
void SearchViewModel::setModifiedOperatorIndex(int value) {
    set(modifiedOperatorIndex_, value, "ModifiedOperatorIndex");
}
void SearchViewModel::setModifiedDate(const std::optional<QDate>& value) {
    set(modifiedDate_, value, "ModifiedDate");
}
void SearchViewModel::setModifiedTimeText(const QString& value) {
    set(modifiedTimeText_, value, "ModifiedTimeText");
}
void SearchViewModel::setHiddenIndex(int value) {
    set(hiddenIndex_, value, "HiddenIndex");
}
void SearchViewModel::setOwnerEnabled(bool value) {
    set(ownerEnabled_, value, "OwnerEnabled");
}
void SearchViewModel::setOwnerPattern(const QString& value) {
    set(ownerPattern_, value, "OwnerPattern");
}
void SearchViewModel::setGroupEnabled(bool value) {
    set(groupEnabled_, value, "GroupEnabled");
}
void SearchViewModel::setGroupPattern(const QString& value) {
    set(groupPattern_, value, "GroupPattern");
}
void SearchViewModel::setPermissionsEnabled(bool value) {
    set(permissionsEnabled_, value, "PermissionsEnabled");
}
void SearchViewModel::setPermissionsPattern(const QString& value) {
    set(permissionsPattern_, value, "PermissionsPattern");
}
void SearchViewModel::setCaseSensitive(bool value) {
    set(caseSensitive_, value, "CaseSensitive");
}
void SearchViewModel::setRecursive(bool value) {
    set(recursive_, value, "Recursive");
}
void SearchViewModel::setContentEnabled(bool value) {
    set(contentEnabled_, value, "ContentEnabled");
}
void SearchViewModel::setContentModeIndex(int value) {
    set(contentModeIndex_, value, "ContentModeIndex");
}
void SearchViewModel::setContentPattern(const QString& value) {
    set(contentPattern_, value, "ContentPattern");
}

// The literal lists below are ordered by hand. A chosen position goes to typeAt, operatorAt,
// sizeUnitAt or hiddenAt, so moving a label without its table entry would show one choice and
// search by another. The operator labels serve both size and modification time.
void SearchViewModel::rebuildLabels() {
    nameModeLabels_ = modeLabels(SearchOptionTables::nameModes());
    extensionModeLabels_ = modeLabels(SearchOptionTables::extensionModes());
    contentModeLabels_ = modeLabels(SearchOptionTables::contentModes());
    typeLabels_ = QStringList{loc("dialog.search.type.both"), loc("dialog.search.type.file"),
                              loc("dialog.search.type.directory"), loc("dialog.search.type.symlink"),
                              loc("dialog.search.type.other")};
    operatorLabels_ = QStringList{loc("dialog.search.operator.gt"), loc("dialog.search.operator.lt"),
                                  loc("dialog.search.operator.eq"), loc("dialog.search.operator.ne")};
    sizeUnitLabels_ = QStringList{loc("dialog.search.size.bytes"), loc("dialog.search.size.kb"),
                                  loc("dialog.search.size.mb"), loc("dialog.search.size.gb")};
    hiddenLabels_ = QStringList{loc("dialog.search.hidden.all"), loc("dialog.search.hidden.visible"),
                                loc("dialog.search.hidden.hidden")};
    // Announced only after all the lists are replaced, so a handler that reads several of them
    // never meets a mix of two languages.
    for (const char* name : {"NameModeLabels", "ExtensionModeLabels", "ContentModeLabels", "TypeLabels",
                             "OperatorLabels", "SizeUnitLabels", "HiddenLabels"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
}

QList<SearchResultRowViewModel> SearchViewModel::selectedRows() const {
    QList<SearchResultRowViewModel> selected;
    // The second condition ends the scan once every selected row is found: with rows 3 and 10
    // selected out of 200,000, nothing after row 10 is looked at. Records are made for selected
    // rows only, and with no selection the loop does not start.
    for (int i = 0; i < rows_->count() && selected.size() < rows_->selectedCount(); ++i)
        if (rows_->isSelected(i))
            selected.append(rows_->at(i));
    return selected;
}

void SearchViewModel::setRowSelected(int index, bool selected) {
    rows_->setSelected(index, selected);
}

// Accepts exactly three numbers of one or two digits with colons between them, and spaces around
// the whole: "7:05:9" gives 07:05:09. Anything else gives midnight, as "12:30" does for want of a
// second colon, so a caller cannot tell a mistyped time from a real 0:00:00.
QTime SearchViewModel::parseTime(const QString& text) {
    // Read by hand: every search builds its criteria, and compiling a regular expression
    // for this was most of the time a window's first search took before its walk began.
    const QString trimmed = text.trimmed();
    int parts[3] = {0, 0, 0};
    qsizetype at = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (at >= trimmed.size() || trimmed.at(at) != QLatin1Char(':'))
                return QTime(0, 0);
            ++at;
        }
        int digits = 0;
        // Reads up to three digits although two are allowed, so that a third is noticed and
        // refused below; the limit also keeps the number at 999 or less, so long input cannot
        // overflow it.
        while (at < trimmed.size() && digits < 3) {
            const char16_t c = trimmed.at(at).unicode();
            if (c < u'0' || c > u'9')
                break;
            parts[part] = parts[part] * 10 + (c - u'0');
            ++digits;
            ++at;
        }
        if (digits < 1 || digits > 2)
            return QTime(0, 0);
    }
    // Text left over after the seconds refuses the whole: in "10:20:30x" reading stops at 8 of 9
    // characters.
    if (at != trimmed.size())
        return QTime(0, 0);
    const int hours = parts[0];
    const int minutes = parts[1];
    const int seconds = parts[2];
    // Without this check "24:00:00" would make an invalid QTime, and with it an unusable date and
    // time in the criteria.
    if (hours > 23 || minutes > 59 || seconds > 59)
        return QTime(0, 0);
    return QTime(hours, minutes, seconds);
}

QDateTime SearchViewModel::modifiedDateTime() const {
    // A cleared date means today, taken when the criteria are built and not when the field was
    // emptied. The result is in local time.
    const QDate date = modifiedDate_.value_or(QDate::currentDate());
    return QDateTime(date, parseTime(modifiedTimeText_));
}

// Copies every field, also those of criteria that are switched off, whose enabled flag goes along.
// The result is a snapshot: edits made during a run do not reach it.
SearchCriteria SearchViewModel::buildCriteria() const {
    SearchCriteria criteria;
    criteria.nameEnabled = nameEnabled_;
    criteria.namePattern = namePattern_;
    criteria.nameMode = SearchOptionTables::nameModeAt(nameModeIndex_);
    criteria.type = SearchOptionTables::typeAt(typeIndex_);
    criteria.extensionEnabled = extensionEnabled_;
    criteria.extensionPattern = extensionPattern_;
    criteria.extensionMode = SearchOptionTables::extensionModeAt(extensionModeIndex_);
    criteria.sizeEnabled = sizeEnabled_;
    criteria.sizeOperator = SearchOptionTables::operatorAt(sizeOperatorIndex_);
    criteria.sizeValue = 0;
    // An empty field or NaN leaves 0. NaN is tested apart because clamp would let it through, and
    // the clamp comes before the cast because converting a double beyond the integer's range is
    // undefined. So 1.9 becomes 1, -5 becomes 0 and 3000000000 becomes 2147483647; the limit
    // applies to the number before its unit.
    if (sizeValue_ && !std::isnan(*sizeValue_))
        criteria.sizeValue = qint64(std::trunc(std::clamp(*sizeValue_, 0.0, 2147483647.0)));
    criteria.sizeUnit = SearchOptionTables::sizeUnitAt(sizeUnitIndex_);
    criteria.modifiedEnabled = modifiedEnabled_;
    criteria.modifiedOperator = SearchOptionTables::operatorAt(modifiedOperatorIndex_);
    criteria.modified = modifiedDateTime();
    criteria.hidden = SearchOptionTables::hiddenAt(hiddenIndex_);
    criteria.ownerEnabled = ownerEnabled_;
    criteria.ownerPattern = ownerPattern_;
    criteria.groupEnabled = groupEnabled_;
    criteria.groupPattern = groupPattern_;
    criteria.permissionsEnabled = permissionsEnabled_;
    criteria.permissionsPattern = permissionsPattern_;
    criteria.caseSensitive = caseSensitive_;
    criteria.recursive = recursive_;
    criteria.contentEnabled = contentEnabled_;
    criteria.contentMode = SearchOptionTables::contentModeAt(contentModeIndex_);
    criteria.contentPattern = contentPattern_;
    criteria.useQbignore = useQbignore();
    return criteria;
}

void SearchViewModel::resetForNewRoot() {
    rows_->clear();
}

void SearchViewModel::startSearch() {
    if (!canStart())
        return;
    rows_->clear();
    const auto matcher = std::make_shared<const SearchMatcher>(buildCriteria());
    // Taken into locals so that the work below captures no pointer to this object: it runs on a
    // pool thread and may still be running when the window is gone.
    const FileSystemPtr fileSystem = this->fileSystem();
    const QString root = rootPath();
    const bool useIgnore = useQbignore();
    // The walk lists only what the criteria test. On the local disk it then leaves out
    // size and time unless a criterion asks for them, and the rows read them when
    // shown: a status call per find would cost more than the walk. Other file systems
    // list in full.
    const EntryDetail detail = matcher->neededDetail();
    const bool factsListed = SearchWalker::listsSizesAndTimes(*fileSystem, detail);
    // Must come before makeBatch, which ties the new batch to the root set here. With the facts
    // listed the list gets no file system to ask, since each row already carries its size and
    // time.
    rows_->setRoot(root, fileSystem->separator(), factsListed ? nullptr : fileSystem);
    SearchRun::Work work = [fileSystem, root, matcher, useIgnore](const SearchRun::Push& push,
                                                                  const CancellationToken& token) {
        // An empty test skips nothing. The rules are loaded inside the work because that reads
        // from the file system, which could block the UI thread.
        SearchWalker::SkipTest skip;
        if (useIgnore && !root.isEmpty())
            skip = SearchRun::ignoreSkip(fileSystem, root, token);
        SearchScan::run(fileSystem, root, *matcher, skip, push, token);
    };
    // The worker puts each find into the list's compact form itself: the UI thread only
    // takes over finished blocks, so it keeps up with the walk however fast that lists.
    beginRun<SearchResultBatch>(
        std::move(work), rows_->makeBatch(factsListed),
        [](SearchResultBatch& batch, const SearchHit& hit) { batch.add(hit); },
        [this](SearchResultBatch batch) {
            // Counted before the move, since the batch must not be read once append has taken it.
            const int added = batch.count();
            rows_->append(std::move(batch));
            countFound(added);
        });
    // While the worker starts on its first folder, this thread faults in the memory its
    // first rows go to.
    SearchResultSlabs::faultInAhead();
}

void SearchViewModel::applySort() {
    const std::optional<int> index = columns_->sortIndex();
    // With no sort column the list returns to the order found; index 3, for example, becomes
    // SortColumn::Size.
    rows_->sortBy(index ? std::optional(SearchResultListModel::SortColumn(*index)) : std::nullopt,
                  columns_->sortDescending());
}

void SearchViewModel::removeSelectedRows() {
    // Once the selected rows are gone the selected count is zero, so updateActionState switches
    // the remove action off.
    rows_->removeSelected();
    showListCount(rows_->count());
    updateActionState();
}

void SearchViewModel::activateRow(const SearchResultRowViewModel& row) {
    activate(row.result.directoryPath, row.result.entry.name);
}

void SearchViewModel::retranslate() {
    // Saved first because rebuildLabels announces new label lists, and a view that refills a
    // choice box on that signal may write a changed index back through the setters. With
    // typeIndex_ at 2, a refill that writes 0 is undone below. The order here must match the
    // numbered assignments that follow.
    const std::array<int, 8> indices{nameModeIndex_,     typeIndex_,       extensionModeIndex_,
                                     sizeOperatorIndex_, sizeUnitIndex_,   modifiedOperatorIndex_,
                                     hiddenIndex_,       contentModeIndex_};
    rebuildLabels();
    nameModeIndex_ = indices[0];
    typeIndex_ = indices[1];
    extensionModeIndex_ = indices[2];
    sizeOperatorIndex_ = indices[3];
    sizeUnitIndex_ = indices[4];
    modifiedOperatorIndex_ = indices[5];
    hiddenIndex_ = indices[6];
    contentModeIndex_ = indices[7];
    // Sent even when an index has kept its value: the members were assigned without their setters,
    // and a refilled box may show another choice than the one stored.
    for (const char* name : {"NameModeIndex", "TypeIndex", "ExtensionModeIndex", "SizeOperatorIndex",
                             "SizeUnitIndex", "ModifiedOperatorIndex", "HiddenIndex", "ContentModeIndex"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
    Q_EMIT propertyChanged(QStringLiteral("SearchButtonText"));
    rows_->retranslate();
}

void SearchViewModel::updateActionState() {
    // Removal needs a selected row and no search in progress, so rows are not taken out through
    // this action while batches are still being appended.
    setRemoveEnabled(rows_->count() > 0 && rows_->selectedCount() > 0 && !isSearching());
    updateSearchEnabled();
}

} // namespace qb
