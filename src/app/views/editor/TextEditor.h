#pragma once

#include <QPointer>
#include <QWidget>

namespace qb {

class TextArea;
class TextDocument;
class TextView;

// The text editor control as a whole: a TextArea over a TextDocument, with the text in
// and out, word wrap, read-only mode and the font. It owns a document of its own until
// another one is set; setText replaces the text and starts a fresh undo history.
class TextEditor : public QWidget {
    Q_OBJECT
public:
    explicit TextEditor(QWidget* parent = nullptr);
    ~TextEditor() override;

    TextArea* textArea() const { return area_; }
    TextView* textView() const;
    TextDocument* document() const;
    // A document set here is not owned; null gives the editor a fresh empty one.
    void setDocument(TextDocument* document);

    QString text() const;
    void setText(const QString& text);
    bool wordWrap() const;
    void setWordWrap(bool wrap);
    bool isReadOnly() const;
    void setReadOnly(bool readOnly);
    QFont textFont() const;
    void setTextFont(const QFont& font);
    // The dark variant: the Base colour of the palette has a lightness below 128.
    bool isDarkTheme() const;

Q_SIGNALS:
    void textChanged();
    void documentChanged();
    void wordWrapChanged(bool wrap);
    void readOnlyChanged(bool readOnly);
    // The palette changed (the application's or this editor's own).
    void themeChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    void attach(TextDocument* document);

    TextArea* area_;
    QPointer<TextDocument> document_;
    TextDocument* ownDocument_ = nullptr;
};

} // namespace qb
