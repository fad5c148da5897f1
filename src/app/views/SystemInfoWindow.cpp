/*
 * Builds and runs a dialog that shows a model's sections as label and value rows with optional
 * usage bars. The factory functions check the arguments, copy the owner's font and palette and
 * call build(), which connects the model's signals and makes the first set of rows. From then on a
 * changed row updates its own widgets through its signals, while sectionsChanged throws the
 * section widgets away and makes new ones. The first show passes the screens to the model and
 * starts its refresh; finishing disposes the model, so a window serves for one showing.
 */
#include "app/views/SystemInfoWindow.h"

#include "app/viewmodels/SystemInfoRow.h"
#include "app/viewmodels/SystemInfoViewModel.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

// Where the value column starts: the label is fixed at 210 - 12 = 198 wide, and the 12 taken off
// is the grid's horizontal spacing set in rebuildSections(). Change the two together.
constexpr int labelColumnWidth = 210;
// The two sheets differ only in the chunk colour; the groove comes from the palette in both.
const QString fullBarStyle =
    QStringLiteral("QProgressBar { border: none; background: palette(mid); border-radius: 3px; }"
                   "QProgressBar::chunk { background: #D13438; border-radius: 3px; }");
const QString normalBarStyle =
    QStringLiteral("QProgressBar { border: none; background: palette(mid); border-radius: 3px; }"
                   "QProgressBar::chunk { background: palette(highlight); border-radius: 3px; }");

QLabel* semibold(QLabel* label) {
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// One row's widgets, bound to the row for as long as both live.
void addRow(QGridLayout* grid, int line, SystemInfoRow* row, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("RowLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFixedWidth(labelColumnWidth - 12);
    // The dimmed colour is worked out from the label's palette when the row is made, so the parent
    // must already carry the owner's palette.
    QPalette palette = label->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.75);
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);

    auto* valueBox = new QWidget(parent);
    auto* valueLayout = new QVBoxLayout(valueBox);
    valueLayout->setContentsMargins(0, 2, 0, 2);
    valueLayout->setSpacing(2);
    auto* value = new QLabel(valueBox);
    value->setObjectName(QStringLiteral("RowValue"));
    value->setProperty("rowId", row->id());
    value->setTextFormat(Qt::PlainText);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* bar = new QProgressBar(valueBox);
    bar->setObjectName(QStringLiteral("RowBar"));
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    bar->setFixedSize(200, 6);
    valueLayout->addWidget(value);
    valueLayout->addWidget(bar, 0, Qt::AlignLeft);
    valueLayout->addSpacing(2);

    // The bar draws no text, so the row's label doubles as its accessible name.
    auto showLabel = [label, bar, row] {
        label->setText(row->label());
        bar->setAccessibleName(row->label());
    };
    // Serves both valueChanged and toolTipChanged. A missing tooltip becomes an empty string,
    // which makes Qt show none.
    auto showValue = [value, row] {
        value->setText(row->value());
        value->setToolTip(row->toolTip().value_or(QString()));
    };
    // The bar takes whole numbers from 0 to 100, so the value is rounded: 72.6 shows as 73.
    auto showBar = [bar, row] {
        bar->setVisible(row->hasBar());
        bar->setValue(static_cast<int>(std::lround(row->barValue())));
    };
    // A style sheet is parsed on every set: only when the state flips.
    auto showFull = [bar, row] {
        bar->setProperty("full", row->isNearlyFull());
        bar->setStyleSheet(row->isNearlyFull() ? fullBarStyle : normalBarStyle);
    };
    // The signals report later changes only, so each part is filled once by hand here.
    showLabel();
    showValue();
    showBar();
    showFull();
    // The lambdas hold raw widget pointers. Naming the widget as the connection's context makes Qt
    // cut the connection when the widget is deleted, so a row that outlives a rebuild doesn't call
    // into old widgets.
    QObject::connect(row, &SystemInfoRow::labelChanged, label, showLabel);
    QObject::connect(row, &SystemInfoRow::valueChanged, value, showValue);
    QObject::connect(row, &SystemInfoRow::toolTipChanged, value, showValue);
    QObject::connect(row, &SystemInfoRow::barValueChanged, bar, showBar);
    QObject::connect(row, &SystemInfoRow::isNearlyFullChanged, bar, showFull);

    grid->addWidget(label, line, 0, Qt::AlignTop);
    grid->addWidget(valueBox, line, 1, Qt::AlignTop);
}

} // namespace

