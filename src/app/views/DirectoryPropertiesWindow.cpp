/*
 * Builds a dialog that edits a shared view model and reports whether OK closed it. The model holds
 * the state: user input goes from the controls into its setters, and its propertyChanged signal
 * leads back through showState(), which copies the model into the controls. build() has to run
 * before bind(), because bind() fills and connects the widgets that build() makes. Fixed captions
 * come from retranslate() and model-dependent text from showState(), so a language change runs
 * both.
 */
#include "app/views/DirectoryPropertiesWindow.h"

#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroFuture>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int windowWidth = 480;
constexpr int margin = 12;
constexpr int indent = 28;

QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

// The effect is a child of the widget and is deleted with it. Each call makes a new one, because
// Qt lets a graphics effect belong to one widget at a time.
void dim(QWidget* widget, double opacity) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
}

// Puts the content in a host widget whose left margin is the indent, so a single row of the stack
// can be shifted without touching the others. The content leaves its earlier parent for the host,
// and the caller adds the host, not the content, to its layout.
QWidget* indented(QWidget* parent, QWidget* content, int top = 0) {
    auto* host = new QWidget(parent);
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(indent, top, 0, 0);
    layout->setSpacing(0);
    content->setParent(host);
    layout->addWidget(content);
    return host;
}

} // namespace

