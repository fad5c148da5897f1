/*
 * Shows a separate remote session in a window of its own and carries its run to the end. show
 * builds and places the window, then starts the run, which gets the window itself as the place to
 * put its questions. State comes in through the session's signals: onSessionChanged sets the
 * status and buttons, showWorkingPanels swaps the two panels. Cancel, Escape and an early close go
 * back as a cancel request. A close during the run is refused and remembered in closeAsked_, and
 * onSessionChanged closes the window once the session has finished.
 */
#include "app/views/RemoteOperationSessionWindow.h"

#include "app/viewmodels/FailedTransfersViewModel.h"
#include "app/viewmodels/RemoteOperationSessionViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/TransferProgressViewModel.h"
#include "app/views/ConversationLog.h"
#include "app/views/DialogWindows.h"
#include "app/views/FailedTransfersWindow.h"
#include "app/views/MacOsSurfaceGuard.h"
#include "app/views/MessageWindow.h"
#include "app/views/WindowBackgroundDrag.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace qb {

namespace {

const char* conversationClass = "SessionConversation";

QLabel* wrapping(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

QPlainTextEdit* conversationBox(QWidget* parent) {
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(QStringLiteral("ConversationBox"));
    box->setProperty("styleClass", QString::fromLatin1(conversationClass));
    box->setReadOnly(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setMinimumHeight(160);
    box->setMaximumHeight(280);
    return box;
}

// Leaves the box alone when the text is unchanged, since setPlainText would drop the reader's
// selection and the scroll below would pull them away from the line they are reading.
void showConversation(QPlainTextEdit* box, const QString& text) {
    if (box->toPlainText() == text)
        return;
    box->setPlainText(text);
    ConversationLog::scrollToLastLine(box);
}

// The working panel of a preparation model, bound one way.
QWidget* preparationPanel(QWidget* parent, const std::shared_ptr<TransferPreparationViewModel>& model) {
    // The panel is the context object of the connections made below, so deleting it in
    // replaceContent also ends them and no refresh can reach its deleted labels.
    auto* panel = new QWidget(parent);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* message = wrapping(panel, QStringLiteral("Message"));
    QLabel* details = wrapping(panel, QStringLiteral("Details"));
    auto* bar = new QProgressBar(panel);
    bar->setTextVisible(false);
    QLabel* caption = wrapping(panel, QStringLiteral("ConversationCaption"));
    caption->setText(Loc::tr(QStringLiteral("dialog.transfer_progress.conversation")));
    QPlainTextEdit* box = conversationBox(panel);
    for (QWidget* widget :
         {static_cast<QWidget*>(message), static_cast<QWidget*>(details), static_cast<QWidget*>(bar),
          static_cast<QWidget*>(caption), static_cast<QWidget*>(box)})
        layout->addWidget(widget);
    // A plain pointer is enough: after the first fill the lambdas run only from this model's own
    // signals, so the model exists whenever they use it. The panel does not keep it alive.
    TransferPreparationViewModel* raw = model.get();
    const auto refresh = [raw, message, details, bar] {
        message->setText(raw->message());
        details->setText(raw->details());
        details->setVisible(raw->detailsVisible());
        // A range of 0 to 0 makes QProgressBar show its busy animation. Otherwise the model's
        // value counts in thousandths, so 250 fills a quarter of the bar. The range must be set
        // before the value, because QProgressBar ignores a value outside its current range.
        bar->setRange(0, raw->isIndeterminate() ? 0 : 1000);
        bar->setValue(raw->progressValue());
    };
    refresh();
    // Read once, when the panel is built. A later change of the setting shows only in a panel
    // built for another model.
    caption->setVisible(raw->showConversationLog());
    box->setVisible(raw->showConversationLog());
    showConversation(box, raw->conversationText());
    for (auto signal :
         {&TransferPreparationViewModel::messageChanged, &TransferPreparationViewModel::detailsChanged,
          &TransferPreparationViewModel::isIndeterminateChanged,
          &TransferPreparationViewModel::progressValueChanged})
        QObject::connect(raw, signal, panel, refresh);
    // Kept apart from refresh, so that the frequent progress changes do not compare the whole
    // conversation text each time.
    QObject::connect(raw, &TransferPreparationViewModel::conversationTextChanged, panel,
                     [raw, box] { showConversation(box, raw->conversationText()); });
    return panel;
}

// Works like preparationPanel: fill once by hand, then repeat the whole refresh on a change
// signal. The model must not be null; showWorkingPanels checks that before the call.
QWidget* progressPanel(QWidget* parent, const std::shared_ptr<TransferProgressViewModel>& model) {
    auto* panel = new QWidget(parent);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* file = wrapping(panel, QStringLiteral("FileText"));
    auto* fileBar = new QProgressBar(panel);
    QLabel* bytes = wrapping(panel, QStringLiteral("BytesText"));
    QLabel* total = wrapping(panel, QStringLiteral("TotalText"));
    auto* totalBar = new QProgressBar(panel);
    QLabel* files = wrapping(panel, QStringLiteral("TotalFilesText"));
    auto* filesBar = new QProgressBar(panel);
    QLabel* stats = wrapping(panel, QStringLiteral("StatsText"));
    QLabel* caption = wrapping(panel, QStringLiteral("ConversationCaption"));
    caption->setText(Loc::tr(QStringLiteral("dialog.transfer_progress.conversation")));
    QPlainTextEdit* box = conversationBox(panel);
    for (QWidget* widget :
         QList<QWidget*>{file, fileBar, bytes, total, totalBar, files, filesBar, stats, caption, box})
        layout->addWidget(widget);
    TransferProgressViewModel* raw = model.get();
    // Copies the widget pointers and raw into the lambda. The locals are gone when this function
    // returns, so capturing by reference would leave the connected copies dangling.
    const auto refresh = [=] {
        file->setText(raw->fileText());
        // These two bars count in percent, unlike the thousandths of the preparation bar, and use
        // the same 0 to 0 range for the busy state.
        fileBar->setRange(0, raw->fileProgressIndeterminate() ? 0 : 100);
        fileBar->setValue(raw->fileProgressValue());
        bytes->setText(raw->bytesText());
        // The four total widgets show and hide together. Their texts and values are still updated
        // while hidden, so they are current when they appear.
        const bool aggregate = raw->aggregateVisible();
        for (QWidget* widget : QList<QWidget*>{total, totalBar, files, filesBar})
            widget->setVisible(aggregate);
        total->setText(raw->totalText());
        totalBar->setRange(0, raw->totalProgressIndeterminate() ? 0 : 100);
        totalBar->setValue(raw->totalProgressValue());
        files->setText(raw->totalFilesText());
        // The maximum is raised to at least 1, because a maximum of 0 would give the range 0 to 0
        // and turn the bar into a busy one. With no files counted yet the range is 0 to 1 and a
        // value of 0 shows an empty bar; with 8 files it is 0 to 8.
        filesBar->setRange(0, qMax(1, raw->totalFilesMaximum()));
        filesBar->setValue(raw->totalFilesValue());
        stats->setText(raw->statsText());
    };
    refresh();
    caption->setVisible(raw->showConversationLog());
    box->setVisible(raw->showConversationLog());
    showConversation(box, raw->conversationText());
    for (auto signal :
         {&TransferProgressViewModel::fileTextChanged,
          &TransferProgressViewModel::fileProgressIndeterminateChanged,
          &TransferProgressViewModel::fileProgressValueChanged, &TransferProgressViewModel::bytesTextChanged,
          &TransferProgressViewModel::totalTextChanged,
          &TransferProgressViewModel::totalProgressIndeterminateChanged,
          &TransferProgressViewModel::totalProgressValueChanged,
          &TransferProgressViewModel::totalFilesTextChanged,
          &TransferProgressViewModel::totalFilesValueChanged,
          &TransferProgressViewModel::totalFilesMaximumChanged, &TransferProgressViewModel::statsTextChanged,
          &TransferProgressViewModel::aggregateVisibleChanged})
        QObject::connect(raw, signal, panel, refresh);
    QObject::connect(raw, &TransferProgressViewModel::conversationTextChanged, panel,
                     [raw, box] { showConversation(box, raw->conversationText()); });
    return panel;
}

// Empties the area's layout and puts in the new content, or leaves it empty when content is null.
// The area must already have a layout.
void replaceContent(QWidget* area, QWidget* content) {
    QLayout* layout = area->layout();
    // takeAt hands over the layout item but not the widget it wraps, so the two are released
    // separately. The widget goes through deleteLater, which leaves it valid until control is back
    // in the event loop, in case one of its own handlers is still on the stack.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    if (content)
        layout->addWidget(content);
}

} // namespace

RemoteOperationSessionWindow::RemoteOperationSessionWindow(
    std::shared_ptr<RemoteOperationSessionViewModel> session)
    : QWidget(nullptr, Qt::Window), session_(std::move(session)) {
    // Checked on the member, since the parameter has been moved from, and before build, which
    // already reads the session's texts.
    if (!session_)
        throw ArgumentNullException(QStringLiteral("session"));
    setObjectName(QStringLiteral("RemoteOperationSessionWindow"));
    // The window frees itself once a close is accepted. A close that closeEvent ignores does not
    // count, so the window lives as long as the session runs.
    setAttribute(Qt::WA_DeleteOnClose);
    build();
    RemoteOperationSessionViewModel* model = session_.get();
    for (auto signal : {&RemoteOperationSessionViewModel::statusTextChanged,
                        &RemoteOperationSessionViewModel::isFinishedChanged,
                        &RemoteOperationSessionViewModel::isCancelRequestedChanged,
                        &RemoteOperationSessionViewModel::cancelEnabledChanged})
        connect(model, signal, this, &RemoteOperationSessionWindow::onSessionChanged);
    connect(model, &RemoteOperationSessionViewModel::preparationChanged, this,
            &RemoteOperationSessionWindow::showWorkingPanels);
    connect(model, &RemoteOperationSessionViewModel::progressChanged, this,
            &RemoteOperationSessionWindow::showWorkingPanels);
    // The signals report only later changes, so both handlers run once by hand for a session that
    // already has a model to show or has already finished.
    showWorkingPanels();
    onSessionChanged();
}

RemoteOperationSessionWindow::~RemoteOperationSessionWindow() = default;

void RemoteOperationSessionWindow::build() {
    setWindowTitle(session_->title());
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    QLabel* heading = wrapping(this, QStringLiteral("Heading"));
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    heading->setText(session_->heading());
    layout->addWidget(heading);
    QLabel* connection = wrapping(this, QStringLiteral("ConnectionText"));
    connection->setText(session_->connectionText());
    layout->addWidget(connection);
    // An empty holder keeps the preparation panel's place between the connection text and the
    // progress panel, whichever of the two models appears first. replaceContent relies on the
    // layout given to it here.
    preparationContent_ = new QWidget(this);
    preparationContent_->setObjectName(QStringLiteral("PreparationContent"));
    auto* preparationLayout = new QVBoxLayout(preparationContent_);
    preparationLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(preparationContent_);
    progressContent_ = new QWidget(this);
    progressContent_->setObjectName(QStringLiteral("ProgressContent"));
    auto* progressLayout = new QVBoxLayout(progressContent_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(progressContent_);
    status_ = wrapping(this, QStringLiteral("StatusLabel"));
    layout->addWidget(status_);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 6, 0, 0);
    row->addStretch();
    cancel_ = new QPushButton(MenuText::strip(Loc::tr(QStringLiteral("common.cancel"))), this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(90);
    close_ = new QPushButton(MenuText::strip(Loc::tr(QStringLiteral("common.close"))), this);
    close_->setObjectName(QStringLiteral("CloseButton"));
    close_->setMinimumWidth(90);
    close_->setDefault(true);
    row->addWidget(cancel_);
    row->addWidget(close_);
    layout->addLayout(row);
    // Only asks. The button's state and the window's end follow from the session's signals in
    // onSessionChanged.
    connect(cancel_, &QPushButton::clicked, this, [this] { session_->requestCancel(); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    // Done last, when sizeHint can take in the widgets built above.
    resize(620, sizeHint().height());
    // Escape is seen before the controls: cancel while running, close after the end.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Escape during the run calls requestCancel directly and does not set closeAsked_, so the
    // window stays open afterwards with the final status. Closing it by its frame sets the flag,
    // and then it goes by itself.
    connect(escape, &QShortcut::activated, this, [this] {
        if (session_->isFinished())
            close();
        else
            session_->requestCancel();
    });
}

RemoteOperationSessionWindow*
RemoteOperationSessionWindow::show(QWidget* owner, std::shared_ptr<RemoteOperationSessionViewModel> session) {
    if (!session)
        throw ArgumentNullException(QStringLiteral("session"));
    auto* window = new RemoteOperationSessionWindow(session);
    if (owner) {
        window->setFont(owner->font());
        window->setPalette(owner->palette());
    }
    MacOsSurfaceGuard::attach(window, &DialogWindows::windowing());
    WindowBackgroundDrag::attach(window);
    // Uses the owner's screen when there is one, else the primary screen, and leaves the position
    // to the system when neither exists. For a free area of 1920 by 1040 at the origin, QRect
    // gives the centre 959, 519, so a window of 620 by 400 goes to 649, 319.
    if (QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    // Qualified because the static show of this class hides the one inherited from QWidget.
    window->QWidget::show();
    // Nobody awaits the run; this window keeps it, and does not close before it ended.
    if (!session->hasStarted()) {
        auto running = window->runAsync(session);
        Q_UNUSED(running);
    }
    return window;
}

// Takes the session by value, so the coroutine holds its own reference across the await. Nothing
// thrown by the run leaves this method, which lets show drop the returned task.
Task<void> RemoteOperationSessionWindow::runAsync(std::shared_ptr<RemoteOperationSessionViewModel> session) {
    // This window's task: the session's run is in this window's scope whoever showed the
    // window, a flow of the main window included.
    try {
        auto running = session->runAsync(this);
        co_await std::move(running);
    } catch (...) {
        // The run showed its error in the window; the clean-up has run.
    }
}

// Runs for four different signals and therefore sets everything from the session's present state,
// whichever of them came. Exactly one of Cancel and Close is shown, chosen by isFinished.
void RemoteOperationSessionWindow::onSessionChanged() {
    status_->setText(session_->statusText());
    const bool finished = session_->isFinished();
    cancel_->setVisible(!finished);
    cancel_->setEnabled(session_->cancelEnabled());
    close_->setVisible(finished);
    // A question left open would keep the run waiting for an answer after the user has asked to
    // stop.
    if (session_->isCancelRequested())
        closeOwnedWindows();
    // Completes a close that closeEvent refused earlier. By now isFinished is true, so closeEvent
    // lets it through.
    if (finished && closeAsked_)
        close();
}

// Serves both change signals, so it compares each model with the one last shown and rebuilds only
// the panel whose model differs. A new progress model thus leaves the preparation panel and its
// scroll position alone. A model that became null removes its panel.
void RemoteOperationSessionWindow::showWorkingPanels() {
    const auto& preparation = session_->preparation();
    const auto& progress = session_->progress();
    if (preparation.get() != shownPreparation_) {
        // Kept only to compare identities; the pointer is not dereferenced and does not own the
        // model.
        shownPreparation_ = preparation.get();
        replaceContent(preparationContent_,
                       preparation ? preparationPanel(preparationContent_, preparation) : nullptr);
    }
    if (progress.get() != shownProgress_) {
        shownProgress_ = progress.get();
        replaceContent(progressContent_, progress ? progressPanel(progressContent_, progress) : nullptr);
    }
}

// Reaches the dialogs whose parent is this window, which is what the two dialog methods below pass
// as owner. Rejecting them, not deleting them, lets their waiting callers go on with a refusal.
void RemoteOperationSessionWindow::closeOwnedWindows() {
    for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible())
            dialog->reject();
}

// Has nothing to do: the panel follows the session's preparationChanged signal. The same holds for
// showProgress and progressChanged.
void RemoteOperationSessionWindow::showPreparation(const std::shared_ptr<TransferPreparationViewModel>&) {}

void RemoteOperationSessionWindow::showProgress(const std::shared_ptr<TransferProgressViewModel>&) {}

Task<int> RemoteOperationSessionWindow::showMessageAsync(QString title, QString message,
                                                         std::optional<QStringList> buttons, int defaultIndex,
                                                         int cancelIndex, MessageIcon icon) {
    // After a cancel request the caller gets the cancel answer at once, as if the user had
    // refused. If the request comes while the message is open, closeOwnedWindows rejects it and
    // the await below returns.
    if (session_->isCancelRequested())
        co_return cancelIndex;
    auto shown = MessageWindow::showAsync(this, title, message, buttons.value_or(QStringList()), defaultIndex,
                                          cancelIndex, icon);
    const int index = co_await std::move(shown);
    co_return index;
}

Task<>
RemoteOperationSessionWindow::showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel> model) {
    // This list is not shown after a cancel request either. There is no answer to make up, so the
    // caller just continues.
    if (session_->isCancelRequested())
        co_return;
    auto shown = FailedTransfersWindow::showAsync(this, std::move(model));
    co_await std::move(shown);
}

// Covers the title bar, the Close button and close called from code alike. While the session runs
// the event is ignored, so the window stays to show the cancelling and its result.
void RemoteOperationSessionWindow::closeEvent(QCloseEvent* event) {
    if (!session_->isFinished()) {
        event->ignore();
        closeAsked_ = true;
        session_->requestCancel();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace qb
