#pragma once

#include "app/viewmodels/Task.h"
#include "app/views/preview/DocumentWindow.h"
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QWidget;

namespace qb {

class PreviewViewModel;

// The quick-view window of F3: decoded text in the read-only text editor control (with
// syntax colours or formatted markdown), large text and hex through the document views,
// a zoomable picture, a video page with its poster, or the "cannot be previewed" page.
// It shows one model at a time; stepping to a neighbouring picture replaces the model
// and disposes the old one once the new one is shown, so browsing holds one decoded
// picture. What it shows alike with the editor is DocumentWindow's. Opened with open()
// and awaited, never run in a nested loop.
class PreviewWindow final : public DocumentWindow {
    Q_OBJECT

public:
    static constexpr int loadingDelayMs = 150;

    // A missing model is an argument error naming "viewModel".
    explicit PreviewWindow(std::shared_ptr<PreviewViewModel> viewModel, QWidget* owner = nullptr);
    ~PreviewWindow() override;

    // Missing arguments: "owner", "viewModel". Ends when the window has closed.
    static Task<void> showAsync(QWidget* owner, std::shared_ptr<PreviewViewModel> viewModel);
    // Built and prepared, not shown.
    static PreviewWindow* create(QWidget* owner, std::shared_ptr<PreviewViewModel> viewModel);

    PreviewViewModel* viewModel() const { return model_.get(); }

    Task<void> showSiblingAsync(int step);
    Task<void> goToAsync() override;
    Task<void> showApplicationsMenuAsync();
    void focusContent() override;

public Q_SLOTS:
    void done(int result) override;

protected:
    bool handleKey(QKeyEvent* event) override;
    bool filterContentEvent(QObject* watched, QEvent* event) override;
    void firstShown() override;
    void refresh() override;
    void onPaneStatusChanged() override;
    void documentViewsAttached() override;

private:
    void build();
    void buildMenu();
    void applyModel(std::shared_ptr<PreviewViewModel> model);
    void onPropertyChanged(const QString& name);
    void updateViewport();
    void updateBrowseArrows();
    void loadSyntax();
    void showLoading(bool shown);
    template <typename T> Task<T> withLoadingIndicatorAsync(Task<T> task);

    // Runs its step when a flow's frame unwinds, which is after the window has gone when
    // the window is deleted on its own; then it does nothing.
    struct Unwinding {
        QPointer<PreviewWindow> window;
        std::function<void(PreviewWindow&)> step;
        ~Unwinding() {
            if (window)
                step(*window);
        }
    };

    std::shared_ptr<PreviewViewModel> model_;
    QMetaObject::Connection modelConnection_;
    std::unique_ptr<QMenu> applicationsMenu_;
    bool browsing_ = false;
    int running_ = 0;

    QLabel* positionLabel_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* zoomFit_ = nullptr;
    QWidget* videoView_ = nullptr;
    QPushButton* openVideo_ = nullptr;
    QPushButton* openVideoWith_ = nullptr;
    QLabel* videoNoFrame_ = nullptr;
    QLabel* videoPoster_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QFrame* loadingOverlay_ = nullptr;
    QLabel* loadingLabel_ = nullptr;
    // The window's own work: it unwinds while the window's members still live, when the
    // window goes on its own as when its main window closes. Last, so it ends first.
    TaskScope tasks_{this};
};

} // namespace qb
