#include "core/updates/ReleaseManifest.h"

#include "core/filesystems/LocalPath.h"
#include "core/updates/SemanticVersion.h"

#include <toml.hpp>

#include <fstream>
#include <sstream>

namespace qb {

std::optional<ReleaseManifest> ReleaseManifest::read(const QString& treeDirectory) {
    std::ifstream file(LocalPath::encode(treeDirectory + QStringLiteral("/release.toml")).toStdString());
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    if (text.str().size() > 65536)
        return std::nullopt;
    try {
        std::istringstream stream(text.str());
        const auto document = toml::parse(stream, "release.toml");
        const auto version = SemanticVersion::parse(
            QString::fromStdString(toml::find_or<std::string>(document, "version", std::string())));
        if (!version)
            return std::nullopt;
        return ReleaseManifest{version->toString(),
                               QString::fromStdString(toml::find_or<std::string>(document, "channel", std::string()))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace qb
