#pragma once

#include <QString>

namespace qb {

// Which file names are markdown, so the formatted view is offered only for them.
class MarkdownFiles {
public:
    // The name's extension is ".md", ".markdown", ".mdown", ".mkd", ".mkdn" or ".mdwn",
    // ASCII letters compared without case; a null name has none.
    static bool isMarkdown(const QString& name);
};

} // namespace qb
