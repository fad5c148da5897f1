#pragma once

#include "app/views/editor/VisualLineElement.h"

namespace qb {

// Formatted text of its own (a bullet, an entity's character) shown in place of
// `documentLength` document characters, styled like the text around it.
class GlyphElement : public VisualLineElement {
public:
    GlyphElement(qsizetype documentLength, QString text, bool whitespace = false)
        : VisualLineElement(documentLength), text_(std::move(text)), whitespace_(whitespace) {}

    const QString& text() const { return text_; }
    int layoutLength() const override { return int(text_.size()); }
    void appendLayoutText(QString& out, QStringView, int from, int to) const override {
        out.append(QStringView(text_).mid(from, to - from));
    }
    bool isWhitespace() const override { return whitespace_; }

private:
    QString text_;
    bool whitespace_;
};

} // namespace qb
