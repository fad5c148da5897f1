// Feeds arbitrary bytes to the PHP minifier. Files to minify come from the user's
// trees and from servers, so besides crashes and sanitizer findings the fuzzer's time
// limit holds the minifier to its one forward pass. A refusal names its line; text
// without any "<?" passes unchanged; minifying never adds more than a line break per
// dropped gap, so the output stays within twice the input.

#include "FuzzSupport.h"

#include "core/minification/PhpMinifier.h"

#include <QRegularExpression>

using namespace qb;
using qb::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QRegularExpression refusalForm(QStringLiteral(" at line [1-9][0-9]*$"));
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const MinifyResult result = PhpMinifier().minify(bytes);
    if (!result.isMinified()) {
        require(result.refusal.has_value() && refusalForm.match(*result.refusal).hasMatch());
        return 0;
    }
    require(!result.refusal.has_value());
    if (!bytes.contains("<?"))
        require(*result.content == bytes);
    require(result.content->size() <= bytes.size() * 2);
    return 0;
}
