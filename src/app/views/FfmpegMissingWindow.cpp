/*
 * Builds a fixed-width help dialog from a shared view model and keeps it in step with that model
 * until it closes. create() makes the empty dialog, build() lays out its widgets, and bind() fills
 * them and connects the signals, so the three must run in that order. Button clicks start tasks on
 * the model. Their effects come back through propertyChanged, which refreshes the busy bar, the
 * status line and the buttons, and rebuilds the step rows when the steps changed. The window stops
 * listening to the model and the catalog once it has finished, so it serves a single showing.
 */
#include "app/views/FfmpegMissingWindow.h"

#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/LanguageChange.h"
#include "app/views/MediaDialogParts.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/platform/PlatformActions.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int windowWidth = 520;
constexpr int margin = 12;

QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

// Empties a layout so its rows can be built again. takeAt() hands the item over to the caller,
// hence the delete, but it leaves the widget alone. Only direct widgets are removed: each step is
// one entry widget, and its labels, field and button go with it. deleteLater() lets a signal
// handler of such a widget return before the widget is destroyed.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

} // namespace

FfmpegMissingWindow::FfmpegMissingWindow(QWidget* owner, std::shared_ptr<FfmpegMissingViewModel> viewModel,
                                         std::shared_ptr<IFileOpenDialog> picker)
    : QDialog(owner), model_(std::move(viewModel)), picker_(std::move(picker)) {
    openLink = [](const QString& address) { PlatformActions().openWithShell(address); };
}

FfmpegMissingWindow* FfmpegMissingWindow::create(QWidget* owner,
                                                 std::shared_ptr<FfmpegMissingViewModel> viewModel,
                                                 std::shared_ptr<IFileOpenDialog> picker) {
    // Both arguments are checked before the window is allocated, so a failed call leaves nothing
    // behind.
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new FfmpegMissingWindow(owner, std::move(viewModel), std::move(picker));
    // A dialog is a window of its own and does not take over its parent's font and palette by
    // default, so both are copied by hand.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void FfmpegMissingWindow::build() {
    setObjectName(QStringLiteral("FfmpegMissingWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedWidth(windowWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(8);
    // The layout now fixes the window at its size hint and does so again whenever the content
    // changes, so showing or hiding the bar and the status text also changes the height. The width
    // then comes from the children: 496 for the fixed ones plus two margins of 12 gives 520.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    const int inner = windowWidth - 2 * margin;

    intro_ = MediaDialogParts::text(this, QStringLiteral("IntroText"));
    intro_->setFixedWidth(inner);
    layout->addWidget(intro_);
    stepsList_ = new QWidget(this);
    stepsList_->setObjectName(QStringLiteral("StepsList"));
    stepsList_->setFixedWidth(inner);
    stepsLayout_ = new QVBoxLayout(stepsList_);
    stepsLayout_->setContentsMargins(0, 0, 0, 0);
    stepsLayout_->setSpacing(0);
    layout->addWidget(stepsList_);
    more_ = MediaDialogParts::text(this, QStringLiteral("MoreText"));
    more_->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(more_);
    linksList_ = new QWidget(this);
    linksList_->setObjectName(QStringLiteral("LinksList"));
    linksLayout_ = new QVBoxLayout(linksList_);
    linksLayout_->setContentsMargins(0, 0, 0, 0);
    linksLayout_->setSpacing(2);
    layout->addWidget(linksList_);
    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("BusyBar"));
    // An empty range, 0 to 0, makes the bar show endless activity instead of a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedHeight(4);
    layout->addWidget(busy_);
    status_ = MediaDialogParts::boldText(this, QStringLiteral("StatusText"));
    status_->setFixedWidth(inner);
    layout->addWidget(status_);

    // The layout already puts 8 between its items, so the row is given the remaining 12 - 8 = 4.
    auto* buttons = new DialogButtonRow(this, 12 - layout->spacing(), 80);
    pick_ = buttons->addLeading("PickButton", "dialog.ffmpeg_missing.pick");
    recheck_ = buttons->addDefault("RecheckButton", "dialog.ffmpeg_missing.recheck");
    close_ = buttons->addCancel("CloseButton", "common.close");
    layout->addLayout(buttons);
}

// Throws away all step rows and builds them anew from the model, first from bind() and then on
// each change of "steps". The numbering starts again at Step0, so the names follow the model's
// current order.
void FfmpegMissingWindow::showSteps() {
    clear(stepsLayout_);
    int index = 0;
    for (const FfmpegInstallStep& step : model_->steps()) {
        auto* entry = new QWidget(stepsList_);
        entry->setObjectName(QStringLiteral("Step%1").arg(index++));
        auto* stack = new QVBoxLayout(entry);
        stack->setContentsMargins(0, 6, 0, 0);
        stack->setSpacing(4);
        QLabel* text = MediaDialogParts::text(entry, QStringLiteral("StepText"));
        text->setText(step.text);
        stack->addWidget(text);
        if (step.hasCommand()) {
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            auto* command = new QLineEdit(step.command, entry);
            command->setObjectName(QStringLiteral("StepCommand"));
            command->setReadOnly(true);
            auto* copy = new QPushButton(caption("dialog.ffmpeg_missing.copy"), entry);
            copy->setObjectName(QStringLiteral("CopyButton"));
            // Buttons in a dialog are auto-default and would take Enter while focused. Switching
            // that off here leaves Enter to the recheck button.
            copy->setAutoDefault(false);
            // The handler keeps its own copy of the command, because the step it comes from may be
            // replaced in the model before the click.
            const QString commandText = step.command;
            connect(copy, &QPushButton::clicked, this, [this, commandText] {
                if (!commandText.isEmpty())
                    keep(model_->copyCommandAsync(commandText));
            });
            row->addWidget(command, 1);
            row->addWidget(copy);
            stack->addLayout(row);
        }
        if (step.hasNote()) {
            QLabel* note = MediaDialogParts::text(entry, QStringLiteral("StepNote"), true);
            note->setText(step.note);
            stack->addWidget(note);
        }
        stepsLayout_->addWidget(entry);
    }
}

// Runs once, from bind(); a property change does not rebuild the links. Each button holds its own
// copy of the address.
void FfmpegMissingWindow::showLinks() {
    clear(linksLayout_);
    for (const QString& address : model_->links()) {
        auto* link = new QPushButton(address, linksList_);
        link->setObjectName(QStringLiteral("LinkButton"));
        link->setFlat(true);
        link->setAutoDefault(false);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; padding: 0; min-height: 0; border: none; "
                           "background: transparent; color: palette(highlight); }"));
        connect(link, &QPushButton::clicked, this, [this, address] {
            // The opener is looked up at the click, so one assigned after create() is used, and an
            // empty one makes the click do nothing.
            if (openLink)
                openLink(address);
        });
        linksLayout_->addWidget(link, 0, Qt::AlignLeft);
    }
}

