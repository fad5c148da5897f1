#pragma once

#include "app/viewmodels/DriveButtonViewModel.h"
#include "app/viewmodels/IDriveSource.h"
#include "core/drives/DriveEntry.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace qb {

class IDelayHandle;
class IDelayScheduler;

// A paired computer as the drive bar shows it: its key and display name.
struct DriveBarPeer {
    QString key;
    QString name;

    bool operator==(const DriveBarPeer&) const = default;
};

// The drive bar's buttons: the drives of the last scan followed by the paired
// computers. It rescans every 5 s while the window is in front and no blocking window
// is open, at most one scan at a time, and replaces the buttons only when a path,
// label, name or whether the drive answers changed (free space alone does not count).
// A scan waits for no mount longer than DriveList::checkBound, so a hung one never
// holds the later scans back. Stopping is final for
// results: a stopped bar applies no scan and no peer list. UI thread only.
class DriveBarViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<qb::DriveButtonViewModel*> drives READ drives NOTIFY drivesChanged)

public:
    static constexpr std::chrono::milliseconds refreshPeriod{5000};

    // source and scheduler are required (ArgumentNullException "source", "scheduler").
    DriveBarViewModel(std::shared_ptr<IDriveSource> source, std::shared_ptr<IDelayScheduler> scheduler,
                      QObject* parent = nullptr);
    ~DriveBarViewModel() override;

    const QList<DriveButtonViewModel*>& drives() const { return drives_; }
    // Defaults: always active, never blocked.
    void setIsWindowActive(std::function<bool()> condition);
    void setHasBlockingWindow(std::function<bool()> condition);

    void start();
    void stop();
    void dispose() { stop(); }
    void refresh(bool force);
    void setPeerDrives(const QList<DriveBarPeer>& peers);
    void retranslate();
    bool isScanning() const { return scanning_; }

    static QString signatureOf(const QList<DriveEntry>& drives);

Q_SIGNALS:
    void drivesChanged();

private:
    Task<void> scanAsync();
    void setDrives(QList<DriveButtonViewModel*> drives);

    std::shared_ptr<IDriveSource> source_;
    std::shared_ptr<IDelayScheduler> scheduler_;
    QList<DriveButtonViewModel*> drives_;
    std::function<bool()> isWindowActive_;
    std::function<bool()> hasBlockingWindow_;
    std::shared_ptr<IDelayHandle> periodic_;
    std::optional<QString> scanSignature_;
    QList<DriveButtonViewModel*> diskButtons_;
    QList<DriveButtonViewModel*> peerButtons_;
    QString peerSignature_;
    bool scanning_ = false;
    bool stopped_ = false;
};

} // namespace qb
