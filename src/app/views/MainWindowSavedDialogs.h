#pragma once

#include "app/viewmodels/Task.h"
#include "app/views/StorageProviderFileOpen.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace qb {

class IFileOpenDialog;
class MainWindowViewModel;
class ManageSavedWindow;

// What the saved connections' and the saved terminals' dialogs of a main window do
// alike: they are modal over the window, each with a key picker of its own that lives
// until the dialog has closed, and the window's settings hold their categories.
//
// A child of the window: its flows run in the window's task scope, and it outlives the
// controllers that hold it.
class MainWindowSavedDialogs : public QObject {
    Q_OBJECT

public:
    // Builds the manager over its own picker, as a child of the window.
    using ManagerFactory = std::function<ManageSavedWindow*(QWidget* owner, IFileOpenDialog* picker)>;

protected:
    // window: the owner of the dialogs (and of this object); viewModel: the window's.
    // Missing arguments are argument errors naming "window" and "viewModel".
    MainWindowSavedDialogs(QWidget* window, const MainWindowViewModel* viewModel);

    QWidget* window() const { return window_; }
    const MainWindowViewModel* viewModel() const { return viewModel_; }

    // The edit form of a saved record (Form::showAsync(owner, record, picker,
    // categories)) over the window: the accepted record, or none when cancelled.
    template <typename Form, typename Record>
    Task<std::optional<Record>> showFormAsync(std::optional<Record> record, QStringList categories) {
        // The picker lives in this frame until the dialog has closed.
        StorageProviderFileOpen picker(window_);
        auto showing = Form::showAsync(window_, std::move(record), &picker, std::move(categories));
        std::optional<Record> accepted = co_await std::move(showing);
        co_return accepted;
    }
    // The manager the factory builds, modal over the window; completes when it closed.
    Task<void> showManagerAsync(ManagerFactory create);
    // The category-name prompt over the window with its duplicate rule.
    Task<std::optional<QString>> askCategoryNameOverWindowAsync(QString title, QStringList categories,
                                                                std::optional<QString> currentName);

private:
    QWidget* window_;
    const MainWindowViewModel* viewModel_;
};

} // namespace qb
