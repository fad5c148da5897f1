/*
 * Registers three window commands, help, about and system_info, and carries out each one through
 * the window and dialog interfaces it was given. The constructor parents the flow to the window's
 * QObject, which is how a later lookup finds it again. Help and system information are coroutines
 * that build a fresh model per run and share it with the dialog; about finishes in one call.
 */
#include "app/controllers/HelpFlow.h"

#include "app/viewmodels/CommandRegistry.h"

#include "app/AppInfo.h"
#include "app/controllers/IHelpDialogs.h"
#include "app/services/LinuxSystemInfoReader.h"
#include "app/services/SystemInfoReader.h"
#include "app/viewmodels/HelpViewModel.h"
#include "app/controllers/IHelpWindow.h"
#include "app/viewmodels/SystemInfoViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

namespace qb {

HelpFlow::HelpFlow(IHelpWindow& window, std::unique_ptr<IHelpDialogs> dialogs,
                   std::shared_ptr<ISystemInfoSource> source)
    : QObject(window.windowObject()), window_(window), dialogs_(std::move(dialogs)),
      source_(source ? std::move(source) : sharedSource()) {
    // Checked before any command is registered, so a failed construction leaves no callback
    // holding this object.
    if (!dialogs_)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    // The callbacks capture a plain this, so they may run only while the flow lives.
    CommandRegistry& commands = window_.commands();
    commands.addFlow(QStringLiteral("help"), [this] { return showHelpAsync(); });
    commands.add(QStringLiteral("about"), [this](const QVariant&) { showAbout(); });
    commands.addFlow(
        QStringLiteral("system_info"), [this] { return showSystemInfoAsync(); },
        QStringLiteral("dialog.system_info.title"));
}

HelpFlow::~HelpFlow() = default;

HelpFlow* HelpFlow::of(const QObject* window) {
    return window ? window->findChild<HelpFlow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

std::shared_ptr<ISystemInfoSource> HelpFlow::sharedSource() {
#ifdef Q_OS_MACOS
    // Built on the first call, even if several threads arrive together, then shared by later
    // callers.
    static const std::shared_ptr<ISystemInfoSource> source = std::make_shared<SystemInfoReader>();
#else
    static const std::shared_ptr<ISystemInfoSource> source = std::make_shared<LinuxSystemInfoReader>();
#endif
    return source;
}

Task<void> HelpFlow::showHelpAsync() {
    IHelpWindow& window = window_;
    auto model = std::make_shared<HelpViewModel>(window.shortcutMap(), Loc::instance().language());
    auto showing = dialogs_->showHelpAsync(model);
    const bool shortcutsRequested = co_await std::move(showing);
    const QString editor = QStringLiteral("keyboard_shortcuts");
    // With the editor unregistered, a request for it ends like a plain close: focus returns to the
    // active panel.
    if (shortcutsRequested && window.commands().isRegistered(editor)) {
        auto editing = window.commands().runAsync(editor);
        co_await std::move(editing);
        co_return;
    }
    window.requestPanelFocus(window.activePanel());
}

// A closed window shows no message: its window shows each one in a task of its own
// scope, which the close cancelled.
void HelpFlow::showAbout() {
    window_.showMessage(Loc::tr(QStringLiteral("dialog.about.title")), AppInfo::aboutText(),
                        MessageIcon::Information, AppInfo::homePageUrl());
}

Task<void> HelpFlow::showSystemInfoAsync() {
    IHelpWindow& window = window_;
    auto model = std::make_shared<SystemInfoViewModel>(source_, window.scheduler());
    auto loading = model->loadAsync();
    // An exception from loading leaves here, before the dialog call.
    co_await std::move(loading);
    dialogs_->showSystemInfo(model);
}

} // namespace qb
