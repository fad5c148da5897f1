#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QCheckBox;
class QTabWidget;
class QWidget;

namespace qb {

class EditViewModel;
class HexDocumentView;
class MarkdownView;
class OptionalNumberBox;
class SyntaxHighlighter;
class TextDocumentView;
class TextEditor;
class TextEditorSearchTarget;
class TextSearchBar;

// The F4 editor: small text in the text editor control (syntax colours, or formatted
// markdown), large text and hex through the document views, a picture with its size,
// crop and magic-wand tools, or the "cannot be edited" page; the model decides which.
// The window owns no editing logic: it binds the model, routes keys, menu items and
// buttons to it and keeps the editor's text and the model's in step.
//
// Closing a file with unsaved changes asks Save, Don't Save or Cancel (Cancel the
// default and the Escape answer), so one stray Escape never drops work; Escape during a
// session save cancels the save and keeps the window. Opened with open() and awaited.
class EditWindow final : public QDialog {
    Q_OBJECT

public:
    // A missing model is an argument error naming "viewModel".
    explicit EditWindow(std::shared_ptr<EditViewModel> viewModel, QWidget* owner = nullptr);
    ~EditWindow() override;

    // Missing arguments: "owner", "viewModel". Ends when the window has closed.
    static Task<void> showAsync(QWidget* owner, std::shared_ptr<EditViewModel> viewModel);
    // Built and prepared, not shown.
    static EditWindow* create(QWidget* owner, std::shared_ptr<EditViewModel> viewModel);

    EditViewModel* viewModel() const { return model_.get(); }
    TextEditor* textEditor() const { return text_; }
    TextDocumentView* textDocumentView() const { return textDocument_; }
    HexDocumentView* hexDocumentView() const { return hex_; }
    TextSearchBar* searchBar() const { return searchBar_; }
    QMenu* viewMenu() const { return viewMenu_; }
    QLabel* imageView() const { return imageView_; }
    QLabel* errorLabel() const { return errorLabel_; }
    SyntaxHighlighter* highlighter() const { return highlighter_.get(); }

    Task<void> goToAsync();
    // Empty folders take the defaults.
    Task<void> loadSyntaxAsync(QString applicationFolder = QString(), QString userFolder = QString());
    void focusContent();
    // Closes at once when nothing is unsaved, else asks first.
    Task<void> requestCloseAsync();

public Q_SLOTS:
    void done(int result) override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void buildMenu();
    QWidget* buildImageTools();
    void onPropertyChanged(const QString& name);
    void attachDocumentViews();
    void updateTextPresentation();
    void updateImage();
    void updateSyntaxStatus();
    void syncFromEditor();
    void syncToEditor(const QString& text);
    void refresh();
    void refreshImageTools();
    void retranslate();
    bool handleKey(QKeyEvent* event);
    void keep(Task<void> task);
    void postFocusContent();
    void closeNow();

    std::shared_ptr<EditViewModel> model_;
    std::unique_ptr<SyntaxHighlighter> highlighter_;
    std::unique_ptr<MarkdownView> markdown_;
    std::optional<Task<void>> syntaxLoad_;
    QMetaObject::Connection paneConnection_;
    bool syncing_ = false;
    bool closed_ = false;
    bool closing_ = false;
    bool asking_ = false;
    bool opened_ = false;

    QMenuBar* menuBar_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QAction* viewText_ = nullptr;
    QAction* viewHex_ = nullptr;
    QAction* viewFormatted_ = nullptr;
    QAction* wordWrap_ = nullptr;
    QAction* fileInfo_ = nullptr;
    QAction* imageToolsItem_ = nullptr;
    QAction* zoomBarItem_ = nullptr;
    QList<QAction*> zoomItems_;

    QWidget* saveProgressPanel_ = nullptr;
    QLabel* saveProgressLabel_ = nullptr;
    QPushButton* cancelSaveButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* zoomBar_ = nullptr;
    QPushButton* zoomOut_ = nullptr;
    QPushButton* zoomReset_ = nullptr;
    QPushButton* zoomIn_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    QLabel* targetInfoLabel_ = nullptr;
    QPushButton* modeButton_ = nullptr;
    QWidget* searchPanel_ = nullptr;
    TextSearchBar* searchBar_ = nullptr;
    TextEditorSearchTarget* editorTarget_ = nullptr;
    QWidget* fileInfoPanel_ = nullptr;
    QLabel* infoLabel_ = nullptr;
    QWidget* syntaxPanel_ = nullptr;
    QLabel* syntaxLabel_ = nullptr;
    QLabel* syntaxHintLabel_ = nullptr;
    QLabel* syntaxWarningLabel_ = nullptr;

    QWidget* imageTools_ = nullptr;
    QTabWidget* imageTabs_ = nullptr;
    QLabel* widthLabel_ = nullptr;
    QLabel* heightLabel_ = nullptr;
    OptionalNumberBox* widthBox_ = nullptr;
    OptionalNumberBox* heightBox_ = nullptr;
    QCheckBox* keepAspect_ = nullptr;
    QList<QLabel*> cropLabels_;
    OptionalNumberBox* cropXBox_ = nullptr;
    OptionalNumberBox* cropYBox_ = nullptr;
    OptionalNumberBox* cropWidthBox_ = nullptr;
    OptionalNumberBox* cropHeightBox_ = nullptr;
    QPushButton* cropButton_ = nullptr;
    QLabel* toleranceLabel_ = nullptr;
    OptionalNumberBox* toleranceBox_ = nullptr;
    QPushButton* removeBackground_ = nullptr;
    QPushButton* clearSelection_ = nullptr;
    QLabel* selectionCaption_ = nullptr;
    QLabel* selectionLabel_ = nullptr;
    QLabel* formatLabel_ = nullptr;
    QComboBox* formatBox_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QLineEdit* pathBox_ = nullptr;

    QWidget* contentPanel_ = nullptr;
    TextEditor* text_ = nullptr;
    QScrollArea* imageScroll_ = nullptr;
    QLabel* imageView_ = nullptr;
    QWidget* largeTextPanel_ = nullptr;
    TextDocumentView* textDocument_ = nullptr;
    QWidget* hexPanel_ = nullptr;
    HexDocumentView* hex_ = nullptr;
    QLabel* unsupported_ = nullptr;
    // The window's own work: it unwinds while the window's members still live, when the
    // window goes on its own as when its main window closes. Last, so it ends first.
    TaskScope tasks_{this};
};

} // namespace qb
