#pragma once

#include "app/viewmodels/Task.h"
#include "app/views/preview/DocumentWindow.h"
#include <QPointer>
#include <memory>
#include <optional>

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
class OptionalNumberBox;

// The F4 editor: small text in the text editor control (syntax colours, or formatted
// markdown), large text and hex through the document views, a picture with its size,
// crop and magic-wand tools, or the "cannot be edited" page; the model decides which.
// The window owns no editing logic: it binds the model, routes keys, menu items and
// buttons to it and keeps the editor's text and the model's in step; what it shows alike
// with the preview is DocumentWindow's.
//
// Closing a file with unsaved changes asks Save, Don't Save or Cancel (Cancel the
// default and the Escape answer), so one stray Escape never drops work; Escape during a
// session save cancels the save and keeps the window. Opened with open() and awaited.
class EditWindow final : public DocumentWindow {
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
    QLabel* imageView() const { return imageView_; }
    QLabel* errorLabel() const { return errorLabel_; }

    Task<void> goToAsync() override;
    void focusContent() override;
    // Closes at once when nothing is unsaved, else asks first.
    Task<void> requestCloseAsync();

public Q_SLOTS:
    void done(int result) override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool handleKey(QKeyEvent* event) override;
    bool filterContentEvent(QObject* watched, QEvent* event) override;
    void firstShown() override;
    void refresh() override;
    void onPaneStatusChanged() override;

private:
    void build();
    void buildMenu();
    QWidget* buildImageTools();
    void onPropertyChanged(const QString& name);
    void updateSyntaxStatus();
    void syncFromEditor();
    void syncToEditor(const QString& text);
    void refreshImageTools();
    void retranslate();
    void postFocusContent();
    void closeNow();

    std::shared_ptr<EditViewModel> model_;
    bool syncing_ = false;
    bool closing_ = false;
    bool asking_ = false;

    QAction* imageToolsItem_ = nullptr;

    QWidget* saveProgressPanel_ = nullptr;
    QLabel* saveProgressLabel_ = nullptr;
    QPushButton* cancelSaveButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLabel* targetInfoLabel_ = nullptr;
    QPushButton* modeButton_ = nullptr;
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
    // The window's own work: it unwinds while the window's members still live, when the
    // window goes on its own as when its main window closes. Last, so it ends first.
    TaskScope tasks_{this};
};

} // namespace qb
