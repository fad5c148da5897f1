/*
 * Displays a running disc job and keeps its window open until the job has ended. bind() fills the
 * window once and then follows the view model: each change arrives in showState() with the name of
 * the property, and an empty name means a complete refresh. The ways to dismiss the window meet
 * the same test: while the model is not finished they become a cancel request, and afterwards they
 * end in QDialog::reject(). The Close button takes a longer path, asking the model first and
 * closing when the model emits closeRequested.
 */
#include "app/views/BurnProgressWindow.h"

#include "app/viewmodels/BurnProgressViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCloseEvent>
#include <QCoroFuture>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int margin = 12;
const QString errorStyle = QStringLiteral("color: #D13438;");

QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

// The widget takes ownership of the effect, and setting another one later would delete the first.
void dim(QWidget* widget, double opacity) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
}

} // namespace

BurnProgressWindow::BurnProgressWindow(QWidget* owner, std::shared_ptr<BurnProgressViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

BurnProgressWindow* BurnProgressWindow::create(QWidget* owner,
                                               std::shared_ptr<BurnProgressViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new BurnProgressWindow(owner, std::move(viewModel));
    // The font has to be in place before build(), which derives the semibold and log fonts from
    // what new widgets inherit from the window.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void BurnProgressWindow::build() {
    setObjectName(QStringLiteral("BurnProgressWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(620, 520);
    setMinimumSize(560, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);

    stageText_ = new QLabel(this);
    stageText_->setObjectName(QStringLiteral("StageText"));
    stageText_->setWordWrap(true);
    stageText_->setTextFormat(Qt::PlainText);
    QFont semibold = stageText_->font();
    semibold.setWeight(QFont::DemiBold);
    stageText_->setFont(semibold);
    layout->addWidget(stageText_);
    layout->addSpacing(8);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    // The bar counts in thousandths, so a progress value of 250 fills a quarter of it.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    layout->addWidget(progress_);
    layout->addSpacing(10);
    statsList_ = new QWidget(this);
    statsList_->setObjectName(QStringLiteral("StatsList"));
    statsGrid_ = new QGridLayout(statsList_);
    statsGrid_->setContentsMargins(0, 0, 0, 0);
    statsGrid_->setVerticalSpacing(2);
    statsGrid_->setColumnMinimumWidth(0, 170);
    statsGrid_->setColumnStretch(1, 1);
    layout->addWidget(statsList_);
    layout->addSpacing(10);
    summaryText_ = new QLabel(this);
    summaryText_->setObjectName(QStringLiteral("SummaryText"));
    summaryText_->setWordWrap(true);
    summaryText_->setTextFormat(Qt::PlainText);
    summaryText_->setFont(semibold);
    layout->addWidget(summaryText_);
    logCaption_ = new QLabel(this);
    logCaption_->setObjectName(QStringLiteral("LogCaption"));
    logCaption_->setContentsMargins(0, 10, 0, 2);
    dim(logCaption_, 0.7);
    layout->addWidget(logCaption_);
    logBox_ = new QPlainTextEdit(this);
    logBox_->setObjectName(QStringLiteral("LogBox"));
    logBox_->setReadOnly(true);
    logBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
    logBox_->setMinimumHeight(120);
    QFont logFont = logBox_->font();
    // A fixed pixel size: the log text does not grow or shrink with the owner's font size.
    logFont.setPixelSize(12);
    logBox_->setFont(logFont);
    // The log is the one item with a stretch factor, so it takes the extra height when the window
    // is enlarged.
    layout->addWidget(logBox_, 1);

    auto* buttons = new DialogButtonRow(this, 12, 90);
    // Both buttons are always created, and showState() decides which is visible: Cancel while the
    // model runs, Close once it has finished.
    cancel_ = buttons->add("CancelButton", "common.cancel");
    close_ = buttons->add("CloseButton", "common.close");
    layout->addLayout(buttons);
}

// Throws away the old rows and builds new ones, which copes with a changed number of statistics.
// An empty list leaves an empty grid.
void BurnProgressWindow::showStats() {
    while (QLayoutItem* item = statsGrid_->takeAt(0)) {
        // A layout item does not own its widget, so both need deleting. Dropping only the item
        // would leave the old label on screen beneath the new rows.
        delete item->widget();
        delete item;
    }
    int row = 0;
    for (const BurnStat& stat : model_->stats()) {
        auto* name = new QLabel(statsList_);
        name->setTextFormat(Qt::PlainText);
        // The name is shortened to 166 pixels, which fits the 170 pixel minimum of column 0 and
        // leaves 4 to spare. Long values wrap instead, and top alignment keeps the name level with
        // their first line.
        name->setText(name->fontMetrics().elidedText(stat.name, Qt::ElideRight, 166));
        dim(name, 0.7);
        auto* value = new QLabel(stat.value, statsList_);
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        statsGrid_->addWidget(name, row, 0, Qt::AlignTop);
        statsGrid_->addWidget(value, row, 1, Qt::AlignTop);
        ++row;
    }
}

// Cheap fields are written on every call. The statistics and the log are rebuilt only when named
// or when the name is empty, because rebuilding them is costly and disturbs what the user is
// looking at.
void BurnProgressWindow::showState(const QString& name) {
    BurnProgressViewModel* model = model_.get();
    setWindowTitle(model->title());
    stageText_->setText(model->stageText());
    // A range of 0 to 0 makes the bar a busy indicator. Both range and value are set each time, so
    // the bar can switch between the two modes in either direction.
    progress_->setRange(0, model->isIndeterminate() ? 0 : 1000);
    progress_->setValue(model->isIndeterminate() ? 0 : model->progressValue());
    if (name.isEmpty() || name == QLatin1String("stats"))
        showStats();
    summaryText_->setText(model->summaryText());
    summaryText_->setVisible(model->isFinished());
    // An empty style sheet removes the red again if the error state has been cleared.
    summaryText_->setStyleSheet(model->hasError() ? errorStyle : QString());
    cancel_->setVisible(model->isRunning());
    cancel_->setEnabled(model->cancelEnabled());
    close_->setVisible(model->isFinished());
    if (name.isEmpty() || name == QLatin1String("logText")) {
        // Replaces the whole text, which resets the caret, the selection and the scroll position.
        // Doing so on a mere progress change would undo a selection the user is about to copy.
        logBox_->setPlainText(model->logText());
        // The newest line stays in view.
        QTimer::singleShot(0, this, [this] {
            logBox_->moveCursor(QTextCursor::End);
            logBox_->ensureCursorVisible();
        });
    }
    // Only the notice that the work has finished moves the focus. A full refresh, such as after a
    // language change, comes with an empty name and leaves it alone.
    if (name == QLatin1String("isFinished") && model->isFinished())
        QTimer::singleShot(0, this, [this] { close_->setFocus(Qt::OtherFocusReason); });
}

void BurnProgressWindow::bind() {
    BurnProgressViewModel* model = model_.get();
    retranslate();
    showState(QString());
    connect(model, &BurnProgressViewModel::propertyChanged, this, &BurnProgressWindow::showState);
    connect(model, &BurnProgressViewModel::closeRequested, this, [this] {
        // Calls the base version directly, as the test of the override has just been made. A close
        // request that arrives before the end is ignored.
        if (model_->isFinished())
            QDialog::reject();
    });
    connect(cancel_, &QPushButton::clicked, this, [model] { model->requestCancel(); });
    connect(close_, &QPushButton::clicked, this, [model] { model->requestClose(); });
    LanguageChange::follow(this, [this, model] {
        // The title, stage and summary texts come from the model, so it has to switch language
        // before showState() reads them.
        model->retranslate();
        retranslate();
        showState(QString());
    });
}

void BurnProgressWindow::retranslate() {
    logCaption_->setText(caption("dialog.burn_run.log"));
}

void BurnProgressWindow::reject() {
    // Escape and every other way to dismiss: a cancel request while the burn runs.
    if (!model_->isFinished()) {
        model_->requestCancel();
        return;
    }
    QDialog::reject();
}

// Receives the keys that the focused child left unhandled.
void BurnProgressWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        reject();
        event->accept();
        return;
    }
    // Enter is consumed even while the work runs. Passed on to QDialog, it could press a default
    // button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (model_->isFinished())
            QDialog::reject();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void BurnProgressWindow::closeEvent(QCloseEvent* event) {
    if (!model_->isFinished()) {
        // Ignoring the event keeps the window open while the cancel request takes effect. Once
        // finished, QDialog::closeEvent() calls reject(), which then lets the window close.
        event->ignore();
        model_->requestCancel();
        return;
    }
    QDialog::closeEvent(event);
}

Task<void> BurnProgressWindow::showAsync(QWidget* owner, std::shared_ptr<BurnProgressViewModel> viewModel) {
    // No result is returned, so a caller that needs the outcome has to ask the model it passed in.
    auto showing =
        DialogCompletion::showWindowModalUntilDoneAsync(owner, create(owner, std::move(viewModel)));
    co_await std::move(showing);
}

} // namespace qb
