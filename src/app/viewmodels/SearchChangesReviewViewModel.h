#pragma once

#include "app/viewmodels/RowListModel.h"
#include "core/search/SearchChangeItem.h"

#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QPointer>

#include <memory>

namespace qb {

class FileMinifierCatalog;
class SearchChangesReviewColumnsViewModel;

// One planned copy in the review: whether it is copied, what happens at the
// destination, and whether the file is minified on the way.
struct SearchChangesReviewRowViewModel {
    SearchChangeCopyPlanItem planItem;
    int index = 0;
    bool isMinifiable = false;
    bool willMinify = false;
    bool isChecked = true;
    QString actionText;
    bool isSelected = false;

    SearchChangesReviewRowViewModel() = default;
    SearchChangesReviewRowViewModel(SearchChangeCopyPlanItem item, int position, bool minifiable);

    const QString& relativePath() const { return planItem.change.relativePath; }
    const QString& sourcePath() const { return planItem.change.entry.path; }
    const QString& destinationPath() const { return planItem.destinationPath; }
    const QString& displayText() const { return planItem.change.relativePath; }
    void rebuildActionText();
    bool operator==(const SearchChangesReviewRowViewModel&) const = default;
};

using SearchChangesReviewListModel = RowListModel<SearchChangesReviewRowViewModel>;

// The copy plan of found changes as the user reviews it: every item checked at first,
// Confirm while at least one is checked, the minify option that marks the files a
// minifier handles, and the rows in the review column set's order (the copy order).
// UI thread only.
class SearchChangesReviewViewModel final : public QObject {
    Q_OBJECT

public:
    // A null column set is an argument error naming "columns". No catalog: the
    // process-wide one.
    SearchChangesReviewViewModel(const QList<SearchChangeCopyPlanItem>& planItems,
                                 SearchChangesReviewColumnsViewModel* columns,
                                 std::shared_ptr<const FileMinifierCatalog> minifiers = {},
                                 QObject* parent = nullptr);
    ~SearchChangesReviewViewModel() override;

    SearchChangesReviewListModel* rows() const { return rows_; }
    SearchChangesReviewColumnsViewModel* columns() const;
    const QString& summary() const { return summary_; }
    bool minifyFiles() const { return minifyFiles_; }
    void setMinifyFiles(bool value);
    const QString& minifyFilesTip() const { return minifyFilesTip_; }
    bool confirmEnabled() const { return confirmEnabled_; }
    bool accepted() const { return accepted_; }
    QList<SearchChangeCopyPlanItem> selectedPlanItems() const;
    int checkedCount() const;

    void setRowChecked(int index, bool checked);
    bool accept();
    void detach();
    void retranslate();

Q_SIGNALS:
    void propertyChanged(const QString& name);

private:
    void updateSummary();
    void applySortOrder();
    bool less(const SearchChangesReviewRowViewModel& a, const SearchChangesReviewRowViewModel& b) const;

    SearchChangesReviewListModel* rows_ = nullptr;
    QPointer<SearchChangesReviewColumnsViewModel> columns_;
    std::shared_ptr<const FileMinifierCatalog> minifiers_;
    QMetaObject::Connection sortConnection_;
    QString summary_;
    bool minifyFiles_ = false;
    QString minifyFilesTip_;
    bool confirmEnabled_ = false;
    bool accepted_ = false;
};

} // namespace qb

Q_DECLARE_METATYPE(qb::SearchChangesReviewRowViewModel)
