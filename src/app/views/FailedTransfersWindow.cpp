/*
 * Builds the report dialog from the view model's texts, steers its keyboard by hand and runs the
 * save as a coroutine. Key presses on the watched widgets are caught by the event filter, and
 * those that reach the dialog itself by keyPressEvent; both go through handleKey, which decides by
 * the focused ring position. The Save button starts saveAsync, where the saving_ flag keeps a
 * second run out until the first one, with its error box, has ended. A language change refills the
 * labels in place from the same model.
 */
#include "app/views/FailedTransfersWindow.h"

#include "app/viewmodels/FailedTransfersViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/MessageWindow.h"
#include "app/views/StorageProviderFileSave.h"
#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCoroFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

// Positions in the list that ring() returns. Its order and length must match these numbers, or
// focusRing would focus another widget than the one handleKey worked out.
constexpr int ringSize = 3;
constexpr int closeIndex = 0;
constexpr int saveIndex = 1;
constexpr int reportIndex = 2;

} // namespace

FailedTransfersWindow::FailedTransfersWindow(QWidget* owner,
                                             std::shared_ptr<FailedTransfersViewModel> viewModel)
    : QDialog(owner), viewModel_(std::move(viewModel)) {
    setObjectName(QStringLiteral("FailedTransfersWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(640, 360);
    resize(640, 360);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("MessageLabel"));
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    layout->addWidget(message_);

    reportScroll_ = new QScrollArea(this);
    reportScroll_->setObjectName(QStringLiteral("ReportScroll"));
    reportScroll_->setFocusPolicy(Qt::StrongFocus);
    reportScroll_->setWidgetResizable(true);
    reportScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reportScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reportText_ = new QLabel(reportScroll_);
    reportText_->setObjectName(QStringLiteral("ReportText"));
    reportText_->setTextFormat(Qt::PlainText);
    // Without wrapping, a long line makes the label wider than the viewport and the horizontal
    // scroll bar appears.
    reportText_->setWordWrap(false);
    reportText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    reportText_->setMargin(4);
    // Selectable with the mouse only, so that the keyboard stays with the scroll area
    // and the focus ring has one item for the report.
    reportText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reportScroll_->setWidget(reportText_);
    layout->addWidget(reportScroll_, 1);

    logHint_ = new QLabel(this);
    logHint_->setObjectName(QStringLiteral("LogHintLabel"));
    logHint_->setWordWrap(true);
    logHint_->setTextFormat(Qt::PlainText);
    layout->addWidget(logHint_);

    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("HintLabel"));
    hint_->setWordWrap(true);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setEnabled(false);
    layout->addWidget(hint_);

    auto* buttons = new DialogButtonRow(this, 0, 90);
    save_ = buttons->addLeading("SaveButton", "dialog.failed_transfers.save");
    close_ = buttons->addCancel("CloseButton", "common.close");
    close_->setDefault(true);
    layout->addLayout(buttons);

    // The viewport and the label are watched too, because a click into the report can leave the
    // focus on the label, which would then get the keys first.
    for (QWidget* widget :
         {static_cast<QWidget*>(save_), static_cast<QWidget*>(close_), static_cast<QWidget*>(reportScroll_),
          reportScroll_->viewport(), static_cast<QWidget*>(reportText_)})
        widget->installEventFilter(this);

    connect(save_, &QPushButton::clicked, this, [this] { saveAsync(); });
    connect(&Loc::instance(), &Loc::languageChanged, this, &FailedTransfersWindow::retranslate);
    // Has to come after all labels exist, since it writes to each of them.
    retranslate();
}

FailedTransfersWindow::~FailedTransfersWindow() = default;

FailedTransfersWindow* FailedTransfersWindow::create(QWidget* owner,
                                                     std::shared_ptr<FailedTransfersViewModel> viewModel,
                                                     IFileSaveDialog* fileSave) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new FailedTransfersWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    // A given picker stays the caller's, and ownFileSave_ stays empty. The built-in one is held by
    // a shared pointer, so that saveAsync can keep it alive with a second reference, while
    // fileSave_ is the plain pointer used in both cases.
    if (fileSave) {
        window->fileSave_ = fileSave;
    } else {
        window->ownFileSave_ = std::make_shared<StorageProviderFileSave>(owner);
        window->fileSave_ = window->ownFileSave_.get();
    }
    return window;
}

Task<> FailedTransfersWindow::showAsync(QWidget* owner, std::shared_ptr<FailedTransfersViewModel> model) {
    auto showing = DialogCompletion::showWindowModalUntilDoneAsync(owner, create(owner, std::move(model)));
    co_await std::move(showing);
}

void FailedTransfersWindow::retranslate() {
    setWindowTitle(viewModel_->title());
    message_->setText(viewModel_->message());
    reportText_->setText(viewModel_->reportText());
    logHint_->setText(viewModel_->logHint());
    logHint_->setVisible(viewModel_->logHintVisible());
    hint_->setText(viewModel_->keyboardHint());
}

void FailedTransfersWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusClose();
    // The platform may move the focus once more while the window maps.
    QTimer::singleShot(0, this, [this] { focusClose(); });
}