DirectoryPropertiesWindow::DirectoryPropertiesWindow(QWidget* owner,
                                                     std::shared_ptr<DirectoryPropertiesViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

DirectoryPropertiesWindow*
DirectoryPropertiesWindow::create(QWidget* owner, std::shared_ptr<DirectoryPropertiesViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new DirectoryPropertiesWindow(owner, std::move(viewModel));
    // A top-level window does not inherit font and palette from its parent by default, so they are
    // copied. This happens before build(), which derives the heading font from the one its label
    // already has.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void DirectoryPropertiesWindow::build() {
    setObjectName(QStringLiteral("DirectoryPropertiesWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    // Ties the dialog's size to its layout's size hint: it grows and shrinks when the error line
    // appears or goes, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* fields = new QWidget(this);
    // 480 less a margin of 12 on both sides leaves 456. The fixed width gives the word-wrapped
    // labels a known width to compute their height from.
    fields->setFixedWidth(windowWidth - 2 * margin);
    auto* stack = new QVBoxLayout(fields);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    pathCaption_ = new QLabel(fields);
    pathCaption_->setObjectName(QStringLiteral("PathCaption"));
    dim(pathCaption_, 0.7);
    stack->addWidget(pathCaption_);
    pathText_ = new QLabel(fields);
    pathText_->setObjectName(QStringLiteral("PathText"));
    pathText_->setWordWrap(true);
    pathText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Plain text keeps a path that contains markup characters from being rendered as rich text.
    pathText_->setTextFormat(Qt::PlainText);
    stack->addWidget(pathText_);

    features_ = new QLabel(fields);
    features_->setObjectName(QStringLiteral("FeaturesHeading"));
    QFont heading = features_->font();
    heading.setWeight(QFont::DemiBold);
    features_->setFont(heading);
    // The stack already puts 4 between rows, so a top margin of 12 - 4 = 8 makes a gap of 12 above
    // the heading.
    features_->setContentsMargins(0, 12 - 4, 0, 2);
    stack->addWidget(features_);

    auto* templateRow = new QWidget(fields);
    auto* templateGrid = new QHBoxLayout(templateRow);
    templateGrid->setContentsMargins(0, 0, 0, 0);
    templateGrid->setSpacing(12);
    discTemplateCheck_ = new QCheckBox(templateRow);
    discTemplateCheck_->setObjectName(QStringLiteral("DiscTemplateCheck"));
    presetBox_ = new QComboBox(templateRow);
    presetBox_->setObjectName(QStringLiteral("PresetBox"));
    templateGrid->addWidget(discTemplateCheck_, 0, Qt::AlignVCenter);
    templateGrid->addWidget(presetBox_, 1, Qt::AlignVCenter);
    stack->addWidget(templateRow);

    capacityLabel_ = new QLabel(fields);
    capacityLabel_->setObjectName(QStringLiteral("CapacityLabel"));
    stack->addWidget(indented(fields, capacityLabel_, 2));

    auto* capacityRow = new QWidget(fields);
    auto* capacityLayout = new QHBoxLayout(capacityRow);
    capacityLayout->setContentsMargins(0, 0, 0, 0);
    capacityLayout->setSpacing(8);
    capacityBox_ = new QLineEdit(capacityRow);
    capacityBox_->setObjectName(QStringLiteral("CapacityBox"));
    capacityPreview_ = new QLabel(capacityRow);
    capacityPreview_->setObjectName(QStringLiteral("CapacityPreview"));
    capacityPreview_->setMinimumWidth(80);
    dim(capacityPreview_, 0.7);
    capacityLayout->addWidget(capacityBox_, 1);
    capacityLayout->addWidget(capacityPreview_, 0, Qt::AlignVCenter);
    stack->addWidget(indented(fields, capacityRow));

    // The text is set once per language in retranslate(); showState() only switches the label's
    // visibility.
    capacityError_ = new QLabel(fields);
    capacityError_->setObjectName(QStringLiteral("CapacityError"));
    capacityError_->setWordWrap(true);
    capacityError_->setStyleSheet(QStringLiteral("color: #D13438;"));
    stack->addWidget(indented(fields, capacityError_));

    hint_ = new QLabel(fields);
    hint_->setObjectName(QStringLiteral("DiscTemplateHint"));
    hint_->setWordWrap(true);
    // As with the heading, the margin of 4 adds to the stack's spacing of 4 and gives a gap of 8.
    hint_->setContentsMargins(0, 8 - 4, 0, 0);
    dim(hint_, 0.7);
    stack->addWidget(hint_);
    layout->addWidget(fields);

    auto* buttons = new DialogButtonRow(this, 12, 80);
    ok_ = buttons->addDefault("OkButton", "common.ok");
    cancel_ = buttons->addCancel();
    layout->addLayout(buttons);
}

// Copies the whole model into the controls and may run at any time after build(). It runs on each
// propertyChanged, including those caused by the user's own input, so it must not send values back
// to the model or disturb a control that is already up to date.
void DirectoryPropertiesWindow::showState() {
    DirectoryPropertiesViewModel* model = model_.get();
    setWindowTitle(model->title());
    pathText_->setText(model->path());
    {
        // clear() and addItems() move the current index by themselves. Unblocked, those passing
        // values would reach setSelectedPresetIndex() and overwrite the model's choice before it
        // is read below.
        const QSignalBlocker blocker(presetBox_);
        // The first call finds an empty box and fills it. Later calls with the same number of
        // labels only rename the items in place, as after a language change, so the list is not
        // rebuilt on each model change.
        if (presetBox_->count() != model->presetLabels().size()) {
            presetBox_->clear();
            presetBox_->addItems(model->presetLabels());
        } else {
            for (int i = 0; i < presetBox_->count(); ++i)
                presetBox_->setItemText(i, model->presetLabels().at(i));
        }
        presetBox_->setCurrentIndex(model->selectedPresetIndex());
    }
    {
        // setChecked() emits toggled when the state changes, which would write the value straight
        // back into the model.
        const QSignalBlocker blocker(discTemplateCheck_);
        discTemplateCheck_->setChecked(model->isDiscTemplate());
    }
    presetBox_->setEnabled(model->isDiscTemplate());
    capacityLabel_->setEnabled(model->isDiscTemplate());
    // Setting the text moves the cursor to the end, so it is skipped while the box already holds
    // the model's text; otherwise typing in the middle would throw the cursor out of place. No
    // blocker is needed, because setText() does not emit textEdited.
    if (capacityBox_->text() != model->capacityText())
        capacityBox_->setText(model->capacityText());
    capacityBox_->setEnabled(model->isCapacityEditable());
    capacityPreview_->setText(model->capacityPreview());
    capacityError_->setVisible(model->hasCapacityError());
    ok_->setEnabled(model->canAccept());
}

void DirectoryPropertiesWindow::bind() {
    DirectoryPropertiesViewModel* model = model_.get();
    // The controls are filled before the connections are made, so the initial values are not taken
    // for user input.
    retranslate();
    showState();
    connect(model, &DirectoryPropertiesViewModel::propertyChanged, this, [this] { showState(); });
    // The lambdas can hold the raw pointer because model_ shares ownership of the model for as
    // long as the window exists.
    connect(discTemplateCheck_, &QCheckBox::toggled, this,
            [model](bool on) { model->setIsDiscTemplate(on); });
    connect(presetBox_, &QComboBox::currentIndexChanged, this,
            [model](int index) { model->setSelectedPresetIndex(index); });
    connect(capacityBox_, &QLineEdit::textEdited, this,
            [model](const QString& text) { model->setCapacityText(text); });
    connect(ok_, &QPushButton::clicked, this, &DirectoryPropertiesWindow::onOk);
    LanguageChange::follow(this, [this, model] {
        // The model goes first: showState() reads its title and preset labels, which would
        // otherwise still be in the old language.
        model->retranslate();
        retranslate();
        showState();
    });
}

void DirectoryPropertiesWindow::retranslate() {
    pathCaption_->setText(caption("dialog.dir_props.path"));
    features_->setText(caption("dialog.dir_props.features"));
    discTemplateCheck_->setText(caption("dialog.dir_props.disc_template"));
    capacityLabel_->setText(caption("dialog.dir_props.capacity_bytes"));
    capacityError_->setText(caption("dialog.dir_props.capacity_invalid"));
    hint_->setText(caption("dialog.dir_props.disc_template_hint"));
}

void DirectoryPropertiesWindow::onOk() {
    // Asks the model again at the click instead of relying on the button's enabled state, which is
    // only as fresh as the last showState().
    if (!model_->canAccept())
        return;
    // Set before accept(), which emits its signals at once, so a handler that reads isAccepted()
    // already sees true.
    accepted_ = true;
    accept();
}

void DirectoryPropertiesWindow::focusCheck() {
    discTemplateCheck_->setFocus(Qt::OtherFocusReason);
}

void DirectoryPropertiesWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusCheck();
    // Repeats the focus request once the event loop runs again, in case the focus moves after this
    // event. With the window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] { focusCheck(); });
}

Task<bool> DirectoryPropertiesWindow::showAsync(QWidget* owner,
                                                std::shared_ptr<DirectoryPropertiesViewModel> viewModel) {
    // The dialog's result comes from DialogCompletion, not from accepted_. The QPointer becomes
    // null if the window is destroyed, for example along with its owner.
    QPointer<DirectoryPropertiesWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_return co_await std::move(showing);
}

} // namespace qb
