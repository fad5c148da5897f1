#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>

class QAction;
class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace qb {

class DocumentWindowViewModel;
class HexDocumentView;
class MarkdownView;
class SyntaxHighlighter;
class TextDocumentView;
class TextEditor;
class TextEditorSearchTarget;
class TextSearchBar;

// The frame the preview (F3) and the editor (F4) share: the View menu (text, hex,
// formatted, wrap, file information, zoom bar and steps), the file information line,
// the zoom buttons, the text editor control, the picture, the large-text and hex document
// views, the "cannot be" page and the find bar, bound to a DocumentWindowViewModel; the
// zoom and find keys and Escape out of the find bar; go to line in the editor control;
// syntax colours and formatted markdown over the editor; and the teardown when the window
// closes. Each window builds its own layout from these parts, adds its own controls and
// keys, and tells the frame which model is shown.
class DocumentWindow : public QDialog {
    Q_OBJECT

public:
    // The one set-up of the text editor control in both windows: monospace at 12, no line
    // numbers or links, scroll bars always shown, and the caret kept in view when a resize
    // would hide it.
    static void configureEditor(TextEditor* editor);

    TextEditor* textEditor() const { return text_; }
    TextDocumentView* textDocumentView() const { return textDocument_; }
    HexDocumentView* hexDocumentView() const { return hex_; }
    TextSearchBar* searchBar() const { return searchBar_; }
    QMenu* viewMenu() const { return viewMenu_; }
    SyntaxHighlighter* highlighter() const { return highlighter_.get(); }

    // Empty folders take the defaults: the shipped definitions and "syntax" in the
    // configuration directory. Colours small text only.
    Task<void> loadSyntaxAsync(QString applicationFolder = QString(), QString userFolder = QString());
    virtual void focusContent() = 0;

protected:
    DocumentWindow(QWidget* owner, const QString& name);

    // Ends when the window has closed, then deletes it. The wait belongs to the owner, not
    // to the window, whose own work ends as it closes.
    static Task<void> showUntilClosedAsync(QWidget* owner, QPointer<DocumentWindow> window);
    // Prepared over its owner, window-modal, at that size and centred on it.
    void placeOver(QWidget* owner, int width, int height);

    // The menu bar with an empty View menu; gives the padded layout below it.
    QVBoxLayout* buildFrame(int minimumWidth, int minimumHeight);
    // Text, Hex and Formatted (at most one ticked: a binary file shows none), Word wrap
    // and File information.
    void addViewItems();
    // Zoom bar, Zoom in, Zoom out and 100%.
    void addZoomItems();
    QBoxLayout* buildFileInfoPanel(bool stacked);
    // The bar with "-", "100%" and "+"; steps of a fixed width when asked.
    QHBoxLayout* buildZoomBar(int topMargin, bool fixedStepWidths);
    QPushButton* addZoomButton(QHBoxLayout* layout, const char* name, const QString& text, int width,
                               bool fixed);
    void addZoomLabel(QHBoxLayout* layout);
    void buildImageView(QWidget* content, QGridLayout* grid);
    void buildDocumentPanels(QWidget* content, QGridLayout* grid);
    void buildUnsupportedLabel(QWidget* content, QGridLayout* grid);
    void buildSearchPanel(QVBoxLayout* inner);
    // The syntax highlighter and the markdown view over the editor control.
    void attachTextServices();

    // The model whose content the frame shows; the window keeps it alive.
    void setShownModel(DocumentWindowViewModel* model) { shown_ = model; }
    DocumentWindowViewModel* shownModel() const { return shown_; }

    // The pane's views and the find bar follow the model's document pane, or the editor
    // control's text when there is none.
    void attachDocumentViews();
    virtual void onPaneStatusChanged() = 0;
    // After the views were attached: the window's own status of the pane.
    virtual void documentViewsAttached() {}
    void updateTextPresentation();
    void updateImage();
    // Title, information line, zoom bar, presentations, find bar and the View menu.
    void refreshFrame();
    // Everything the window shows from its model.
    virtual void refresh() = 0;
    // Focuses the editor control or the document view shown; false when none is.
    bool focusDocument();
    void keep(Task<void> task);

    // A menu of the bar is open: its keys are its own.
    bool isMenuOpen() const;
    // Command-key zoom steps, find (Ctrl+F) and go to (Ctrl+L); false for other keys and
    // when there is nothing to search.
    bool handleFrameCommandKey(int key);
    // Escape in the open find bar closes it.
    bool closeSearchFromKey();
    virtual bool handleKey(QKeyEvent* event) = 0;
    // Events of the content other than keys; true when taken.
    virtual bool filterContentEvent(QObject* watched, QEvent* event);
    virtual Task<void> goToAsync() = 0;

    // Go to line in the editor control: its line count, the prompt, and the move.
    int editorLineCount() const;
    Task<std::optional<QString>> askEditorLineAsync(int lines);
    void moveToEditorLine(int line);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Coming back to the window (from the program that may have changed the file) looks
    // at the shown file on disk once.
    void changeEvent(QEvent* event) override;
    // Once, when the window is first shown.
    virtual void firstShown() = 0;
    // Lets the views, the find bar and the text services go; the window disposes its model.
    void releaseFrame();

    DocumentWindowViewModel* shown_ = nullptr;
    std::unique_ptr<SyntaxHighlighter> highlighter_;
    std::unique_ptr<MarkdownView> markdown_;
    std::optional<Task<void>> syntaxLoad_;
    QMetaObject::Connection paneConnection_;
    bool closed_ = false;
    bool opened_ = false;

    QMenuBar* menuBar_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QAction* viewText_ = nullptr;
    QAction* viewHex_ = nullptr;
    QAction* viewFormatted_ = nullptr;
    QAction* wordWrap_ = nullptr;
    QAction* fileInfo_ = nullptr;
    QAction* zoomBarItem_ = nullptr;
    QList<QAction*> zoomItems_;
    QWidget* fileInfoPanel_ = nullptr;
    QLabel* infoLabel_ = nullptr;
    QWidget* zoomBar_ = nullptr;
    QPushButton* zoomOut_ = nullptr;
    QPushButton* zoomReset_ = nullptr;
    QPushButton* zoomIn_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    TextEditor* text_ = nullptr;
    QScrollArea* imageScroll_ = nullptr;
    QLabel* imageView_ = nullptr;
    QWidget* largeTextPanel_ = nullptr;
    TextDocumentView* textDocument_ = nullptr;
    QWidget* hexPanel_ = nullptr;
    HexDocumentView* hex_ = nullptr;
    QLabel* unsupported_ = nullptr;
    QWidget* searchPanel_ = nullptr;
    TextSearchBar* searchBar_ = nullptr;
    TextEditorSearchTarget* editorTarget_ = nullptr;
};

} // namespace qb
