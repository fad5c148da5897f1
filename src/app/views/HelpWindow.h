#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>

#include <functional>
#include <memory>

class QPushButton;

namespace qb {

class HelpViewModel;

// The built-in help over one HelpViewModel: the shortcuts in force, the fixed keys,
// the mouse notes and the links to the product's pages. Links open in the system's
// browser and leave the window open; the Keyboard Shortcuts button closes it and
// reports that the shortcut editor should open next.
class HelpWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; true only when closed by the Keyboard Shortcuts button.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<HelpViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static HelpWindow* create(QWidget* owner, std::shared_ptr<HelpViewModel> viewModel);

    bool shortcutsRequested() const { return shortcutsRequested_; }
    bool isAccepted() const { return shortcutsRequested_; }
    // Where links go; the system's opener unless a test replaces it.
    void setLinkOpener(std::function<void(const QString&)> opener) { openLink_ = std::move(opener); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    HelpWindow(QWidget* owner, std::shared_ptr<HelpViewModel> viewModel);
    void build();
    void retranslateButtons();
    void focusOk();

    std::shared_ptr<HelpViewModel> model_;
    std::function<void(const QString&)> openLink_;
    bool shortcutsRequested_ = false;
    QPushButton* shortcuts_ = nullptr;
    QPushButton* ok_ = nullptr;
};

} // namespace qb
