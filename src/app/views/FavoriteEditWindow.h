/*
 * Declares the dialog that edits one favourite: create() builds the window together with its view
 * model, the widgets are kept as members so that texts and lists can be refreshed in place, and
 * favorite() is read once the dialog has closed.
 */
#pragma once

#include "app/viewmodels/FavoriteEditViewModel.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qb {

class FavoriteEditWindow : public QDialog {
    Q_OBJECT

public:
    static FavoriteEditWindow* create(QWidget* owner, const QStringList& savedConnectionNames,
                                      const std::optional<FavoriteLocation>& favorite);

    FavoriteEditViewModel* viewModel() const { return viewModel_; }
    // The built favourite when the dialog was accepted with OK, else nothing.
    std::optional<FavoriteLocation> favorite() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    FavoriteEditWindow(QWidget* owner, FavoriteEditViewModel* viewModel);
    void retranslate();
    void confirm();
    void syncTypeBox();
    void syncConnectionBox();

    // Not owned through this pointer: create() makes the model a child object of the window, so it
    // lives as long as the window does.
    FavoriteEditViewModel* viewModel_;
    QLabel* nameLabel_ = nullptr;
    QLabel* typeLabel_ = nullptr;
    QLabel* connectionLabel_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QLineEdit* nameBox_ = nullptr;
    QComboBox* typeBox_ = nullptr;
    QComboBox* connectionBox_ = nullptr;
    QLineEdit* pathBox_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool accepted_ = false;
};

} // namespace qb
