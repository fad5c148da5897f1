/*
 * Builds the LAN section and keeps it in step with two sources, the section's model and the
 * settings model. The constructor creates each widget and stores small update closures beside it:
 * by property name for either source, and in a plain list for translated captions. A change signal
 * then looks up its name and runs the closures found there, while a language change runs the
 * caption list. Peer rows are handled apart from this: syncRows() matches the row views to the
 * model's rows. Neither model is owned here, so both are reached through pointers tested before
 * the closures run.
 */
#include "app/views/settings/LanSyncSectionView.h"

#include "app/viewmodels/Command.h"
#include "app/viewmodels/LanPeerRowViewModel.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/views/LanguageChange.h"
#include "app/views/settings/FlowLayout.h"
#include "app/views/settings/HintLabel.h"
#include "app/views/settings/LanPeerRowView.h"
#include "app/views/settings/WrappingCheckBox.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qb {

namespace {

QString catalogText(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

// A button in a wrapping row, right and bottom margins as given, enabled as its command allows.
QPushButton* commandButton(QWidget* row, FlowLayout* flow, const char* name, Command* command, int right,
                           int bottom) {
    // The button sits in a holder whose margins make the gaps, which is why the flow layouts here
    // are created with spacing 0. Hiding the holder therefore removes the button and its gap
    // together.
    auto* holder = new QWidget(row);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, right, bottom);
    auto* button = new QPushButton(holder);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setMinimumWidth(88);
    holderLayout->addWidget(button);
    flow->addWidget(holder);
    // Reads the state once, since canExecuteChanged reports only later changes.
    button->setEnabled(command->canExecute());
    QObject::connect(command, &Command::canExecuteChanged, button,
                     [button, command] { button->setEnabled(command->canExecute()); });
    // With the command as context object, the connection ends when the command is destroyed, so a
    // later click cannot reach a dangling pointer.
    QObject::connect(button, &QPushButton::clicked, command, [command] { command->execute(); });
    return button;
}

// Qt 6.4 announces no live regions: a changed name is the closest a screen reader hears.
void announce(QWidget* widget) {
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace

// Both arguments are checked before any child is created or either model is used. The order at the
// end matters: signals are connected, captions set, bound values filled in, and the peer rows
// built last.
LanSyncSectionView::LanSyncSectionView(LanSyncSectionViewModel* viewModel, SettingsViewModel* settings,
                                       QWidget* parent)
    : QWidget(parent), model_(viewModel), settings_(settings) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    if (!settings)
        throw ArgumentNullException(QStringLiteral("settings"));
    setObjectName(QStringLiteral("LanSyncSection"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    QLabel* hint = createHintLabel(this, "LanHint");
    stack->addWidget(hint);
    bind(QStringLiteral("HintText"), [this, hint] { hint->setText(model_->hintText()); });

    // The two sharing switches are settings values, applied with OK like every other.
    const struct {
        const char* name;
        const char* key;
        SettingsSwitch which;
    } switches[] = {{"ShowPeerDrivesCheck", "settings.sync.show_peer_drives", SettingsSwitch::ShowPeerDrives},
                    {"ShareFilesCheck", "settings.sync.share_files", SettingsSwitch::ShareFiles}};
    for (const auto& s : switches) {
        auto* check = new WrappingCheckBox(this);
        check->setObjectName(QString::fromLatin1(s.name));
        // Copied out of the loop's table because the closures outlive it. The key points to a
        // string literal, so it stays valid for as long as the closures do.
        const char* key = s.key;
        const SettingsSwitch which = s.which;
        retexters_.append([check, key] { check->setText(catalogText(key)); });
        // Set before toggled is connected, so the starting value is not written back to the
        // settings.
        check->setChecked(settings->value(which));
        connect(check, &WrappingCheckBox::toggled, this, [this, which](bool on) {
            if (settings_)
                settings_->setValue(which, on);
        });
        // Filed under the name the settings model uses for this switch, which is how
        // onSettingsChanged() finds it. The blocker keeps a value that came from the settings from
        // returning to them as a toggle.
        settingsUpdaters_[SettingsViewModel::propertyName(which)].append([this, check, which] {
            const QSignalBlocker blocker(check->box());
            check->setChecked(settings_->value(which));
        });
        stack->addWidget(check);
    }
    QLabel* shareFilesHint = createHintLabel(this, "ShareFilesHint");
    shareFilesHint->setContentsMargins(28, 0, 0, 0);
    retexters_.append(
        [shareFilesHint] { shareFilesHint->setText(catalogText("settings.sync.share_files_hint")); });
    stack->addWidget(shareFilesHint);

    auto* serving = new WrappingCheckBox(this);
    serving->setObjectName(QStringLiteral("LanServingCheck"));
    retexters_.append([serving] { serving->setText(catalogText("settings.sync.lan_serving")); });
    // Unlike the two switches above, this one goes straight to the section's model. Its starting
    // state comes from the "Serving" closure, whose blocker keeps the first fill from calling
    // setServing().
    connect(serving, &WrappingCheckBox::toggled, this, [this](bool on) {
        if (model_)
            model_->setServing(on);
    });
    bind(QStringLiteral("Serving"), [this, serving] {
        const QSignalBlocker blocker(serving->box());
        serving->setChecked(model_->serving());
    });
    bind(QStringLiteral("CanChangeServing"),
         [this, serving] { serving->setEnabled(model_->canChangeServing()); });
    stack->addWidget(serving);
    QLabel* servingHint = createHintLabel(this, "LanServingHint");
    servingHint->setContentsMargins(28, 0, 0, 0);
    retexters_.append([servingHint] { servingHint->setText(catalogText("settings.sync.lan_serving_hint")); });
    stack->addWidget(servingHint);

    auto* banner = new QFrame(this);
    banner->setObjectName(QStringLiteral("LanProblemBanner"));
    banner->setStyleSheet(
        QStringLiteral("QFrame#LanProblemBanner { border: 1px solid #D13438; border-radius: 4px; }"));
    auto* bannerStack = new QVBoxLayout(banner);
    bannerStack->setContentsMargins(12, 8, 12, 8);
    bannerStack->setSpacing(8);
    auto* problem = new QLabel(banner);
    problem->setObjectName(QStringLiteral("LanProblemText"));
    problem->setWordWrap(true);
    bannerStack->addWidget(problem);
    auto* bannerButtons = new QWidget(banner);
    auto* bannerFlow = new FlowLayout(bannerButtons, 0, 0);
    QPushButton* retry =
        commandButton(bannerButtons, bannerFlow, "LanRetryButton", viewModel->retryCommand(), 8, 0);
    QPushButton* removeAll =
        commandButton(bannerButtons, bannerFlow, "LanRemoveAllButton", viewModel->removeAllCommand(), 0, 0);
    bannerStack->addWidget(bannerButtons);
    retexters_.append([retry, removeAll] {
        retry->setText(catalogText("settings.sync.lan_retry"));
        removeAll->setText(catalogText("settings.sync.lan_remove_all"));
    });
    bind(QStringLiteral("HasProblem"), [this, banner] { banner->setVisible(model_->hasProblem()); });
    bind(QStringLiteral("ProblemText"), [this, problem] {
        const QString text = model_->problemText();
        // An unchanged text stops here, so a repeated notification for the same problem is not
        // announced again.
        if (problem->text() == text)
            return;
        problem->setText(text);
        // The accessible name must be in place before the announcement, because a screen reader
        // told of a name change reads the name the widget has then.
        problem->setAccessibleName(text);
        announce(problem);
    });
    // The holder widgets of the buttons carry the visibility, so a hidden one leaves no gap.
    bind(QStringLiteral("ShowsRetry"),
         [this, retry] { retry->parentWidget()->setVisible(model_->showsRetry()); });
    bind(QStringLiteral("ShowsRemoveAll"),
         [this, removeAll] { removeAll->parentWidget()->setVisible(model_->showsRemoveAll()); });
    stack->addWidget(banner);

    QLabel* empty = createHintLabel(this, "LanEmptyText");
    retexters_.append([empty] { empty->setText(catalogText("settings.sync.lan_empty")); });
    bind(QStringLiteral("IsEmpty"), [this, empty] { empty->setVisible(model_->isEmpty()); });
    stack->addWidget(empty);

    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("LanPeerList"));
    // Kept as a member for syncRows(), which also takes this layout's parent widget as the parent
    // of new rows. The layout holds nothing but row views, so a position in it equals a row index.
    rowsLayout_ = new QVBoxLayout(list);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    stack->addWidget(list);

    auto* pairRow = new QWidget(this);
    auto* pairFlow = new FlowLayout(pairRow, 0, 0);
    QPushButton* pair = commandButton(pairRow, pairFlow, "LanPairButton", viewModel->pairCommand(), 8, 8);
    retexters_.append([pair] { pair->setText(catalogText("settings.sync.lan_pair")); });
    stack->addWidget(pairRow);

    // Hint and button share one container, so a single visibility change shows or hides both.
    auto* refresh = new QWidget(this);
    refresh->setObjectName(QStringLiteral("LanRefreshPasswords"));
    auto* refreshStack = new QVBoxLayout(refresh);
    refreshStack->setContentsMargins(0, 0, 0, 0);
    refreshStack->setSpacing(6);
    QLabel* refreshHint = createHintLabel(refresh, "LanRefreshPasswordsHint");
    refreshStack->addWidget(refreshHint);
    auto* refreshRow = new QWidget(refresh);
    auto* refreshFlow = new FlowLayout(refreshRow, 0, 0);
    QPushButton* refreshButton = commandButton(refreshRow, refreshFlow, "LanRefreshPasswordsButton",
                                               viewModel->refreshPasswordsCommand(), 8, 8);
    refreshStack->addWidget(refreshRow);
    retexters_.append(
        [refreshButton] { refreshButton->setText(catalogText("settings.sync.lan_refresh_passwords")); });
    bind(QStringLiteral("RefreshPasswordsHint"),
         [this, refreshHint] { refreshHint->setText(model_->refreshPasswordsHint()); });
    bind(QStringLiteral("ShowsRefreshPasswords"),
         [this, refresh] { refresh->setVisible(model_->showsRefreshPasswords()); });
    stack->addWidget(refresh);

    connect(viewModel, &LanSyncSectionViewModel::propertyChanged, this,
            &LanSyncSectionView::onPropertyChanged);
    connect(viewModel, &LanSyncSectionViewModel::rowsChanged, this, &LanSyncSectionView::syncRows);
    connect(settings, &SettingsViewModel::propertyChanged, this, &LanSyncSectionView::onSettingsChanged);
    LanguageChange::follow(this, [this] { retranslate(); });
    retranslate();
    // First fill of the widgets bound to the section's model. The settings closures are not run
    // here, as those switches already got their values when they were created.
    for (auto it = updaters_.cbegin(); it != updaters_.cend(); ++it)
        for (const std::function<void()>& update : it.value())
            update();
    syncRows();
}

// Registers an update without running it; the constructor's end does that for the first time. One
// property may have several updates, which run in the order they were added. They use model_
// unchecked, so they may only be run where it is known to be alive.
void LanSyncSectionView::bind(const QString& property, std::function<void()> update) {
    updaters_[property].append(std::move(update));
}

// Runs the caption closures alone. Texts composed by the model come through its property changes,
// and each peer row follows the language itself.
void LanSyncSectionView::retranslate() {
    for (const std::function<void()>& update : std::as_const(retexters_))
        update();
}

void LanSyncSectionView::onPropertyChanged(const QString& name) {
    // This test covers the closures below, which use model_ without one of their own.
    if (!model_)
        return;
    // A property that nothing was bound to is simply ignored.
    const auto found = updaters_.constFind(name);
    if (found == updaters_.cend())
        return;
    for (const std::function<void()>& update : found.value())
        update();
}

// The settings counterpart of onPropertyChanged(): its test of settings_ likewise covers the
// closures, which use the pointer unchecked.
void LanSyncSectionView::onSettingsChanged(const QString& name) {
    if (!settings_)
        return;
    const auto found = settingsUpdaters_.constFind(name);
    if (found == settingsUpdaters_.cend())
        return;
    for (const std::function<void()>& update : found.value())
        update();
}

QList<LanPeerRowView*> LanSyncSectionView::rowViews() const {
    return rowViews_;
}

// Makes the row views match the model's rows in content and order, reusing the view of each row
// that stays. Going from A, B, C to C, A, D drops the view of B, keeps those of A and C, creates
// one for D and lays them out as C, A, D.
void LanSyncSectionView::syncRows() {
    if (!model_)
        return;
    const QList<LanPeerRowViewModel*>& rows = model_->rows();
    QList<LanPeerRowView*> kept;
    for (LanPeerRowView* view : std::as_const(rowViews_)) {
        // Matched by pointer. A view whose model has been destroyed reports null, so it is not
        // found among live rows and is dropped.
        if (rows.contains(view->viewModel())) {
            kept.append(view);
            continue;
        }
        rowsLayout_->removeWidget(view);
        // Deletion waits for the event loop, so if a click on one of this row's own buttons led
        // here, the button still exists while its handler finishes.
        view->deleteLater();
    }
    QList<LanPeerRowView*> ordered;
    for (LanPeerRowViewModel* row : rows) {
        LanPeerRowView* view = nullptr;
        for (LanPeerRowView* candidate : std::as_const(kept))
            if (candidate->viewModel() == row)
                view = candidate;
        if (!view)
            view = new LanPeerRowView(row, rowsLayout_->parentWidget());
        ordered.append(view);
    }
    // At step i the places before i are already final, so taking the view out and inserting it at
    // i settles one more. With A, C in the layout and C, A, D wanted, step 0 gives C, A, step 1
    // leaves that as it is and step 2 adds D.
    for (int i = 0; i < ordered.size(); ++i) {
        rowsLayout_->removeWidget(ordered.at(i));
        rowsLayout_->insertWidget(i, ordered.at(i));
        // A child created after its parent was shown starts hidden, so a new row has to be shown
        // explicitly.
        ordered.at(i)->show();
    }
    rowViews_ = ordered;
}

LanSyncSectionViewModel* LanSyncSectionView::viewModel() const {
    return model_;
}

} // namespace qb