// Stores the model and the default clipboard writer and makes no widgets; that waits for build(),
// after create() has set the font and palette.
SystemInfoWindow::SystemInfoWindow(QWidget* owner, std::shared_ptr<SystemInfoViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)), writeClipboard_([](const QString& text) {
          if (QClipboard* clipboard = QGuiApplication::clipboard())
              clipboard->setText(text);
      }) {}

// Both arguments are checked before the model is moved from. The owner becomes the Qt parent, so
// it deletes the window if nothing else does first.
SystemInfoWindow* SystemInfoWindow::create(QWidget* owner, std::shared_ptr<SystemInfoViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new SystemInfoWindow(owner, std::move(viewModel));
    // A separate window doesn't inherit these from its parent by default. They must be set before
    // build(), because the semibold titles and the dimmed labels derive theirs from the values in
    // force at that moment.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    return window;
}

// The returned pointer is good only until the window closes, because of delete-on-close. Modality
// is set before show(), since Qt doesn't apply a change to a window that is already visible.
SystemInfoWindow* SystemInfoWindow::showOver(QWidget* owner, std::shared_ptr<SystemInfoViewModel> viewModel) {
    SystemInfoWindow* window = create(owner, std::move(viewModel));
    window->setAttribute(Qt::WA_DeleteOnClose);
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    return window;
}

// Null entries are skipped, so the result can be shorter than the input.
QList<DisplayInfo> SystemInfoWindow::displays(const QList<QScreen*>& screens) {
    QList<DisplayInfo> list;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : screens) {
        if (!screen)
            continue;
        const double ratio = screen->devicePixelRatio();
        // The monitor's own name (from its EDID); the connector name ("HDMI-1", or
        // "screen" for a virtual one) tells the user nothing.
        const QString name =
            (screen->manufacturer().trimmed() + QLatin1Char(' ') + screen->model().trimmed()).trimmed();
        // Qt gives the geometry in device-independent units, so multiplying by the ratio restores
        // device pixels: 1536 x 864 at 1.25 becomes 1920 x 1080. A name is left out when
        // manufacturer and model are both blank; if one is blank, the outer trim removes the
        // joining space.
        list.append({name.isEmpty() ? std::nullopt : std::optional<QString>(name),
                     static_cast<int>(std::lround(screen->geometry().width() * ratio)),
                     static_cast<int>(std::lround(screen->geometry().height() * ratio)), ratio,
                     screen == primary});
    }
    return list;
}

