#pragma once

#include "app/viewmodels/UiThreadRelay.h"
#include "core/volumes/VolumeFormatInfo.h"

#include <QObject>
#include <memory>

namespace qb {

// The texts and states of the format progress window: the stage lines the formatter
// reports (from any thread, applied on the UI thread), the user's cancel request, and the
// one result that counts: the first finish wins, later ones change nothing.
class VolumeFormatProgressViewModel final : public QObject {
    Q_OBJECT

public:
    explicit VolumeFormatProgressViewModel(VolumeFormatInfo volume, QObject* parent = nullptr);

    const VolumeFormatInfo& volume() const { return volume_; }
    QString title() const;
    const QString& statusText() const { return statusText_; }
    const QString& resultText() const { return resultText_; }
    bool isRunning() const { return isRunning_; }
    bool isFinished() const { return !isRunning_; }
    bool cancelEnabled() const { return cancelEnabled_; }
    bool hasError() const { return hasError_; }
    bool succeeded() const { return outcome_ == Outcome::Success; }
    bool isCancelRequested() const { return cancelRequested_; }

    // Any thread.
    void report(const QString& stage);
    void requestCancel();
    // False when an earlier finish already counted.
    bool finishSuccess();
    bool finishFailure(const QString& error);
    bool finishCancelled();
    void retranslate();

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);
    void cancelRequested();

private:
    enum class Outcome { None, Success, Failure, Cancelled };

    bool finish(Outcome outcome);
    void setStatusText(const QString& text);
    void setResultText(const QString& text);
    void rebuildResultText();

    VolumeFormatInfo volume_;
    std::unique_ptr<UiThreadRelay> relay_;
    QString lastStage_;
    QString errorText_;
    Outcome outcome_ = Outcome::None;
    bool cancelRequested_ = false;
    QString statusText_;
    QString resultText_;
    bool isRunning_ = true;
    bool cancelEnabled_ = true;
    bool hasError_ = false;
};

} // namespace qb
