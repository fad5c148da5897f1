/*
 * Builds the copy or move confirmation and ties its widgets to a shared model in both directions.
 * create() runs build(), which makes the widgets, then bind(), which loads the model's values and
 * only afterwards connects the signals. Edits go to the model at once, so at the end the dialog
 * only has to report whether it was accepted. onOk() and onSeparateSession() both set that flag
 * before accept(), and showAsync() awaits the close and returns it.
 */
#include "app/views/CopyWindow.h"

#include "app/viewmodels/CopyViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

} // namespace

CopyWindow::CopyWindow(QWidget* owner, std::shared_ptr<CopyViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

CopyWindow* CopyWindow::create(QWidget* owner, std::shared_ptr<CopyViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new CopyWindow(owner, std::move(viewModel));
    // Set before build(), whose size hint depends on the font.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void CopyWindow::build() {
    setObjectName(QStringLiteral("CopyWindow"));
    setMinimumWidth(520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    operationChoice_ = new QWidget(this);
    operationChoice_->setObjectName(QStringLiteral("OperationChoice"));
    auto* choiceRow = new QHBoxLayout(operationChoice_);
    choiceRow->setContentsMargins(0, 0, 0, 0);
    choiceRow->setSpacing(16);
    copyChoice_ = new QRadioButton(operationChoice_);
    copyChoice_->setObjectName(QStringLiteral("CopyChoice"));
    moveChoice_ = new QRadioButton(operationChoice_);
    moveChoice_->setObjectName(QStringLiteral("MoveChoice"));
    auto* group = new QButtonGroup(operationChoice_);
    group->setObjectName(QStringLiteral("DropOperation"));
    group->addButton(copyChoice_);
    group->addButton(moveChoice_);
    choiceRow->addWidget(copyChoice_);
    choiceRow->addWidget(moveChoice_);
    choiceRow->addStretch();
    layout->addWidget(operationChoice_);

    question_ = new QLabel(this);
    question_->setObjectName(QStringLiteral("QuestionText"));
    question_->setWordWrap(true);
    layout->addWidget(question_);

    target_ = new QLineEdit(this);
    target_->setObjectName(QStringLiteral("TargetBox"));
    layout->addWidget(target_);

    qbignore_ = new QCheckBox(this);
    qbignore_->setObjectName(QStringLiteral("QbignoreCheck"));
    layout->addWidget(qbignore_);

    auto* buttons = new DialogButtonRow(this, 4, 90);
    separateSession_ = buttons->add("SeparateSessionButton", "dialog.remote_session.start");
    separateSession_->setMinimumWidth(0);
    ok_ = buttons->addDefault("OkButton", "common.ok");
    cancel_ = buttons->addCancel();
    layout->addLayout(buttons);
    resize(520, sizeHint().height());
}

void CopyWindow::bind() {
    // The raw pointer captured below stays valid because model_ holds a share for the window's
    // life.
    CopyViewModel* model = model_.get();
    auto showState = [this, model] {
        setWindowTitle(model->title());
        question_->setText(model->question());
        // A checked radio button in an exclusive group refuses setChecked(false). Going from copy
        // to move, this line changes nothing; the next one checks move, and the group then clears
        // copy.
        copyChoice_->setChecked(model->isCopy());
        moveChoice_->setChecked(model->isMove());
        qbignore_->setVisible(model->qbignoreVisible());
        // A longer question or a hidden check box changes the height needed; the minimum width of
        // 520 still holds.
        adjustSize();
    };
    // Loaded before the signals are connected, so filling the widgets writes nothing back. These
    // two visibilities are read once and not followed later.
    operationChoice_->setVisible(model->operationChoiceVisible());
    separateSession_->setVisible(model->separateSessionAvailable());
    target_->setText(model->target());
    qbignore_->setChecked(model->qbignoreChecked());
    showState();
    retranslate();

    connect(model, &CopyViewModel::isMoveChanged, this, showState);
    connect(model, &CopyViewModel::targetChanged, this, [this, model] {
        // Text typed by the user comes back here through setTarget(); setText() would then throw
        // the caret to the end, so equal text is left alone.
        if (target_->text() != model->target())
            target_->setText(model->target());
    });
    // After a user's click this finds the box already in the model's state and emits no toggled,
    // so the two connections do not loop.
    connect(model, &CopyViewModel::qbignoreCheckedChanged, this,
            [this, model] { qbignore_->setChecked(model->qbignoreChecked()); });
    connect(target_, &QLineEdit::textEdited, this, [model](const QString& text) { model->setTarget(text); });
    connect(qbignore_, &QCheckBox::toggled, this,
            [model](bool checked) { model->setQbignoreChecked(checked); });
    // Only the choice that becomes checked writes: the model ignores IsCopy = false.
    connect(copyChoice_, &QRadioButton::toggled, this, [model](bool checked) {
        if (checked)
            model->setIsCopy(true);
    });
    connect(moveChoice_, &QRadioButton::toggled, this, [model](bool checked) {
        if (checked)
            model->setIsMove(true);
    });
    connect(ok_, &QPushButton::clicked, this, &CopyWindow::onOk);
    connect(separateSession_, &QPushButton::clicked, this, &CopyWindow::onSeparateSession);
    LanguageChange::follow(this, [this] { retranslate(); });
}

void CopyWindow::retranslate() {
    copyChoice_->setText(caption("dialog.copy.title"));
    moveChoice_->setText(caption("dialog.move.title"));
    qbignore_->setText(caption("dialog.copy.use_qbignore"));
}

void CopyWindow::onOk() {
    // Spaces alone count as blank, but the trimmed copy serves only this test and is not written
    // back to the model.
    if (model_->target().trimmed().isEmpty()) {
        focusTarget();
        return;
    }
    // Set first, because accept() emits finished and the awaiting code then reads isAccepted().
    accepted_ = true;
    accept();
}

void CopyWindow::onSeparateSession() {
    // The model decides; a refusal keeps the dialog open with the target selected for editing.
    if (!model_->acceptSeparateSession()) {
        focusTarget();
        return;
    }
    accepted_ = true;
    accept();
}

void CopyWindow::focusTarget() {
    target_->setFocus(Qt::OtherFocusReason);
    // With everything selected, the first keystroke replaces the proposed target.
    target_->selectAll();
}

void CopyWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusTarget();
    // The platform activates a new window after it is shown and may move the focus.
    QTimer::singleShot(0, this, [this] { focusTarget(); });
}

Task<bool> CopyWindow::showAsync(QWidget* owner, std::shared_ptr<CopyViewModel> viewModel) {
    // A guarded pointer, since the owner may delete the window while it is awaited; the result is
    // then false.
    QPointer<CopyWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_return co_await std::move(showing);
}

} // namespace qb
