#pragma once

#include "app/viewmodels/FavoriteListViewModel.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include "app/viewmodels/Task.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace qb {

// Lists, adds, edits, deletes and reorders favourites, and lets the user pick one to
// open (the dialog is then accepted). Changes stay in the view model's working list.
class FavoriteListWindow : public QDialog {
    Q_OBJECT

public:
    // Missing lists are argument errors naming "favorites" and "savedConnectionNames".
    static FavoriteListWindow* create(QWidget* owner, const QList<FavoriteLocation>* favorites,
                                      const QStringList* savedConnectionNames,
                                      const std::optional<FavoriteLocation>& suggestion);

    FavoriteListViewModel* viewModel() const { return viewModel_; }
    QListWidget* list() const { return list_; }
    // Where an edit dialog opened from here is shown and awaited; tests answer it
    // through this hook. Nothing when the user cancels.
    std::function<Task<std::optional<FavoriteLocation>>(const std::optional<FavoriteLocation>&)>
        editFavorite;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    FavoriteListWindow(QWidget* owner, FavoriteListViewModel* viewModel);
    void retranslate();
    void syncItems();
    void syncSelection();
    void addFavorite();
    void editSelected();
    Task<void> addFavoriteAsync();
    Task<void> editSelectedAsync();
    static Task<std::optional<FavoriteLocation>>
    editInDialogAsync(QPointer<FavoriteListWindow> owner, std::optional<FavoriteLocation> favorite);
    void openSelected();
    int rowAt(int y) const;
    int insertIndexAt(int y) const;

    FavoriteListViewModel* viewModel_;
    QLabel* prompt_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* close_ = nullptr;
    QPoint pressPosition_;
    int pressedIndex_ = -1;
    bool moved_ = false;
};

} // namespace qb
