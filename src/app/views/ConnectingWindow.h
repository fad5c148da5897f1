#pragma once

#include "app/views/RemoteProgressWindow.h"

#include <QPointer>

class QLabel;
class QProgressBar;
class QScrollArea;
class QWidget;

namespace qb {

class ConnectingViewModel;

// The window over the main window while a panel connects. It follows its view model;
// a close that does not come from the button (the owner closing) asks for no cancel,
// so the attempt goes on without a window.
class ConnectingWindow final : public RemoteProgressWindow {
    Q_OBJECT

public:
    // A missing model is an argument error naming "viewModel".
    explicit ConnectingWindow(ConnectingViewModel* viewModel, QWidget* owner = nullptr);
    ~ConnectingWindow() override;

    // Creates, prepares and shows the window modally over the owner and returns it at
    // once. Missing arguments: "owner", "viewModel".
    static ConnectingWindow* show(QWidget* owner, ConnectingViewModel* viewModel);

    ConnectingViewModel* viewModel() const;

public Q_SLOTS:
    void reject() override;

protected:
    void opened() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void bind();
    void refresh();

    QPointer<ConnectingViewModel> viewModel_;
    QLabel* message_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* detailsArea_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QScrollArea* detailsScroll_ = nullptr;
    QLabel* details_ = nullptr;
    bool closing_ = false;
};

} // namespace qb
