/*
 * Shows the help texts of a view model in a scrolling dialog and reports whether the user asked
 * for the shortcut editor. showAsync() creates the window, shows it and waits for the answer;
 * create() copies the owner's look before build() lays everything out. The content is read from
 * the model once, during build(), and only the captions of the two bottom buttons are renewed
 * later. The shortcuts button sets a flag and accepts the dialog, while OK and Escape reject it.
 * Links leave it open.
 */
#include "app/views/HelpWindow.h"

#include "app/viewmodels/HelpViewModel.h"
#include "app/viewmodels/MenuLabels.h"
#include "app/views/DialogCompletion.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/platform/PlatformActions.h"

#include <QCoroFuture>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

// Distance from the left edge to the descriptions. The key labels take 190 - 12 = 178 of it and
// the grid's column gap takes the other 12.
constexpr int keysColumnWidth = 190;

QLabel* textLabel(const QString& text, QWidget* parent, const char* objectName) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    // Without this a QLabel guesses the format, and a text that looks like markup would be drawn
    // as rich text instead of as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Works on a copy of the label's current font, so family and slant stay as they are. A point size
// of 0 keeps the size too; the subtitle passes 16.
QLabel* semibold(QLabel* label, double pointSize = 0) {
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    label->setFont(font);
    return label;
}

// The dimmed text of intro and notes.
QLabel* faded(QLabel* label, double opacity) {
    // Takes the text colour the label has right now and changes only its alpha, so 0.75 lets a
    // quarter of the background through. The result is fixed on the label: a later palette change
    // on the window no longer reaches this colour.
    QPalette palette = label->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(opacity);
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

HelpWindow::HelpWindow(QWidget* owner, std::shared_ptr<HelpViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)),
      openLink_([](const QString& url) { PlatformActions().openWithShell(url); }) {}

HelpWindow* HelpWindow::create(QWidget* owner, std::shared_ptr<HelpViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new HelpWindow(owner, std::move(viewModel));
    // Font and palette must be set before build(), because semibold() and faded() derive their
    // values from what the new labels inherit at that moment.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    return window;
}

Task<bool> HelpWindow::showAsync(QWidget* owner, std::shared_ptr<HelpViewModel> viewModel) {
    QPointer<HelpWindow> window = create(owner, std::move(viewModel));
    // After the wait only the awaited value is used, not the window, which may be gone by then.
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    const bool requested = co_await std::move(showing);
    co_return requested;
}

