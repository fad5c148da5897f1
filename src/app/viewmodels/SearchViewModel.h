#pragma once

#include "app/viewmodels/SearchListViewModel.h"
#include "app/viewmodels/SearchResultListModel.h"
#include "app/viewmodels/SearchResultRowViewModel.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "core/filesystems/IFileSystem.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTime>
#include "app/viewmodels/Task.h"

#include <optional>

namespace qb {

// Declared, not included: its SizeUnit would clash with the panels' column units
// wherever both are in view.
struct SearchCriteria;

// The model behind the file-search window: every criterion of the form with its
// default, the seven option lists and the tables that turn a list index into a
// criterion value (an index outside a table gives its first value), one search at a
// time over the panel's directory, and the result list. The walk and the matcher run
// on a worker thread (SearchRun); results arrive in batches and the status is set at
// the start, at every tenth match and at the end. The form never fails: every input is
// coerced (empty size 0, bad time midnight, no date today). Every property change is
// announced through propertyChanged with the property's name. UI thread only.
class SearchViewModel final : public SearchListViewModel {
    Q_OBJECT

public:
    explicit SearchViewModel(const QDateTime& creationTime = QDateTime::currentDateTime(),
                             QObject* parent = nullptr);
    ~SearchViewModel() override;

    // --- Criteria -------------------------------------------------------------------
    bool nameEnabled() const { return nameEnabled_; }
    void setNameEnabled(bool value);
    int nameModeIndex() const { return nameModeIndex_; }
    void setNameModeIndex(int value);
    const QString& namePattern() const { return namePattern_; }
    void setNamePattern(const QString& value);
    int typeIndex() const { return typeIndex_; }
    void setTypeIndex(int value);
    bool extensionEnabled() const { return extensionEnabled_; }
    void setExtensionEnabled(bool value);
    int extensionModeIndex() const { return extensionModeIndex_; }
    void setExtensionModeIndex(int value);
    const QString& extensionPattern() const { return extensionPattern_; }
    void setExtensionPattern(const QString& value);
    bool sizeEnabled() const { return sizeEnabled_; }
    void setSizeEnabled(bool value);
    int sizeOperatorIndex() const { return sizeOperatorIndex_; }
    void setSizeOperatorIndex(int value);
    const std::optional<double>& sizeValue() const { return sizeValue_; }
    void setSizeValue(const std::optional<double>& value);
    int sizeUnitIndex() const { return sizeUnitIndex_; }
    void setSizeUnitIndex(int value);
    bool modifiedEnabled() const { return modifiedEnabled_; }
    void setModifiedEnabled(bool value);
    int modifiedOperatorIndex() const { return modifiedOperatorIndex_; }
    void setModifiedOperatorIndex(int value);
    const std::optional<QDate>& modifiedDate() const { return modifiedDate_; }
    void setModifiedDate(const std::optional<QDate>& value);
    const QString& modifiedTimeText() const { return modifiedTimeText_; }
    void setModifiedTimeText(const QString& value);
    int hiddenIndex() const { return hiddenIndex_; }
    void setHiddenIndex(int value);
    bool ownerEnabled() const { return ownerEnabled_; }
    void setOwnerEnabled(bool value);
    const QString& ownerPattern() const { return ownerPattern_; }
    void setOwnerPattern(const QString& value);
    bool groupEnabled() const { return groupEnabled_; }
    void setGroupEnabled(bool value);
    const QString& groupPattern() const { return groupPattern_; }
    void setGroupPattern(const QString& value);
    bool permissionsEnabled() const { return permissionsEnabled_; }
    void setPermissionsEnabled(bool value);
    const QString& permissionsPattern() const { return permissionsPattern_; }
    void setPermissionsPattern(const QString& value);
    bool caseSensitive() const { return caseSensitive_; }
    void setCaseSensitive(bool value);
    bool recursive() const { return recursive_; }
    void setRecursive(bool value);
    bool contentEnabled() const { return contentEnabled_; }
    void setContentEnabled(bool value);
    int contentModeIndex() const { return contentModeIndex_; }
    void setContentModeIndex(int value);
    const QString& contentPattern() const { return contentPattern_; }
    void setContentPattern(const QString& value);

    // --- Option lists -----------------------------------------------------------------
    const QStringList& nameModeLabels() const { return nameModeLabels_; }
    const QStringList& extensionModeLabels() const { return extensionModeLabels_; }
    const QStringList& contentModeLabels() const { return contentModeLabels_; }
    const QStringList& typeLabels() const { return typeLabels_; }
    const QStringList& operatorLabels() const { return operatorLabels_; }
    const QStringList& sizeUnitLabels() const { return sizeUnitLabels_; }
    const QStringList& hiddenLabels() const { return hiddenLabels_; }

    // --- Run and list -------------------------------------------------------------------
    SearchResultListModel* rows() const { return rows_; }
    // The five columns of the result table (name, path, type, size, modified): a header
    // click sorts the rows by one of them (ascending, descending, back to the order
    // found), again when a run has ended.
    TableColumnsViewModel* columns() const { return columns_; }
    QList<SearchResultRowViewModel> selectedRows() const;
    void setRowSelected(int index, bool selected);
    QDateTime modifiedDateTime() const;

    SearchCriteria buildCriteria() const;
    // "h:m:s" with one or two digits each; anything else, or a day or more, is midnight.
    static QTime parseTime(const QString& text);

    void removeSelectedRows();
    void activateRow(const SearchResultRowViewModel& row);
    void retranslate();

protected:
    void resetForNewRoot() override;
    void startSearch() override;
    void updateActionState() override;

private:
    void rebuildLabels();

    bool nameEnabled_ = true;
    int nameModeIndex_ = 0;
    QString namePattern_ = QStringLiteral("*");
    int typeIndex_ = 0;
    bool extensionEnabled_ = false;
    int extensionModeIndex_ = 0;
    QString extensionPattern_;
    bool sizeEnabled_ = false;
    int sizeOperatorIndex_ = 0;
    std::optional<double> sizeValue_ = 0.0;
    int sizeUnitIndex_ = 0;
    bool modifiedEnabled_ = false;
    int modifiedOperatorIndex_ = 0;
    std::optional<QDate> modifiedDate_;
    QString modifiedTimeText_;
    int hiddenIndex_ = 0;
    bool ownerEnabled_ = false;
    QString ownerPattern_;
    bool groupEnabled_ = false;
    QString groupPattern_;
    bool permissionsEnabled_ = false;
    QString permissionsPattern_;
    bool caseSensitive_ = false;
    bool recursive_ = true;
    bool contentEnabled_ = false;
    int contentModeIndex_ = 0;
    QString contentPattern_;

    QStringList nameModeLabels_;
    QStringList extensionModeLabels_;
    QStringList contentModeLabels_;
    QStringList typeLabels_;
    QStringList operatorLabels_;
    QStringList sizeUnitLabels_;
    QStringList hiddenLabels_;

    SearchResultListModel* rows_ = nullptr;
    TableColumnsViewModel* columns_ = nullptr;

    void applySort();
};

} // namespace qb
