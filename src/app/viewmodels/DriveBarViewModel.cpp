/*
 * Keeps the drive bar's button list in step with two independent inputs, drive scans and the list
 * of paired computers. Each input is reduced to a signature text, and its buttons are rebuilt only
 * when that text differs from the last one applied. A timer and forced calls both enter through
 * refresh, which starts the scan coroutine; setPeerDrives brings in the computers. Both ends meet
 * in setDrives, which publishes the joined list and then retires the buttons no longer in it.
 */
#include "app/viewmodels/DriveBarViewModel.h"

#include "app/viewmodels/OwnedCallback.h"

#include "core/Exception.h"
#include "core/scheduling/IDelayScheduler.h"

#include <QPointer>
#include <QSet>

namespace qb {

DriveBarViewModel::DriveBarViewModel(std::shared_ptr<IDriveSource> source,
                                     std::shared_ptr<IDelayScheduler> scheduler, QObject* parent)
    : QObject(parent), isWindowActive_([] { return true; }), hasBlockingWindow_([] { return false; }) {
    if (!source)
        throw ArgumentNullException(QStringLiteral("source"));
    if (!scheduler)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    source_ = std::move(source);
    scheduler_ = std::move(scheduler);
}

DriveBarViewModel::~DriveBarViewModel() {
    stop();
}

void DriveBarViewModel::setIsWindowActive(std::function<bool()> condition) {
    isWindowActive_ = condition ? std::move(condition) : [] { return true; };
}

void DriveBarViewModel::setHasBlockingWindow(std::function<bool()> condition) {
    hasBlockingWindow_ = condition ? std::move(condition) : [] { return false; };
}

void DriveBarViewModel::start() {
    // Starting again replaces the timer, so two never run side by side.
    if (periodic_)
        periodic_->dispose();
    // The timer may fire after the bar has gone.
    periodic_ = scheduler_->schedulePeriodic(refreshPeriod, whileAlive(this, [this] { refresh(false); }));
    refresh(true);
}

void DriveBarViewModel::stop() {
    stopped_ = true;
    if (periodic_) {
        periodic_->dispose();
        periodic_.reset();
    }
}

void DriveBarViewModel::refresh(bool force) {
    if (force) {
        // Forgetting the signature makes the next applied scan rebuild the buttons even if nothing
        // changed. This also holds for a scan already under way, whose result is compared only
        // after it returns.
        scanSignature_.reset();
    } else if (stopped_ || !isWindowActive_() || hasBlockingWindow_()) {
        return;
    }
    if (scanning_)
        return;
    scanning_ = true;
    scanAsync();
}

Task<void> DriveBarViewModel::scanAsync() {
    // The local copy keeps the source alive while the coroutine is suspended.
    const std::shared_ptr<IDriveSource> source = source_;
    std::optional<QList<DriveEntry>> drives;
    try {
        auto scan = source->scanAsync();
        drives = co_await std::move(scan);
    } catch (...) {
        // While tasks are being stopped the exception passes on before any member is touched. Any
        // other failure counts as no result: the buttons and signature stay, and a later refresh
        // may scan again.
        if (TaskScope::isStopping())
            throw;
        drives.reset();
    }
    scanning_ = false;
    if (!drives || stopped_ || hasBlockingWindow_())
        co_return;
    const QString signature = signatureOf(*drives);
    if (scanSignature_ && *scanSignature_ == signature)
        co_return;
    scanSignature_ = signature;
    QList<DriveButtonViewModel*> buttons;
    for (const DriveEntry& drive : std::as_const(*drives))
        buttons.append(new DriveButtonViewModel(drive, std::nullopt, this));
    diskButtons_ = buttons;
    setDrives(diskButtons_ + peerButtons_);
}

void DriveBarViewModel::setPeerDrives(const QList<DriveBarPeer>& peers) {
    QStringList parts;
    for (const DriveBarPeer& peer : peers)
        parts.append(peer.key + QLatin1Char(':') + peer.name);
    const QString signature = parts.join(QLatin1Char('\n'));
    // An empty list matches the initial empty signature and does nothing; after computers were
    // shown, it removes them.
    if (stopped_ || signature == peerSignature_)
        return;
    peerSignature_ = signature;
    QList<DriveButtonViewModel*> buttons;
    for (const DriveBarPeer& peer : peers) {
        DriveEntry drive;
        drive.path = QStringLiteral("lan:") + peer.key;
        drive.label = peer.name;
        drive.name = peer.name;
        buttons.append(new DriveButtonViewModel(drive, peer.key, this));
    }
    peerButtons_ = buttons;
    setDrives(diskButtons_ + peerButtons_);
}

void DriveBarViewModel::setDrives(QList<DriveButtonViewModel*> drives) {
    if (drives == drives_)
        return;
    // A disk change reuses the peer buttons and a peer change the disk buttons, so both lists
    // share pointers. Only buttons missing from the new list may be deleted.
    const QSet<DriveButtonViewModel*> kept(drives.cbegin(), drives.cend());
    const QList<DriveButtonViewModel*> old = drives_;
    drives_ = std::move(drives);
    Q_EMIT drivesChanged();
    // The bar's view has let go of the old buttons once it heard of the new list.
    for (DriveButtonViewModel* button : old) {
        if (!kept.contains(button))
            button->deleteLater();
    }
}

void DriveBarViewModel::retranslate() {
    for (DriveButtonViewModel* button : std::as_const(drives_))
        button->setTooltip(DriveButtonViewModel::buildTooltip(button->drive(), button->isPairedComputer()));
}

// The order of the drives counts too: the same drives listed differently give another text and so
// new buttons.
QString DriveBarViewModel::signatureOf(const QList<DriveEntry>& drives) {
    QString signature;
    for (const DriveEntry& drive : drives) {
        signature += drive.path + QLatin1Char('?') + drive.label + QLatin1Char('?') + drive.name;
        // A mount that stops or starts answering replaces the buttons.
        if (!drive.isAvailable)
            signature += QLatin1String("?unavailable");
        signature += QLatin1Char('\n');
    }
    return signature;
}

} // namespace qb
