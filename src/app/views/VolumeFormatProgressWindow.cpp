/*
 * Runs a volume format operation on a worker thread and shows its stage text, a busy bar and the
 * final result in a window-modal dialog. create() builds and binds the widgets; the first show
 * event then queues runAsync(), which feeds progress and the outcome into the model. The model's
 * propertyChanged signal makes showState() redraw from it. While the model is running, Cancel,
 * Escape and closing the window all turn into requestCancel(), so the dialog stays open until the
 * model has finished.
 */
#include "app/views/VolumeFormatProgressWindow.h"

#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/VolumeFormatProgressViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"

#include <QCloseEvent>
#include <QCoroFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <new>

namespace qb {

namespace {

constexpr int windowWidth = 480;
constexpr int margin = 16;

} // namespace

VolumeFormatProgressWindow::VolumeFormatProgressWindow(
    QWidget* owner, std::shared_ptr<VolumeFormatProgressViewModel> viewModel, VolumeFormatOperation operation)
    : QDialog(owner), model_(std::move(viewModel)), operation_(std::move(operation)) {}

// Checks all three arguments before allocating, so a rejected call leaves no window behind.
// build() must come before bind(), because bind() calls showState() at once and that writes to the
// labels and buttons.
VolumeFormatProgressWindow*
VolumeFormatProgressWindow::create(QWidget* owner, std::shared_ptr<VolumeFormatProgressViewModel> viewModel,
                                   VolumeFormatOperation operation) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    if (!operation)
        throw ArgumentNullException(QStringLiteral("operation"));
    auto* window = new VolumeFormatProgressWindow(owner, std::move(viewModel), std::move(operation));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void VolumeFormatProgressWindow::build() {
    setObjectName(QStringLiteral("VolumeFormatProgressWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(10);
    // The dialog takes its size from the layout: it cannot be resized by hand, and it adjusts when
    // showState() hides or shows a row.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* fields = new QWidget(this);
    fields->setFixedWidth(windowWidth - 2 * margin);
    // Works out at 180 - 32 - 50 = 98 pixels, with the width above at 480 - 32 = 448. The minimum
    // keeps the dialog from collapsing around short texts.
    fields->setMinimumHeight(180 - 2 * margin - 50);
    auto* stack = new QVBoxLayout(fields);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stage_ = new QLabel(fields);
    stage_->setObjectName(QStringLiteral("StageText"));
    stage_->setWordWrap(true);
    QFont bold = stage_->font();
    bold.setWeight(QFont::DemiBold);
    stage_->setFont(bold);
    stack->addWidget(stage_);
    progress_ = new QProgressBar(fields);
    progress_->setObjectName(QStringLiteral("Progress"));
    // A range of 0 to 0 puts QProgressBar in its busy state; the operation reports lines of text,
    // not a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(8);
    stack->addWidget(progress_);
    result_ = new QLabel(fields);
    result_->setObjectName(QStringLiteral("ResultText"));
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(result_);
    stack->addStretch();
    layout->addWidget(fields);

    auto* buttons = new DialogButtonRow(this, 16, 90);
    cancel_ = buttons->add("CancelButton", "common.cancel");
    close_ = buttons->add("CloseButton", "common.close");
    layout->addLayout(buttons);
}

void VolumeFormatProgressWindow::showState() {
    VolumeFormatProgressViewModel* model = model_.get();
    setWindowTitle(model->title());
    stage_->setText(model->statusText());
    progress_->setVisible(model->isRunning());
    result_->setText(model->resultText());
    result_->setVisible(model->isFinished());
    result_->setStyleSheet(model->hasError() ? QStringLiteral("color: #D13438;") : QString());
    cancel_->setVisible(model->isRunning());
    cancel_->setEnabled(model->cancelEnabled());
    close_->setVisible(model->isFinished());
}

void VolumeFormatProgressWindow::bind() {
    VolumeFormatProgressViewModel* model = model_.get();
    showState();
    connect(model, &VolumeFormatProgressViewModel::propertyChanged, this, [this, model](const QString& name) {
        showState();
        // showState() has just made the Close button visible. Focus moves to it on the next turn
        // of the event loop, once this signal has been handled, and not at all if the window is
        // gone by then.
        if (name == QLatin1String("IsFinished") && model->isFinished())
            QTimer::singleShot(0, this, [this] { close_->setFocus(Qt::OtherFocusReason); });
    });
    // The source is cancelled from the event loop and not inside the signal, so whatever cancel()
    // sets off runs after the emitting call has returned.
    connect(model, &VolumeFormatProgressViewModel::cancelRequested, this,
            [this] { QTimer::singleShot(0, this, [this] { cancellation_.cancel(); }); });
    connect(cancel_, &QPushButton::clicked, this, [model] { model->requestCancel(); });
    connect(close_, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    LanguageChange::follow(this, [this, model] {
        model->retranslate();
        showState();
    });
}

void VolumeFormatProgressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Qt sends a show event each time a hidden window is shown again; the flag keeps one window
    // from running the operation twice.
    if (started_)
        return;
    started_ = true;
    // The task runs on by itself; it touches only the model it holds, never the window.
    QTimer::singleShot(0, this, [this] { runAsync(); });
}

Task<void> VolumeFormatProgressWindow::runAsync() {
    // The model outlives the window only through this reference.
    const std::shared_ptr<VolumeFormatProgressViewModel> model = model_;
    // Copied into the coroutine before the first co_await, because the members go with the window
    // while the worker may still need them.
    const VolumeFormatOperation operation = operation_;
    const CancellationToken token = cancellation_.token();
    // The receiver's reports reach the model on the UI thread through its relay.
    std::function<void(const QString&)> progress = [model](const QString& line) { model->report(line); };
    try {
        // The worker gets no token of its own; only the operation sees the real one. The run ends
        // as cancelled only if OperationCanceled comes out of it, so an operation that returns
        // normally after a cancel request still counts as a success.
        auto work = WorkerTask::run(nullptr, CancellationToken::none(),
                                    [operation, progress, token] { operation(progress, token); });
        co_await std::move(work);
        model->finishSuccess();
    } catch (const OperationCanceled&) {
        model->finishCancelled();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so without this earlier handler the last one
        // would report it as an ordinary failure.
        throw;
    } catch (const Exception& error) {
        model->finishFailure(error.message());
    } catch (const std::exception& error) {
        model->finishFailure(QString::fromUtf8(error.what()));
    }
}

void VolumeFormatProgressWindow::closeEvent(QCloseEvent* event) {
    if (model_->isRunning()) {
        event->ignore();
        model_->requestCancel();
        return;
    }
    QDialog::closeEvent(event);
}

// QDialog calls this for Escape and when it accepts a close event. The check repeats the one in
// closeEvent(), so a direct call cannot dismiss a running operation either.
void VolumeFormatProgressWindow::reject() {
    if (model_->isRunning()) {
        model_->requestCancel();
        return;
    }
    QDialog::reject();
}

void VolumeFormatProgressWindow::keyPressEvent(QKeyEvent* event) {
    const bool escape = event->key() == Qt::Key_Escape;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (model_->isRunning()) {
        if (escape) {
            model_->requestCancel();
            event->accept();
            return;
        }
    } else if (escape || enter) {
        // After the end, Escape and Enter close with Accepted, the same code as the Close button.
        event->accept();
        done(QDialog::Accepted);
        return;
    }
    QDialog::keyPressEvent(event);
}

Task<bool> VolumeFormatProgressWindow::showAsync(QWidget* owner, VolumeFormatRequest request,
                                                 VolumeFormatOperation operation) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!operation)
        throw ArgumentNullException(QStringLiteral("operation"));
    // Held here as well as in the window, so the outcome can be read once the dialog is done. The
    // dialog code would not do: it is Accepted after a failure too.
    auto model = std::make_shared<VolumeFormatProgressViewModel>(request.volume);
    auto showing =
        DialogCompletion::showWindowModalUntilDoneAsync(owner, create(owner, model, std::move(operation)));
    co_await std::move(showing);
    co_return model->succeeded();
}

} // namespace qb