// Runs once per window, from create(). The model must be set by then, since its title, signals and
// sections are used here.
void SystemInfoWindow::build() {
    setObjectName(QStringLiteral("SystemInfoWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(480, 360);
    resize(640, 800);
    setSizeGripEnabled(true);
    setWindowTitle(model_->title());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("SectionsScroll"));
    // The content follows the viewport's width and there is no sideways scrolling, so long values
    // wrap instead of widening the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 12, 0);
    sectionsList_ = new QWidget(content);
    sectionsList_->setObjectName(QStringLiteral("SectionsList"));
    sectionsLayout_ = new QVBoxLayout(sectionsList_);
    sectionsLayout_->setContentsMargins(0, 0, 0, 0);
    sectionsLayout_->setSpacing(0);
    contentLayout->addWidget(sectionsList_);
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    contentLayout->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(this);
    copy_->setObjectName(QStringLiteral("CopyButton"));
    copy_->setMinimumWidth(90);
    // With auto-default on, a focused Copy button would take over Enter. Off, Enter stays with
    // Close.
    copy_->setAutoDefault(false);
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("CloseButton"));
    close_->setMinimumWidth(90);
    close_->setDefault(true);
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(copy_, &QPushButton::clicked, this, [this] {
        // The writer can be replaced by an empty function, and calling that would throw. The
        // report is asked for at the click, so it reflects the model as it is then.
        if (writeClipboard_)
            writeClipboard_(model_->reportText());
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // The Close button, Escape and the title bar's close control all end in finished, so the
    // cleanup has one place.
    connect(this, &QDialog::finished, this, &SystemInfoWindow::onFinished);
    connect(model_.get(), &SystemInfoViewModel::titleChanged, this,
            [this] { setWindowTitle(model_->title()); });
    connect(model_.get(), &SystemInfoViewModel::sectionsChanged, this, &SystemInfoWindow::rebuildSections);
    // The model renews its own texts; the two button captions are not part of it and are set
    // separately.
    LanguageChange::follow(this, [this] {
        model_->update();
        retranslateButtons();
    });
    retranslateButtons();
    rebuildSections();
}

// Replaces all section widgets with ones made from the model's current sections, on the first
// build and on each sectionsChanged.
void SystemInfoWindow::rebuildSections() {
    ++rebuildCount_;
    // takeAt() hands over the layout item, and deleting that leaves its widget alive, so both need
    // freeing. The widget goes through deleteLater() because this can run inside a signal, with
    // calls to the old widgets still on the stack.
    while (QLayoutItem* item = sectionsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (SystemInfoSection* section : model_->sections()) {
        auto* box = new QWidget(sectionsList_);
        box->setObjectName(QStringLiteral("Section"));
        box->setProperty("sectionId", section->id());
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 14, 0, 0);
        boxLayout->setSpacing(4);
        auto* title = semibold(new QLabel(section->title(), box));
        title->setObjectName(QStringLiteral("SectionTitle"));
        title->setTextFormat(Qt::PlainText);
        connect(section, &SystemInfoSection::titleChanged, title,
                [title, section] { title->setText(section->title()); });
        boxLayout->addWidget(title);
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(0);
        // Spare width goes to the values; the label column is fixed.
        grid->setColumnStretch(1, 1);
        for (int i = 0; i < section->rows().size(); ++i)
            addRow(grid, i, section->rows()[i], box);
        boxLayout->addLayout(grid);
        sectionsLayout_->addWidget(box);
    }
}

void SystemInfoWindow::retranslateButtons() {
    copy_->setText(Loc::tr(QStringLiteral("dialog.system_info.copy")));
    close_->setText(Loc::tr(QStringLiteral("common.close")));
}

void SystemInfoWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can get more than one show event, so sizing and starting the refresh happen on the
    // first alone. The screens are handed over before the refresh starts, and with none reported
    // the model's displays are not touched.
    if (!opened_) {
        opened_ = true;
        WindowSizing::clampToScreen(this);
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (!screens.isEmpty())
            model_->setDisplays(displays(screens));
        model_->startRefresh();
    }
    focusClose();
    // Repeated once the event loop runs again, in case handling of the show moves the focus after
    // this call. With the window as context, the timer does nothing if the window is gone by then.
    QTimer::singleShot(0, this, [this] { focusClose(); });
}

void SystemInfoWindow::focusClose() {
    close_->setFocus(Qt::OtherFocusReason);
}

// Connections from Loc to this window are dropped before the model is disposed, so none of them
// can reach it afterwards. The refresh isn't started again by a later show, as opened_ stays set.
void SystemInfoWindow::onFinished() {
    disconnect(&Loc::instance(), nullptr, this, nullptr);
    model_->dispose();
    // A window from create() without the attribute is left to its holder or its Qt parent.
    // Deletion is deferred because this runs inside the window's own finished signal.
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}

} // namespace qb
