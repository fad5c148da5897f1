/*
 * A widget filled by one text area, to which it passes view, font and read-only settings. The text
 * lives in a document, either the editor's own or one handed in, and attach points both the signal
 * forwarding and the area at it. Changes in the document or the area come out again as the
 * editor's own signals.
 */
#include "app/views/editor/TextEditor.h"

#include "app/AppFonts.h"

#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextView.h"

#include <QEvent>
#include <QVBoxLayout>

namespace qb {

TextEditor::TextEditor(QWidget* parent) : QWidget(parent), area_(new TextArea(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area_);
    setFocusProxy(area_);
    area_->textView()->setTextFont(AppFonts::fixedFont());
    connect(area_, &TextArea::readOnlyChanged, this, &TextEditor::readOnlyChanged);
    ownDocument_ = new TextDocument(this);
    attach(ownDocument_);
}

TextEditor::~TextEditor() = default;

TextView* TextEditor::textView() const {
    return area_->textView();
}

TextDocument* TextEditor::document() const {
    return document_;
}

void TextEditor::setDocument(TextDocument* document) {
    // Null selects the editor's own document, created again if it is gone.
    if (!document) {
        if (!ownDocument_)
            ownDocument_ = new TextDocument(this);
        document = ownDocument_;
    }
    if (document == document_)
        return;
    // Attaching comes first, so listeners of both signals already find the new document.
    attach(document);
    Q_EMIT documentChanged();
    Q_EMIT textChanged();
}

void TextEditor::attach(TextDocument* document) {
    // Otherwise edits in the former document would still be reported as textChanged here.
    if (document_)
        disconnect(document_, nullptr, this, nullptr);
    document_ = document;
    connect(document_, &TextDocument::textChanged, this, &TextEditor::textChanged);
    area_->setDocument(document);
}

QString TextEditor::text() const {
    return document_ ? document_->text() : QString();
}

void TextEditor::setText(const QString& text) {
    // This goes to the document directly, so it works in read-only mode too. The replace records
    // an undo step, hence the clearing afterwards; textChanged is sent before the history is
    // cleared and the caret returns to 0.
    document_->setText(text);
    document_->undoStack().clear();
    area_->setCaretOffset(0);
}

bool TextEditor::wordWrap() const {
    return area_->textView()->wordWrap();
}

void TextEditor::setWordWrap(bool wrap) {
    if (wrap == wordWrap())
        return;
    area_->textView()->setWordWrap(wrap);
    area_->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    area_->scrollToCaret();
    Q_EMIT wordWrapChanged(wrap);
}

bool TextEditor::isReadOnly() const {
    return area_->isReadOnly();
}

void TextEditor::setReadOnly(bool readOnly) {
    area_->setReadOnly(readOnly);
}

QFont TextEditor::textFont() const {
    return area_->textView()->textFont();
}

void TextEditor::setTextFont(const QFont& font) {
    area_->textView()->setTextFont(font);
}

bool TextEditor::isDarkTheme() const {
    // Lightness runs from 0 to 255, so a base colour of 127 counts as dark and 128 as light.
    return palette().color(QPalette::Base).lightness() < 128;
}

void TextEditor::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Sent for every palette change, even when isDarkTheme still gives the same answer.
    if (event->type() == QEvent::PaletteChange)
        Q_EMIT themeChanged();
}

} // namespace qb
