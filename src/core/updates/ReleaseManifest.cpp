#include "core/updates/ReleaseManifest.h"

#include "core/configuration/TomlNesting.h"
#include "core/documents/StrictTextEncoding.h"
#include "core/filesystems/LocalPath.h"
#include "core/updates/SemanticVersion.h"

#include "core/configuration/TomlLibrary.h"

#include <fstream>
#include <sstream>

namespace qb {

std::optional<ReleaseManifest> ReleaseManifest::read(const QString& treeDirectory) {
    std::ifstream file(LocalPath::encode(treeDirectory + QStringLiteral("/release.toml")).toStdString());
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    const std::string content = text.str();
    if (content.size() > 65536)
        return std::nullopt;
    // A TOML file is UTF-8, and the library reads outside its buffer when it reports
    // bytes that are not UTF-8 inside a literal string; it also recurses once per level
    // of nesting, so a few kilobytes of nested arrays run it out of stack.
    if (StrictTextEncoding::validUtf8Length(QByteArrayView(content.data(), qsizetype(content.size()))) !=
            qsizetype(content.size()) ||
        TomlNesting::depth(content) > TomlNesting::kLimit)
        return std::nullopt;
    try {
        std::istringstream stream(content);
        const auto document = toml::parse(stream, "release.toml");
        const auto version = SemanticVersion::parse(
            QString::fromStdString(toml::find_or<std::string>(document, "version", std::string())));
        if (!version)
            return std::nullopt;
        return ReleaseManifest{version->toString(), QString::fromStdString(toml::find_or<std::string>(
                                                        document, "channel", std::string()))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace qb
