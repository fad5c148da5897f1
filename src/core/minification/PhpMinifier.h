#pragma once

#include "core/minification/IFileMinifier.h"

namespace qb {

// Drops the comments and the white space of PHP files that the language does not
// need, in one forward pass over the bytes: text outside PHP tags, string literals,
// heredocs and the data after __halt_compiler pass through unchanged, and one space or
// line break is put back wherever two tokens would otherwise merge or change meaning.
// A file it cannot process safely (short open tags, unterminated literals) is refused
// with the line where the construct begins, never half minified. Works on bytes, so
// every ASCII-compatible encoding passes; the cost is one pass plus a bounded look-ahead
// inside strings with embedded code and heredoc bodies.
class PhpMinifier : public IFileMinifier {
public:
    QString name() const override;
    QStringList extensions() const override;
    MinifyResult minify(const QByteArray& content) const override;

private:
    struct Writer;
};

} // namespace qb