void FailedTransfersWindow::focusClose() {
    close_->setFocus(Qt::OtherFocusReason);
}

QList<QWidget*> FailedTransfersWindow::ring() const {
    return {close_, save_, reportScroll_};
}

// Gives -1 when nothing in the ring has the focus, for instance while the window is inactive.
// focusWidget() still names the last focused child then, hence the extra hasFocus() test. A
// focused child of the scroll area, such as the label, counts as the report.
int FailedTransfersWindow::focusedRingIndex() const {
    if (close_->hasFocus())
        return closeIndex;
    if (save_->hasFocus())
        return saveIndex;
    const QWidget* focused = focusWidget();
    if (focused && focused->hasFocus() && (focused == reportScroll_ || reportScroll_->isAncestorOf(focused)))
        return reportIndex;
    return -1;
}

void FailedTransfersWindow::focusRing(int index, Qt::FocusReason reason) {
    // The second modulo is needed because C++ keeps the sign of the dividend. Back from Close: -1
    // % 3 is -1, plus 3 is 2, the report. Forward from the report: 3 % 3 is 0, Close.
    ring().at(((index % ringSize) + ringSize) % ringSize)->setFocus(reason);
}

// True means the key is used up. Before returning false nothing may be changed, since a key that
// the focused widget then ignores travels up to keyPressEvent and runs through here again.
bool FailedTransfersWindow::handleKey(QKeyEvent* event) {
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    const int focused = focusedRingIndex();
    const bool onButton = focused == closeIndex || focused == saveIndex;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        const bool backwards = shift || event->key() == Qt::Key_Backtab;
        // With nothing in the ring focused, counting starts at Close: Tab lands on Save (1),
        // Shift+Tab on the report (2).
        const int from = focused < 0 ? closeIndex : focused;
        focusRing(from + (backwards ? -1 : 1), backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (onButton) {
            (focused == closeIndex ? close_ : save_)->click();
            return true;
        }
        // Away from the buttons, Space is left to the focused widget, while Enter closes the
        // dialog.
        if (event->key() == Qt::Key_Space)
            return false;
        reject();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Left from Close and Right from Save both reach the report. There the two keys are passed
        // on, so that they can scroll a wide text sideways.
        if (!onButton)
            return false;
        focusRing(focused + (event->key() == Qt::Key_Left ? -1 : 1), Qt::TabFocusReason);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: {
        // The focus moves along with the scrolling, so a Left or Right that follows scrolls the
        // report too instead of walking the buttons.
        if (focused != reportIndex)
            focusRing(reportIndex, Qt::OtherFocusReason);
        static const QHash<int, QAbstractSlider::SliderAction> actions{
            {Qt::Key_Up, QAbstractSlider::SliderSingleStepSub},
            {Qt::Key_Down, QAbstractSlider::SliderSingleStepAdd},
            {Qt::Key_PageUp, QAbstractSlider::SliderPageStepSub},
            {Qt::Key_PageDown, QAbstractSlider::SliderPageStepAdd},
            {Qt::Key_Home, QAbstractSlider::SliderToMinimum},
            {Qt::Key_End, QAbstractSlider::SliderToMaximum},
        };
        reportScroll_->verticalScrollBar()->triggerAction(actions.value(event->key()));
        return true;
    }
    default:
        return false;
    }
}

bool FailedTransfersWindow::eventFilter(QObject* watched, QEvent* event) {
    // Runs before the watched widget sees the key, which is why Tab follows the ring and not Qt's
    // own tab order.
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void FailedTransfersWindow::keyPressEvent(QKeyEvent* event) {
    if (handleKey(event))
        return;
    QDialog::keyPressEvent(event);
}

Task<> FailedTransfersWindow::saveAsync() {
    // A click during a running save is dropped, and saveFinished is not emitted for it.
    if (saving_)
        co_return;
    if (!fileSave_) {
        focusClose();
        co_return;
    }
    // The window may close while the picker or the writing runs: keep what they use.
    const std::shared_ptr<FailedTransfersViewModel> model = viewModel_;
    const std::shared_ptr<IFileSaveDialog> ownPicker = ownFileSave_;
    saving_ = true;
    // Empty means nothing to tell: the model returned no error, or the picker was cancelled. A
    // text comes from the model's result or from a caught exception.
    std::optional<QString> error;
    try {
        auto saving = model->saveAsync(fileSave_);
        error = co_await saving;
    } catch (const OperationCanceled&) {
        // A picker the user cancelled saves nothing; a window that went ends the flow.
        if (TaskScope::isStopping())
            throw;
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    }
    // saving_ stays true while the box is open, so the next try can start only after it has been
    // dismissed.
    if (error) {
        auto box = MessageWindow::showAsync(
            this, Loc::tr(QStringLiteral("dialog.failed_transfers.save_title")), *error);
        co_await box;
    }
    // Cleared before the signal, so that a listener already finds isSaving() false.
    saving_ = false;
    focusClose();
    Q_EMIT saveFinished();
}

} // namespace qb
