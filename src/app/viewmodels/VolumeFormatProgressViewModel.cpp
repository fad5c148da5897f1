/*
 * Turns stage lines, a cancel request and one outcome into texts and flags, announcing changes
 * through propertyChanged. The status text follows the work, while the result text is derived from
 * the stored outcome and can therefore be rebuilt in another language. The three public finish
 * methods pass through finish, which lets just the first outcome in.
 */
#include "app/viewmodels/VolumeFormatProgressViewModel.h"

#include "app/viewmodels/OwnedCallback.h"

#include "core/loc/Loc.h"

#include <QPointer>

namespace qb {

VolumeFormatProgressViewModel::VolumeFormatProgressViewModel(VolumeFormatInfo volume, QObject* parent)
    : QObject(parent), volume_(std::move(volume)), relay_(std::make_unique<UiThreadRelay>()) {
    statusText_ = Loc::tr(QStringLiteral("dialog.volume_format_progress.preparing"));
}

QString VolumeFormatProgressViewModel::title() const {
    return Loc::tr(QStringLiteral("dialog.volume_format_progress.title"),
                   {{QStringLiteral("name"), volume_.name}});
}

void VolumeFormatProgressViewModel::report(const QString& stage) {
    const QString trimmed = stage.trimmed();
    if (trimmed.isEmpty())
        return;
    // Posted from the formatting thread: the dialog may have gone before it lands.
    relay_->post(whileAlive(this, [this, trimmed] {
        // Checked on delivery rather than when posted: a stage queued before a cancel or finish
        // may land after it and would replace the newer text.
        if (isFinished() || cancelRequested_)
            return;
        lastStage_ = trimmed;
        setStatusText(trimmed);
    }));
}

void VolumeFormatProgressViewModel::requestCancel() {
    if (isFinished() || cancelRequested_)
        return;
    // The flag is set before the signals, so a listener that calls back in here is turned away.
    cancelRequested_ = true;
    cancelEnabled_ = false;
    Q_EMIT propertyChanged(QStringLiteral("CancelEnabled"));
    setStatusText(Loc::tr(QStringLiteral("dialog.volume_format_progress.cancelling")));
    Q_EMIT cancelRequested();
}

bool VolumeFormatProgressViewModel::finishSuccess() {
    if (!finish(Outcome::Success))
        return false;
    rebuildResultText();
    return true;
}

bool VolumeFormatProgressViewModel::finishFailure(const QString& error) {
    // Tested ahead of finish so that a late failure can't overwrite the error text of the one that
    // counted. The text is stored first because finish emits signals, and a listener that
    // retranslates would already build the result from it.
    if (outcome_ != Outcome::None)
        return false;
    errorText_ = error;
    finish(Outcome::Failure);
    hasError_ = true;
    Q_EMIT propertyChanged(QStringLiteral("HasError"));
    rebuildResultText();
    return true;
}

bool VolumeFormatProgressViewModel::finishCancelled() {
    if (!finish(Outcome::Cancelled))
        return false;
    rebuildResultText();
    return true;
}

// Picks the text by the same precedence as the live updates: result, cancelling, last stage,
// preparing. Stage lines are shown again as reported, since there is no key to translate them by.
void VolumeFormatProgressViewModel::retranslate() {
    Q_EMIT propertyChanged(QStringLiteral("Title"));
    if (isFinished()) {
        rebuildResultText();
    } else if (cancelRequested_) {
        setStatusText(Loc::tr(QStringLiteral("dialog.volume_format_progress.cancelling")));
    } else if (!lastStage_.isEmpty()) {
        setStatusText(lastStage_);
    } else {
        setStatusText(Loc::tr(QStringLiteral("dialog.volume_format_progress.preparing")));
    }
}

bool VolumeFormatProgressViewModel::finish(Outcome outcome) {
    if (outcome_ != Outcome::None)
        return false;
    // All three fields change before the first signal, so a listener never sees a half-finished
    // state here. The result text, and hasError_ after a failure, are set by the caller only after
    // these signals.
    outcome_ = outcome;
    cancelEnabled_ = false;
    isRunning_ = false;
    Q_EMIT propertyChanged(QStringLiteral("CancelEnabled"));
    Q_EMIT propertyChanged(QStringLiteral("IsRunning"));
    Q_EMIT propertyChanged(QStringLiteral("IsFinished"));
    Q_EMIT propertyChanged(QStringLiteral("Succeeded"));
    return true;
}

void VolumeFormatProgressViewModel::setStatusText(const QString& text) {
    if (text == statusText_)
        return;
    statusText_ = text;
    Q_EMIT propertyChanged(QStringLiteral("StatusText"));
}

void VolumeFormatProgressViewModel::setResultText(const QString& text) {
    if (text == resultText_)
        return;
    resultText_ = text;
    Q_EMIT propertyChanged(QStringLiteral("ResultText"));
}

void VolumeFormatProgressViewModel::rebuildResultText() {
    switch (outcome_) {
    case Outcome::Success:
        setResultText(Loc::tr(QStringLiteral("dialog.volume_format_progress.success"),
                              {{QStringLiteral("name"), volume_.name}}));
        break;
    case Outcome::Failure:
        setResultText(Loc::tr(QStringLiteral("dialog.volume_format_progress.failed"),
                              {{QStringLiteral("error"), errorText_}}));
        break;
    case Outcome::Cancelled:
        setResultText(Loc::tr(QStringLiteral("dialog.volume_format_progress.cancelled")));
        break;
    case Outcome::None:
        break;
    }
}

} // namespace qb
