/*
 * Declares the state behind the format options dialog, where indexes select from lists and
 * toRequest turns them into a request. The setters announce a change only when the value differs,
 * and retranslate rebuilds the texts while the selections stay.
 */
#pragma once

#include "core/volumes/VolumeFormatInfo.h"

#include <QObject>
#include <QStringList>
#include <optional>

namespace qb {

// The choices of the format options dialog for one inspected volume: file system, label
// and allocation unit, turned into a request. Every change is announced through
// propertyChanged with the property's name.
class VolumeFormatViewModel final : public QObject {
    Q_OBJECT

public:
    explicit VolumeFormatViewModel(VolumeFormatInfo volume, QObject* parent = nullptr);

    const VolumeFormatInfo& volume() const { return volume_; }
    const QString& targetText() const { return targetText_; }
    const QString& warningText() const { return warningText_; }
    const QStringList& fileSystemNames() const { return fileSystemNames_; }
    int selectedFileSystemIndex() const { return selectedFileSystemIndex_; }
    void setSelectedFileSystemIndex(int index);
    const QStringList& allocationUnitNames() const { return allocationUnitNames_; }
    int selectedAllocationUnitIndex() const { return selectedAllocationUnitIndex_; }
    // Takes the index unchecked; toRequest treats one outside the size list as automatic.
    void setSelectedAllocationUnitIndex(int index);
    const QString& label() const { return label_; }
    void setLabel(const QString& label);
    bool canFormat() const;
    // The automatic entry doesn't count, so this is false when the file system offers no usable
    // size.
    bool hasAllocationUnitOptions() const { return !allocationUnitSizes_.isEmpty(); }

    // Empty while canFormat is false. The label is trimmed here, not in setLabel.
    std::optional<VolumeFormatRequest> toRequest() const;
    void retranslate();

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);

private:
    void rebuildAllocationUnits();
    void rebuildAllocationUnitNames();

    VolumeFormatInfo volume_;
    // One shorter than allocationUnitNames_, whose first entry is the automatic choice.
    QList<int> allocationUnitSizes_;
    QString targetText_;
    QString warningText_;
    QStringList fileSystemNames_;
    int selectedFileSystemIndex_ = 0;
    QStringList allocationUnitNames_;
    int selectedAllocationUnitIndex_ = 0;
    QString label_;
};

} // namespace qb
