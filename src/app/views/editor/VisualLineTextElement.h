#pragma once

#include "app/views/editor/VisualLineElement.h"

namespace qb {

// Document text shown as it is, except that characters a text layout would act on
// (control characters, U+2028, U+2029, U+0085) are drawn as visible symbols of the same
// length, so the layout never breaks or drops them and columns stay aligned.
class VisualLineTextElement : public VisualLineElement {
public:
    explicit VisualLineTextElement(qsizetype documentLength) : VisualLineElement(documentLength) {}

    int visualLength() const override { return int(documentLength()); }
    int layoutLength() const override { return int(documentLength()); }
    void appendLayoutText(QString& out, QStringView lineText, int from, int to) const override;
    bool isText() const override { return true; }
    bool canSplit() const override { return true; }
    std::unique_ptr<VisualLineElement> splitAt(qsizetype relativeDocumentOffset) override;

    static QChar displayChar(QChar c);
};

} // namespace qb
