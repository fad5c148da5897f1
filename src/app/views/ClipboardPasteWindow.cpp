/*
 * Asks for a clipboard form and a target name in a window-modal dialog and hands a coroutine
 * whether OK closed it. User edits go from the combo box and the line edit into the shared view
 * model; the model's change signals come back through syncForms and syncName, which write to the
 * widgets without being taken for new edits. showAsync goes through create, waits for the dialog
 * to end, reads the confirmed flag and then schedules the window's deletion.
 */
#include "app/views/ClipboardPasteWindow.h"

#include "app/viewmodels/ClipboardPasteViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <qcoro/qcorofuture.h>

namespace qb {

// Widgets come first, then the connections, then one call of each fill method, because the model's
// signals report only later changes.
ClipboardPasteWindow::ClipboardPasteWindow(QWidget* owner, std::shared_ptr<ClipboardPasteViewModel> viewModel)
    : QDialog(owner), viewModel_(std::move(viewModel)) {
    setObjectName(QStringLiteral("ClipboardPasteWindow"));
    setSizeGripEnabled(false);
    setFixedWidth(windowWidth);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(2);
    formLabel_ = new QLabel(this);
    formLabel_->setObjectName(QStringLiteral("FormLabel"));
    formBox_ = new QComboBox(this);
    formBox_->setObjectName(QStringLiteral("FormBox"));
    formLabel_->setBuddy(formBox_);
    sizeText_ = new QLabel(this);
    sizeText_->setObjectName(QStringLiteral("SizeText"));
    sizeText_->setContentsMargins(0, 2, 0, 6);
    auto* opacity = new QGraphicsOpacityEffect(sizeText_);
    opacity->setOpacity(0.75);
    sizeText_->setGraphicsEffect(opacity);
    targetLabel_ = new QLabel(this);
    targetLabel_->setObjectName(QStringLiteral("TargetLabel"));
    targetBox_ = new QLineEdit(this);
    targetBox_->setObjectName(QStringLiteral("TargetBox"));
    targetLabel_->setBuddy(targetBox_);
    root->addWidget(formLabel_);
    root->addWidget(formBox_);
    root->addWidget(sizeText_);
    root->addWidget(targetLabel_);
    root->addWidget(targetBox_);

    auto* buttons = new DialogButtonRow(this, 12, 80);
    ok_ = buttons->addDefault("OkButton", "common.ok");
    cancel_ = buttons->addCancel();
    // Here Cancel takes Enter while it has the focus.
    cancel_->setAutoDefault(true);
    root->addLayout(buttons);
    root->setSizeConstraint(QLayout::SetFixedSize);

    ClipboardPasteViewModel* model = viewModel_.get();
    // The box reports -1 when it has no current item; that is not a choice, so it does not reach
    // the model.
    connect(formBox_, &QComboBox::currentIndexChanged, this, [model](int index) {
        if (index >= 0) {
            model->setSelectedFormIndex(index);
        }
    });
    // textEdited fires for typing but not for setText(), so a name written by syncName does not
    // return to the model as an edit.
    connect(targetBox_, &QLineEdit::textEdited, this,
            [model](const QString& text) { model->setTargetName(text); });
    connect(model, &ClipboardPasteViewModel::formLabelsChanged, this, &ClipboardPasteWindow::syncForms);
    connect(model, &ClipboardPasteViewModel::selectedFormIndexChanged, this,
            &ClipboardPasteWindow::syncForms);
    connect(model, &ClipboardPasteViewModel::targetNameChanged, this, &ClipboardPasteWindow::syncName);
    connect(ok_, &QPushButton::clicked, this, &ClipboardPasteWindow::confirm);
    // The window is the connection's context, so the language signal stops reaching it once it is
    // destroyed.
    connect(&Loc::instance(), &Loc::languageChanged, this, [this] {
        viewModel_->retranslate();
        retranslate();
    });
    retranslate();
    syncForms();
    syncName();
}

// The arguments are checked before the constructor runs, since that already reads the model. The
// owner is the Qt parent and deletes the window if nothing does so earlier. A child that is a
// window does not inherit its parent's font and palette, so both are copied, once.
ClipboardPasteWindow* ClipboardPasteWindow::create(QWidget* owner,
                                                   std::shared_ptr<ClipboardPasteViewModel> viewModel) {
    if (!owner) {
        throw ArgumentNullException(QStringLiteral("owner"));
    }
    if (!viewModel) {
        throw ArgumentNullException(QStringLiteral("viewModel"));
    }
    auto* window = new ClipboardPasteWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    return window;
}

Task<bool> ClipboardPasteWindow::showAsync(QWidget* owner,
                                           std::shared_ptr<ClipboardPasteViewModel> viewModel) {
    // The pointer turns null if the window is destroyed during the wait, for instance with its
    // owner; the answer is then false.
    QPointer<ClipboardPasteWindow> window = create(owner, std::move(viewModel));
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    const bool confirmed = window && window->isConfirmed();
    if (window) {
        // Deletion is left to the event loop, so handlers of the window still on the stack can
        // return first.
        window->deleteLater();
    }
    co_return confirmed;
}

// The accessible names copy the label texts, so the labels must be set before them.
void ClipboardPasteWindow::retranslate() {
    setWindowTitle(Loc::tr(QStringLiteral("dialog.paste_clipboard.title")));
    formLabel_->setText(Loc::tr(QStringLiteral("dialog.paste_clipboard.format_label")));
    targetLabel_->setText(Loc::tr(QStringLiteral("dialog.paste_clipboard.name_label")));
    formBox_->setAccessibleName(formLabel_->text());
    targetBox_->setAccessibleName(targetLabel_->text());
}

// Refilling the box would emit index changes that look like user choices, so its signals are
// blocked throughout. The items are rebuilt only when their count or a text differs; a mere change
// of form updates the index, the enabled state and the size text. The index is set last because
// clear() drops it.
void ClipboardPasteWindow::syncForms() {
    const QSignalBlocker blocker(formBox_);
    const QStringList& labels = viewModel_->formLabels();
    bool same = formBox_->count() == labels.size();
    for (int i = 0; same && i < labels.size(); ++i) {
        same = formBox_->itemText(i) == labels[i];
    }
    if (!same) {
        formBox_->clear();
        formBox_->addItems(labels);
    }
    formBox_->setCurrentIndex(viewModel_->selectedFormIndex());
    formBox_->setEnabled(viewModel_->canChooseForm());
    sizeText_->setText(viewModel_->sizeText());
}

void ClipboardPasteWindow::syncName() {
    // setText() moves the cursor to the end, so it is skipped when the change is the user's own
    // typing coming back from the model.
    if (targetBox_->text() != viewModel_->targetName()) {
        targetBox_->setText(viewModel_->targetName());
    }
    ok_->setEnabled(viewModel_->canAccept());
}

// A stem length of 5 for "photo.png" selects "photo" and leaves ".png" outside the selection.
void ClipboardPasteWindow::selectStem() {
    targetBox_->setFocus(Qt::OtherFocusReason);
    targetBox_->setSelection(0, viewModel_->nameStemLength());
}

// The selection is made at once and again from the event loop, because activating the window can
// still move the focus after this event.
void ClipboardPasteWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    selectStem();
    // The timer's context is the window: the call is dropped if the window has gone.
    QTimer::singleShot(0, this, [this] { selectStem(); });
}

// A name of nothing but spaces keeps the dialog open. The flag is set before accept(), since
// closing lets showAsync go on to read it; no other method sets it.
void ClipboardPasteWindow::confirm() {
    if (viewModel_->targetName().trimmed().isEmpty()) {
        return;
    }
    confirmed_ = true;
    accept();
}

} // namespace qb
