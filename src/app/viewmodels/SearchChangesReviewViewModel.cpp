/*
 * Lets the user check, sort and confirm the items of a copy plan. The constructor builds one row
 * per item, computes the summary, sorts, and then follows the column set's sort changes. Each
 * effective check change passes through updateSummary(), which also decides whether accept() can
 * succeed. The minify option and a language change rewrite the rows' action texts, and
 * selectedPlanItems() finally reads the checked rows in their displayed order.
 */
#include "app/viewmodels/SearchChangesReviewViewModel.h"

#include "app/viewmodels/SearchChangesViewModel.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/minification/FileMinifierCatalog.h"

namespace qb {

SearchChangesReviewRowViewModel::SearchChangesReviewRowViewModel(SearchChangeCopyPlanItem item, int position,
                                                                 bool minifiable)
    : planItem(std::move(item)), index(position), isMinifiable(minifiable) {
    rebuildActionText();
}

void SearchChangesReviewRowViewModel::rebuildActionText() {
    QString action;
    // The order of the tests matters: a folder at the destination has to show as a conflict even
    // when destinationExists is set too, and the parent matters only when nothing is there yet.
    if (planItem.destinationIsDirectory)
        action = Loc::tr(QStringLiteral("dialog.search_changes.review.action_folder_conflict"));
    else if (planItem.destinationExists)
        action = Loc::tr(QStringLiteral("dialog.search_changes.review.action_overwrite"));
    else if (planItem.destinationParentExists)
        action = Loc::tr(QStringLiteral("dialog.search_changes.review.action_create"));
    else
        action = Loc::tr(QStringLiteral("dialog.search_changes.review.action_create_with_dirs"));
    // The action chosen above becomes an argument of the minified text, so the row still tells
    // whether it overwrites or creates.
    if (willMinify)
        action = Loc::tr(QStringLiteral("dialog.search_changes.review.action_minified"),
                         {{QStringLiteral("action"), action}});
    actionText = action;
}

SearchChangesReviewViewModel::SearchChangesReviewViewModel(
    const QList<SearchChangeCopyPlanItem>& planItems, SearchChangesReviewColumnsViewModel* columns,
    std::shared_ptr<const FileMinifierCatalog> minifiers, QObject* parent)
    : QObject(parent), columns_(columns),
      minifiers_(minifiers ? std::move(minifiers) : FileMinifierCatalog::defaultCatalog()) {
    // The initialiser list only stores the pointer, which may be null; the connect below needs a
    // real sender.
    if (!columns)
        throw ArgumentNullException(QStringLiteral("columns"));
    minifyFilesTip_ = Loc::tr(QStringLiteral("dialog.search_changes.review.minify_tip"),
                              {{QStringLiteral("types"), minifiers_->namesText()}});
    rows_ = new SearchChangesReviewListModel(this);
    QList<SearchChangesReviewRowViewModel> built;
    built.reserve(planItems.size());
    for (int i = 0; i < planItems.size(); ++i) {
        // Looked up by file name once per row; setMinifyFiles() later relies on the stored answer.
        const bool minifiable = minifiers_->find(planItems.at(i).change.entry.name) != nullptr;
        built.append(SearchChangesReviewRowViewModel(planItems.at(i), i, minifiable));
    }
    rows_->append(std::move(built));
    // confirmEnabled_ starts false, so this call turns it on for a plan with items and leaves it
    // off for an empty one.
    updateSummary();
    // The signal reports later changes only, so a sort that is already set has to be applied here.
    applySortOrder();
    sortConnection_ = connect(columns, &TableColumnsViewModel::sortChanged, this,
                              &SearchChangesReviewViewModel::applySortOrder);
}

// Null once the column set has been destroyed, because the guarded pointer clears itself.
SearchChangesReviewColumnsViewModel* SearchChangesReviewViewModel::columns() const {
    return columns_;
}

SearchChangesReviewViewModel::~SearchChangesReviewViewModel() {
    detach();
}

int SearchChangesReviewViewModel::checkedCount() const {
    int checked = 0;
    for (const SearchChangesReviewRowViewModel& row : rows_->rows())
        checked += row.isChecked ? 1 : 0;
    return checked;
}

// The result follows the current row order, so the sort chosen in the review decides the order of
// the returned items.
QList<SearchChangeCopyPlanItem> SearchChangesReviewViewModel::selectedPlanItems() const {
    QList<SearchChangeCopyPlanItem> items;
    for (const SearchChangesReviewRowViewModel& row : rows_->rows())
        if (row.isChecked)
            items.append(row.planItem);
    return items;
}

void SearchChangesReviewViewModel::setMinifyFiles(bool value) {
    if (minifyFiles_ == value)
        return;
    minifyFiles_ = value;
    rows_->updateAll([value](SearchChangesReviewRowViewModel& row) {
        // A row without a matching minifier stays false, and its rebuilt text comes out the same.
        row.willMinify = value && row.isMinifiable;
        row.rebuildActionText();
    });
    Q_EMIT propertyChanged(QStringLiteral("MinifyFiles"));
}

void SearchChangesReviewViewModel::setRowChecked(int index, bool checked) {
    // The equality test comes last because at() needs an index already known to be in range.
    if (index < 0 || index >= rows_->count() || rows_->at(index).isChecked == checked)
        return;
    rows_->update(index, [checked](SearchChangesReviewRowViewModel& row) { row.isChecked = checked; });
    updateSummary();
}

bool SearchChangesReviewViewModel::accept() {
    if (!confirmEnabled_)
        return false;
    accepted_ = true;
    Q_EMIT propertyChanged(QStringLiteral("Accepted"));
    return true;
}

// Cuts just the sort link; the rows stay usable in their last order. A second call, such as the
// destructor's after an explicit one, finds nothing left to cut.
void SearchChangesReviewViewModel::detach() {
    QObject::disconnect(sortConnection_);
}

void SearchChangesReviewViewModel::retranslate() {
    updateSummary();
    minifyFilesTip_ = Loc::tr(QStringLiteral("dialog.search_changes.review.minify_tip"),
                              {{QStringLiteral("types"), minifiers_->namesText()}});
    Q_EMIT propertyChanged(QStringLiteral("MinifyFilesTip"));
    rows_->updateAll([](SearchChangesReviewRowViewModel& row) { row.rebuildActionText(); });
}

void SearchChangesReviewViewModel::updateSummary() {
    const int checked = checkedCount();
    const QString summary = Loc::tr(QStringLiteral("dialog.search_changes.review.summary"),
                                    {{QStringLiteral("count"), QString::number(checked)}});
    // Both properties are announced only on a real change: going from 3 checked rows to 2 leaves
    // ConfirmEnabled silent, going from 1 to 0 announces it.
    if (summary != summary_) {
        summary_ = summary;
        Q_EMIT propertyChanged(QStringLiteral("Summary"));
    }
    if (confirmEnabled_ != (checked > 0)) {
        confirmEnabled_ = checked > 0;
        Q_EMIT propertyChanged(QStringLiteral("ConfirmEnabled"));
    }
}

bool SearchChangesReviewViewModel::less(const SearchChangesReviewRowViewModel& a,
                                        const SearchChangesReviewRowViewModel& b) const {
    // A destroyed column set counts as no sort, which gives the plan order and keeps the later use
    // of columns_ away from a null pointer.
    const std::optional<int> column = columns_ ? columns_->sortIndex() : std::nullopt;
    if (!column)
        return a.index < b.index;
    int c = 0;
    switch (*column) {
    case 0:
        // Ascending order puts unchecked rows first.
        c = a.isChecked == b.isChecked ? 0 : (a.isChecked ? 1 : -1);
        break;
    case 1:
        c = SearchChangesViewModel::compareText(a.relativePath(), b.relativePath());
        break;
    case 2:
        c = SearchChangesViewModel::compareText(a.actionText, b.actionText);
        break;
    case 3:
        c = SearchChangesViewModel::compareText(a.sourcePath(), b.sourcePath());
        break;
    case 4:
        c = SearchChangesViewModel::compareText(a.destinationPath(), b.destinationPath());
        break;
    default:
        break;
    }
    // Reversed before the tie-breaks, so two rows with the same action keep their paths in
    // ascending order in both directions.
    if (columns_->sortDescending())
        c = -c;
    if (c != 0)
        return c < 0;
    c = SearchChangesViewModel::compareText(a.relativePath(), b.relativePath());
    if (c != 0)
        return c < 0;
    // The plan position differs for each row, so two different rows do not compare as equal.
    return a.index < b.index;
}

void SearchChangesReviewViewModel::applySortOrder() {
    if (rows_->count() < 2)
        return;
    rows_->sortStable([this](const SearchChangesReviewRowViewModel& a,
                             const SearchChangesReviewRowViewModel& b) { return less(a, b); });
}

} // namespace qb
