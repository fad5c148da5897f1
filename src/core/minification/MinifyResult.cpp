/*
 * Builds minify results so that exactly one of content and refusal is set.
 */
#include "core/minification/MinifyResult.h"

#include "core/Exception.h"

namespace qb {

MinifyResult MinifyResult::refused(const QString& reason) {
    // isEmpty is also true for a null string.
    if (reason.isEmpty())
        throw ArgumentNullException(QStringLiteral("reason"));
    return MinifyResult{std::nullopt, reason};
}

MinifyResult MinifyResult::minified(const QByteArray& content) {
    return MinifyResult{content, std::nullopt};
}

} // namespace qb
