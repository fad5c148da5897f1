/*
 * Turns a run of document text into layout text of equal length, swapping control and separator
 * characters one for one, and cuts such a run in two.
 */
#include "app/views/editor/VisualLineTextElement.h"

namespace qb {

QChar VisualLineTextElement::displayChar(QChar c) {
    const char16_t u = c.unicode();
    // A tab passes through as it is, so its width is left to the layout.
    if (u == u'\t')
        return c;
    if (u < 0x20)
        return QChar(0x2400 + u); // the control pictures block: ␀, ␁, ...
    if (u == 0x7F)
        return QChar(0x2421);
    if (u == 0x0085 || u == 0x2028 || u == 0x2029)
        return QChar(0x21B5);
    return c;
}

void VisualLineTextElement::appendLayoutText(QString& out, QStringView lineText, int from, int to) const {
    const qsizetype start = out.size();
    const qsizetype begin = relativeOffset() + from;
    out.append(lineText.mid(begin, to - from));
    QChar* data = out.data() + start;
    for (qsizetype i = 0, n = to - from; i < n; ++i) {
        const char16_t u = data[i].unicode();
        if (u < 0x20 || u == 0x7F || u == 0x0085 || u == 0x2028 || u == 0x2029)
            data[i] = displayChar(data[i]);
    }
}

std::unique_ptr<VisualLineElement> VisualLineTextElement::splitAt(qsizetype relativeDocumentOffset) {
    const qsizetype firstLength = relativeDocumentOffset - relativeOffset();
    // The remainder is measured before this element is shortened: offset 10, length 8 and a split
    // at 13 leave 3 here and give 5 to the rest.
    auto rest = std::make_unique<VisualLineTextElement>(documentLength() - firstLength);
    rest->style() = style();
    setDocumentLength(firstLength);
    return rest;
}

} // namespace qb