// Reads the whole state from the model on every call, so it can run after any change without
// knowing which property it was. An empty status hides its label, which also gives its space back.
// The close button is not touched and stays usable while the model is busy.
void FfmpegMissingWindow::showState() {
    busy_->setVisible(model_->isBusy());
    status_->setText(model_->statusText());
    status_->setVisible(!model_->statusText().isEmpty());
    pick_->setEnabled(model_->isIdle());
    recheck_->setEnabled(model_->isIdle());
}

// Holds one task at a time: emplace() destroys the task kept before and puts the new one in its
// place.
void FfmpegMissingWindow::keep(Task<void> task) {
    lastAction_.emplace(std::move(task));
}

void FfmpegMissingWindow::bind() {
    FfmpegMissingViewModel* model = model_.get();
    // The first fill happens before the signals are connected. The copy buttons do not exist yet
    // at this point; showSteps() gives them their captions.
    retranslate();
    showSteps();
    showLinks();
    showState();
    // The step rows are rebuilt only for "steps", since that is the costly part; the state is
    // refreshed for every property.
    connect(model, &FfmpegMissingViewModel::propertyChanged, this, [this](const QString& name) {
        if (name == QLatin1String("steps"))
            showSteps();
        showState();
    });
    connect(model, &FfmpegMissingViewModel::closeRequested, this, [this] { close(); });
    connect(recheck_, &QPushButton::clicked, this, [this] { keep(model_->recheckAsync()); });
    connect(pick_, &QPushButton::clicked, this, [this] {
        if (picker_)
            keep(model_->pickProgramAsync(picker_.get()));
    });
    // The model gets its new texts first, then the window's own labels follow. The window's
    // retranslate() does not read the model, so new step and status texts reach the screen only
    // through propertyChanged.
    LanguageChange::follow(this, [this, model] {
        model->retranslate();
        retranslate();
    });
    // A finished dialog may still exist for a while. Cutting both sources here keeps later
    // language or model changes from working on it; this also drops the connection made by
    // LanguageChange::follow, whose context is this window.
    connect(this, &QDialog::finished, this, [this, model] {
        disconnect(&Loc::instance(), nullptr, this, nullptr);
        disconnect(model, nullptr, this, nullptr);
    });
}

void FfmpegMissingWindow::retranslate() {
    setWindowTitle(caption("dialog.ffmpeg_missing.title"));
    intro_->setText(caption("dialog.ffmpeg_missing.intro"));
    more_->setText(caption("dialog.ffmpeg_missing.more"));
    // No pointers to the copy buttons are kept, as showSteps() replaces them, so they are found by
    // object name at any depth below the list.
    for (QPushButton* copy : stepsList_->findChildren<QPushButton*>(QStringLiteral("CopyButton")))
        copy->setText(caption("dialog.ffmpeg_missing.copy"));
}

Task<void> FfmpegMissingWindow::showAsync(QWidget* owner, std::shared_ptr<FfmpegMissingViewModel> viewModel,
                                          std::shared_ptr<IFileOpenDialog> picker) {
    // The window is not used after the wait, so it does not matter here whether it still exists by
    // then.
    auto showing = DialogCompletion::showWindowModalUntilDoneAsync(
        owner, create(owner, std::move(viewModel), std::move(picker)));
    co_await std::move(showing);
}

} // namespace qb
