#pragma once

#include "core/CancellationToken.h"
#include "core/burning/DiscBurnException.h"
#include "core/burning/DiscCapacity.h"
#include "core/burning/DiscImageEstimate.h"
#include "core/burning/DiscMedia.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class IDiscBurner;

// The Burn to Disc dialog while it is open: finds the burners, inspects the disc in
// the chosen one (the newest inspection wins; late answers are dropped), estimates the
// image of the entries on a worker task, and says in sentences what is in the drive,
// how much data there is and whether it fits. Burn is allowed only when the data fits
// on a writable disc. It burns nothing; the caller reads its state after Burn.
class BurnDiscViewModel final : public QObject {
    Q_OBJECT

public:
    // Null burner or file system: argument errors naming "burner" and "fileSystem"; a
    // null default label names "defaultLabel".
    BurnDiscViewModel(std::shared_ptr<IDiscBurner> burner, FileSystemPtr fileSystem, QList<FileEntry> entries,
                      const QString& defaultLabel, bool verify, QObject* parent = nullptr);
    ~BurnDiscViewModel() override;

    const QStringList& driveNames() const { return driveNames_; }
    int selectedDriveIndex() const { return selectedDriveIndex_; }
    void setSelectedDriveIndex(int value);
    const QString& label() const { return label_; }
    void setLabel(const QString& value);
    bool verify() const { return verify_; }
    void setVerify(bool value);
    bool eject() const { return eject_; }
    void setEject(bool value);
    const QString& mediaText() const { return mediaText_; }
    const QString& dataText() const { return dataText_; }
    const QString& verdictText() const { return verdictText_; }
    bool canBurn() const { return canBurn_; }
    const QStringList& speedNames() const { return speedNames_; }
    int selectedSpeedIndex() const { return selectedSpeedIndex_; }
    void setSelectedSpeedIndex(int value);
    bool hasSpeeds() const { return hasSpeeds_; }
    const QString& spareText() const { return spareText_; }
    bool isChecking() const { return isChecking_; }

    bool spareAreas() const { return spareAreas_; }
    void setSpareAreas(bool value) { spareAreas_ = value; }
    const QList<DiscDrive>& drives() const { return drives_; }
    std::optional<DiscDrive> selectedDrive() const;
    const std::optional<DiscMedia>& media() const { return media_; }
    const std::optional<DiscImageEstimate>& estimate() const { return estimate_; }
    const std::optional<DiscBurnException>& error() const { return error_; }
    const std::optional<DiscCapacityCheck>& lastCheck() const { return lastCheck_; }
    std::optional<DiscSpeed> selectedSpeed() const;
    QStringList sourcePaths() const;
    QString sanitizedLabel() const;

    // Lists the drives (with the first inspection) and estimates the data at once.
    Task<void> initializeAsync();
    // Inspects the selected drive again ("Check Again").
    Task<void> refreshMediaAsync();
    void retranslate();
    // Stops listing, inspections and the estimate quietly; called when the dialog closes.
    void cancelChecks();

    static QString describeMedia(const DiscMedia& media);
    static QString describeData(const DiscImageEstimate& estimate);
    static QString describeVerdict(const DiscCapacityCheck& check);
    static QString describeSpare(const DiscMedia& media, bool spareAreas);
    static QString describeSpeed(const DiscSpeed& speed);

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);

private:
    Task<void> listDrivesAsync();
    Task<void> estimateAsync();
    Task<void> inspectAsync();
    void startInspection();
    void recompute();
    void updateSpeeds();
    void setText(QString& field, const QString& value, const char* name);
    void setFlag(bool& field, bool value, const char* name);
    void setChecking(bool value) { setFlag(isChecking_, value, "isChecking"); }

    std::shared_ptr<IDiscBurner> burner_;
    FileSystemPtr fileSystem_;
    QList<FileEntry> entries_;
    QStringList driveNames_;
    int selectedDriveIndex_ = -1;
    QString label_;
    bool verify_ = false;
    bool eject_ = true;
    QString mediaText_;
    QString dataText_;
    QString verdictText_;
    bool canBurn_ = false;
    QStringList speedNames_;
    int selectedSpeedIndex_ = 0;
    bool hasSpeeds_ = false;
    QString spareText_;
    bool isChecking_ = false;
    bool spareAreas_ = false;
    QList<DiscDrive> drives_;
    std::optional<DiscBurnException> error_;
    std::optional<DiscMedia> media_;
    std::optional<DiscImageEstimate> estimate_;
    std::optional<DiscCapacityCheck> lastCheck_;
    QList<DiscSpeed> speeds_;
    std::atomic<int> inspections_{0};
    std::unique_ptr<CancellationSource> cancellation_;
    CancellationToken token_;
};

} // namespace qb
