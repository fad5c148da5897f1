/*
 * Decides from a file name alone whether it counts as markdown, comparing the text from the last
 * dot on with a fixed list of extensions.
 */
#include "core/markdown/MarkdownFiles.h"

#include <QStringView>

namespace qb {

namespace {

// Only text is folded, so lower must already be in lower case.
bool equalsAsciiIgnoringCase(QStringView text, QStringView lower) {
    if (text.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        if (c != lower[i].unicode())
            return false;
    }
    return true;
}

} // namespace

bool MarkdownFiles::isMarkdown(const QString& name) {
    // The extension runs from the last dot of the last path element to the end.
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype separator = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    // A dot before the last separator belongs to a folder: "notes.md/readme" has no extension.
    // Without a dot the index is -1, which sliced() must not get.
    if (dot < 0 || dot < separator)
        return false;
    const QStringView extension = QStringView(name).sliced(dot);
    static constexpr QStringView extensions[] = {u".md",  u".markdown", u".mdown",
                                                 u".mkd", u".mkdn",     u".mdwn"};
    for (QStringView known : extensions) {
        if (equalsAsciiIgnoringCase(extension, known))
            return true;
    }
    return false;
}

} // namespace qb
