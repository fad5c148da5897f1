/*
 * Shows a manager window and the category-name prompt over one main window on behalf of the dialog
 * classes derived from it. The manager's flow creates a key picker, lets the factory build the
 * window over it and waits until that window has closed. The name prompt goes straight to
 * PanelCategories.
 */
#include "app/views/MainWindowSavedDialogs.h"

#include "app/controllers/PanelCategories.h"
#include "app/views/DialogCompletion.h"
#include "app/views/ManageSavedWindow.h"
#include "core/Exception.h"

#include <QPointer>

namespace qb {

MainWindowSavedDialogs::MainWindowSavedDialogs(QWidget* window, const MainWindowViewModel* viewModel)
    : QObject(window), window_(window), viewModel_(viewModel) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
}

Task<void> MainWindowSavedDialogs::showManagerAsync(ManagerFactory create) {
    // The manager gets only a plain pointer to this picker, so the picker has to stay in the
    // coroutine's frame until the wait below has ended.
    StorageProviderFileOpen picker(window_);
    QPointer<ManageSavedWindow> manager = create(window_, &picker);
    auto showing = DialogCompletion::showWindowModalAsync(window_, manager);
    co_await std::move(showing);
}

Task<std::optional<QString>>
MainWindowSavedDialogs::askCategoryNameOverWindowAsync(QString title, QStringList categories,
                                                       std::optional<QString> currentName) {
    return PanelCategories::askNameAsync(window_, std::move(title), std::move(categories),
                                         std::move(currentName));
}

} // namespace qb
