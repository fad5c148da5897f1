#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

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

class DocumentScrollHost;
class HexDocumentView;
class MarkdownView;
class PreviewViewModel;
class SyntaxHighlighter;
class TextDocumentView;
class TextEditor;
class TextEditorSearchTarget;
class TextSearchBar;

// The quick-view window of F3: decoded text in the read-only text editor control (with
// syntax colours or formatted markdown), large text and hex through the document views,
// a zoomable picture, a video page with its poster, or the "cannot be previewed" page.
// It shows one model at a time; stepping to a neighbouring picture replaces the model
// and disposes the old one once the new one is shown, so browsing holds one decoded
// picture. Opened with open() and awaited, never run in a nested loop.
class PreviewWindow final : public QDialog {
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

    // The one set-up of the text editor control, shared with the edit window: monospace
    // at 12, no line numbers or links, scroll bars always shown, and the caret kept in
    // view when a resize would hide it.
    static void configureEditor(TextEditor* editor);

    PreviewViewModel* viewModel() const { return model_.get(); }
    TextEditor* textView() const { return text_; }
    TextDocumentView* textDocumentView() const { return textDocument_; }
    HexDocumentView* hexDocumentView() const { return hex_; }
    TextSearchBar* searchBar() const { return searchBar_; }
    QMenu* viewMenu() const { return viewMenu_; }
    SyntaxHighlighter* highlighter() const { return highlighter_.get(); }

    Task<void> showSiblingAsync(int step);
    Task<void> goToAsync();
    Task<void> showApplicationsMenuAsync();
    void focusContent();

public Q_SLOTS:
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void buildMenu();
    void applyModel(std::shared_ptr<PreviewViewModel> model);
    void onPropertyChanged(const QString& name);
    void attachDocumentViews();
    void updateTextPresentation();
    void updateImage();
    void updateViewport();
    void updateBrowseArrows();
    void refresh();
    bool handleKey(QKeyEvent* event);
    void keep(Task<void> task);
    void loadSyntax();
    void showLoading(bool shown);
    template <typename T> Task<T> withLoadingIndicatorAsync(Task<T> task);

    std::shared_ptr<PreviewViewModel> model_;
    QMetaObject::Connection modelConnection_;
    QMetaObject::Connection paneConnection_;
    std::unique_ptr<SyntaxHighlighter> highlighter_;
    std::unique_ptr<MarkdownView> markdown_;
    std::optional<Task<void>> syntaxLoad_;
    std::unique_ptr<QMenu> applicationsMenu_;
    bool browsing_ = false;
    bool closed_ = false;
    bool opened_ = false;
    int running_ = 0;

    QMenuBar* menuBar_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QAction* viewText_ = nullptr;
    QAction* viewHex_ = nullptr;
    QAction* viewFormatted_ = nullptr;
    QAction* wordWrap_ = nullptr;
    QAction* fileInfo_ = nullptr;
    QAction* zoomBarItem_ = nullptr;
    QList<QAction*> zoomItems_;
    QLabel* positionLabel_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QWidget* searchPanel_ = nullptr;
    TextSearchBar* searchBar_ = nullptr;
    TextEditorSearchTarget* editorTarget_ = nullptr;
    QWidget* fileInfoPanel_ = nullptr;
    QLabel* infoLabel_ = nullptr;
    QWidget* zoomBar_ = nullptr;
    QPushButton* zoomOut_ = nullptr;
    QPushButton* zoomReset_ = nullptr;
    QPushButton* zoomIn_ = nullptr;
    QPushButton* zoomFit_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    TextEditor* text_ = nullptr;
    QScrollArea* imageScroll_ = nullptr;
    QLabel* imageView_ = nullptr;
    QWidget* largeTextPanel_ = nullptr;
    TextDocumentView* textDocument_ = nullptr;
    QWidget* hexPanel_ = nullptr;
    HexDocumentView* hex_ = nullptr;
    QWidget* videoView_ = nullptr;
    QPushButton* openVideo_ = nullptr;
    QPushButton* openVideoWith_ = nullptr;
    QLabel* videoNoFrame_ = nullptr;
    QLabel* videoPoster_ = nullptr;
    QLabel* unsupported_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QFrame* loadingOverlay_ = nullptr;
    QLabel* loadingLabel_ = nullptr;
    // The window's own work: it unwinds while the window's members still live, when the
    // window goes on its own as when its main window closes. Last, so it ends first.
    TaskScope tasks_{this};
};

} // namespace qb