void HelpWindow::build() {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(model_->title());
    setMinimumSize(520, 400);
    resize(700, 660);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("HelpScroll"));
    // The content follows the width of the view, so the labels wrap to it and no horizontal scroll
    // bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    // The 12 on the right keeps the text clear of the vertical scroll bar.
    stack->setContentsMargins(0, 0, 12, 0);
    stack->setSpacing(0);

    stack->addWidget(semibold(textLabel(model_->subtitle(), content, "Subtitle"), 16));
    stack->addSpacing(4);
    stack->addWidget(faded(textLabel(model_->intro(), content, "Intro"), 0.75));

    auto* sectionsList = new QWidget(content);
    sectionsList->setObjectName(QStringLiteral("SectionsList"));
    auto* sections = new QVBoxLayout(sectionsList);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    for (const HelpSection& section : model_->sections()) {
        sections->addSpacing(14);
        sections->addWidget(semibold(textLabel(section.title, sectionsList, "SectionTitle")));
        sections->addSpacing(4);
        // The grid starts without a parent and gets its owner from addLayout() below. The labels
        // name sectionsList as their parent themselves, so they belong to the right widget from
        // the start.
        auto* rows = new QGridLayout;
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setHorizontalSpacing(12);
        rows->setVerticalSpacing(2);
        rows->setColumnMinimumWidth(0, keysColumnWidth - 12);
        // All spare width goes to the descriptions. Together with the fixed key width this lines
        // up the columns of all sections, though each has a grid of its own.
        rows->setColumnStretch(1, 1);
        for (int i = 0; i < section.rows.size(); ++i) {
            QLabel* keys = semibold(textLabel(section.rows[i].keys, sectionsList, "Keys"));
            keys->setFixedWidth(keysColumnWidth - 12);
            // Top alignment keeps the keys level with the first line of a description that wraps.
            rows->addWidget(keys, i, 0, Qt::AlignTop);
            rows->addWidget(textLabel(section.rows[i].description, sectionsList, "Description"), i, 1,
                            Qt::AlignTop);
        }
        sections->addLayout(rows);
        for (const QString& note : section.notes) {
            sections->addSpacing(4);
            sections->addWidget(faded(textLabel(note, sectionsList, "Note"), 0.8));
        }
    }
    stack->addWidget(sectionsList);

    stack->addSpacing(14);
    stack->addWidget(semibold(textLabel(model_->linksTitle(), content, "LinksTitle")));
    stack->addSpacing(4);
    auto* linksList = new QWidget(content);
    linksList->setObjectName(QStringLiteral("LinksList"));
    auto* links = new QVBoxLayout(linksList);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(4);
    for (const HelpLink& link : model_->links()) {
        auto* button = new QPushButton(link.label, linksList);
        button->setObjectName(QStringLiteral("LinkButton"));
        // The button shows only the label, so the tooltip tells where the link leads.
        button->setToolTip(link.url);
        button->setFlat(true);
        // Keeps Enter with the OK button even when a link has the focus.
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 0; min-height: 0; text-align: left;"
                           " color: palette(highlight); background: transparent; }"));
        // Copied for the handler, which runs long after the loop variable is gone.
        const QString url = link.url;
        connect(button, &QPushButton::clicked, this, [this, url] {
            if (openLink_)
                openLink_(url);
        });
        // Left alignment keeps the button at its own width; otherwise the whole line would react
        // to clicks.
        links->addWidget(button, 0, Qt::AlignLeft);
    }
    stack->addWidget(linksList);
    // Takes up the spare height when the window is taller than the text, so the sections stay
    // together at the top.
    stack->addStretch();
    // The layout has to be in place before the widget is handed over. The scroll area owns the
    // content from here on.
    scroll->setWidget(content);
    // The stretch gives all extra height to the scroll area, and the button row below stays
    // visible while the text scrolls.
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    shortcuts_ = new QPushButton(this);
    shortcuts_->setObjectName(QStringLiteral("ShortcutsButton"));
    shortcuts_->setAutoDefault(false);
    ok_ = new QPushButton(this);
    ok_->setObjectName(QStringLiteral("OkButton"));
    ok_->setMinimumWidth(80);
    ok_->setDefault(true);
    buttons->addWidget(shortcuts_);
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    layout->addLayout(buttons);

    connect(shortcuts_, &QPushButton::clicked, this, [this] {
        // The flag is set first because accept() announces the end of the dialog at once, and its
        // listeners may already ask for shortcutsRequested().
        shortcutsRequested_ = true;
        accept();
    });
    // Escape rejects the dialog by itself; Enter presses the default OK.
    connect(ok_, &QPushButton::clicked, this, &QDialog::reject);
    // Any property change renews both captions. The OK text comes from Loc, yet it is this signal
    // of MenuLabels that triggers reading it again.
    connect(&MenuLabels::instance(), &MenuLabels::propertyChanged, this, [this] { retranslateButtons(); });
    retranslateButtons();
}

void HelpWindow::retranslateButtons() {
    shortcuts_->setText(MenuLabels::instance().item(QStringLiteral("action.keyboard_shortcuts")));
    ok_->setText(Loc::tr(QStringLiteral("common.ok")));
}

void HelpWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
    focusOk();
    // The focus is set at once and again after the pending events, in case the rest of the showing
    // moves it away. With this window as the timer's context, the second call is dropped if the
    // window is destroyed first.
    QTimer::singleShot(0, this, [this] { focusOk(); });
}

void HelpWindow::focusOk() {
    ok_->setFocus(Qt::OtherFocusReason);
}

} // namespace qb
