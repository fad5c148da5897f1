// Feeds arbitrary text to the settings document codec, which reads settings.toml,
// the network-mount memory, LAN messages and sync packages. Besides crashes, hangs and
// sanitizer findings it checks what the program relies on when it writes a document
// back: whatever was read can be written, the written text reads again, and writing
// that gives the same text. The typed view is built over every document that parses,
// and what it writes back must read again too.

#include "FuzzSupport.h"

#include "core/Exception.h"
#include "core/configuration/Settings.h"

using namespace qb;
using qb::fuzz::require;

namespace {

TomlTablePtr parsedOrNull(const QString& text) {
    try {
        return Settings::parseDocument(text);
    } catch (const FormatException&) {
        return nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TomlTablePtr document = parsedOrNull(fuzz::textOf(data, size));
    if (!document)
        return 0;
    const QString written = Settings::serialize(document);
    const TomlTablePtr reread = parsedOrNull(written);
    require(reread != nullptr);
    require(Settings::serialize(reread) == written);

    Settings settings = Settings::fromDocument(document);
    const QString typed = Settings::serialize(settings.toDocument());
    const TomlTablePtr typedReread = parsedOrNull(typed);
    require(typedReread != nullptr);
    Settings::fromDocument(typedReread);
    return 0;
}
