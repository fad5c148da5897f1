#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;

namespace qb {

class DocumentPaneViewModel;
class TextEditor;
class TextSearchViewModel;

// A text the find bar searches whole, in memory: the editor control's.
class ISearchTarget : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual QString text() const = 0;
    // Selects length UTF-16 units from start and shows them.
    virtual void select(qint64 start, qint64 length) = 0;

Q_SIGNALS:
    void textChanged();
};

// The editor control as a search target. A selection outside its current text (which
// shrank meanwhile) is ignored.
class TextEditorSearchTarget : public ISearchTarget {
    Q_OBJECT

public:
    // A missing editor raises ArgumentNullException ("editor").
    explicit TextEditorSearchTarget(TextEditor* editor, QObject* parent = nullptr);
    QString text() const override;
    void select(qint64 start, qint64 length) override;

private:
    QPointer<TextEditor> editor_;
};

// The find bar: a label, the mode box (text or hex bytes, shown only while the pane shows
// hex), the query box (Enter goes to the next match), the counter, Previous, Next and a
// close button. It searches an editor's text or a document pane through its view model
// and shows each selected match in the target.
class TextSearchBar : public QWidget {
    Q_OBJECT

public:
    explicit TextSearchBar(QWidget* parent = nullptr);
    ~TextSearchBar() override;

    TextSearchViewModel* viewModel() const;
    // Binds to model (or to nothing), handing it the pane or the target's text.
    void setViewModel(TextSearchViewModel* model);
    // A missing target raises ArgumentNullException ("target").
    void attach(ISearchTarget* target);
    // A missing pane raises ArgumentNullException ("document").
    void attachDocument(DocumentPaneViewModel* pane);
    void detachDocument();
    void focusSearchInput();

    QComboBox* modeBox() const { return modeBox_; }
    QLineEdit* searchBox() const { return searchBox_; }
    QLabel* countLabel() const { return countLabel_; }
    QPushButton* previousButton() const { return previousButton_; }
    QPushButton* nextButton() const { return nextButton_; }
    QToolButton* closeButton() const { return closeButton_; }

Q_SIGNALS:
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshTexts();
    void onSelectionRequested(qint64 offset, qint64 length);

    QLabel* label_;
    QComboBox* modeBox_;
    QLineEdit* searchBox_;
    QLabel* countLabel_;
    QPushButton* previousButton_;
    QPushButton* nextButton_;
    QToolButton* closeButton_;
    QPointer<TextSearchViewModel> model_;
    QPointer<ISearchTarget> target_;
    QPointer<DocumentPaneViewModel> pane_;
    bool refreshing_ = false;
};

} // namespace qb
