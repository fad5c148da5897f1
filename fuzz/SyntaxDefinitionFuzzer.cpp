// Feeds arbitrary user syntax definitions, and a text to colour with each one that is
// accepted. Definitions come from the user's folder, so every flaw must end as one of
// the definition errors the catalog reports as a line (never a crash, a hang or another
// kind of error), and an accepted definition must colour any text within its limits:
// tokens in order, never empty, never overlapping, never past the text's end.
// Input: the definition's JSON, then optionally a NUL byte and the text to colour
// (without one, a fixed sample is coloured).

#include "FuzzSupport.h"

#include "core/CancellationToken.h"
#include "core/syntax/SyntaxCatalog.h"
#include "core/syntax/SyntaxDefinition.h"

#include <exception>

using namespace qb;
using qb::fuzz::require;

namespace {

const QString& sampleText() {
    static const QString text = QStringLiteral(
        "// comment\n/* block\n comment */\nint main(void) { return 0x1F + 2.5e3; }\n"
        "\"string \\\" with escape\" 'c' # hash comment\n<?php echo $x; ?>\n{ \"key\": [true, null] }\n"
        "\xC5\xBC\xC3\xB3\xC5\x82w \xF0\x9F\x98\x80 tab\there\r\nend");
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const qsizetype split = bytes.indexOf('\0');
    const QString json = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    // A few thousand characters reach every rule; the length limit has its own test.
    const QString text = split < 0 ? sampleText() : QString::fromUtf8(bytes.mid(split + 1).left(4096));

    std::shared_ptr<const SyntaxDefinition> definition;
    try {
        definition = SyntaxDefinition::parse(json);
    } catch (const std::exception& error) {
        require(SyntaxCatalog::isDefinitionError(error));
        return 0;
    }
    require(definition != nullptr);
    require(definition->ruleStyles().size() <= SyntaxDefinition::maxRules);

    QList<SyntaxToken> tokens;
    try {
        tokens = definition->tokenize(text, CancellationToken());
    } catch (const std::exception& error) {
        // A runaway pattern or the work limit: a definition error like any other.
        require(SyntaxCatalog::isDefinitionError(error));
        return 0;
    }
    require(tokens.size() <= SyntaxDefinition::maxTokens);
    qint32 previousEnd = 0;
    for (const SyntaxToken& token : tokens) {
        require(token.length > 0);
        require(token.start >= previousEnd);
        require(token.end() <= text.size());
        require(definition->ruleStyles().contains(token.style));
        previousEnd = token.end();
    }
    return 0;
}
