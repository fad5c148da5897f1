// Reads arbitrary bytes as the updater does: as a channel's releases.json (once its
// signature verified), and as the release.toml at the top of a release tree. Checks
// what the updater builds on: every release the feed lists has a normalised semantic
// version, a plain file name, a size from 1 byte to 1 TiB and a 32-byte digest; the
// newest release offered is newer than the running version and no other is newer than
// it; version order is antisymmetric; a manifest read names a normalised version. Every
// refusal of a feed is an UpdateException.

#include "FuzzSupport.h"

#include "core/updates/ReleaseFeed.h"
#include "core/updates/ReleaseManifest.h"
#include "core/updates/SemanticVersion.h"

using namespace qb;
using qb::fuzz::require;

namespace {

SemanticVersion versionOf(const QString& text) {
    const std::optional<SemanticVersion> version = SemanticVersion::parse(text);
    require(version && version->toString() == text);
    return *version;
}

void checkFeed(const QByteArray& bytes) {
    QList<ReleaseFeedEntry> releases;
    try {
        releases = ReleaseFeed::parse(bytes, QStringLiteral("linux-x64"));
    } catch (const UpdateException&) {
        return;
    }
    QList<SemanticVersion> versions;
    for (const ReleaseFeedEntry& entry : releases) {
        versions.append(versionOf(entry.version));
        require(ReleaseFeed::isPlainFileName(entry.file));
        require(entry.size >= 1 && entry.size <= (qint64(1) << 40));
        require(entry.sha256.size() == 32);
    }
    for (qsizetype i = 0; i < versions.size() && i < 16; ++i)
        for (qsizetype j = 0; j < versions.size() && j < 16; ++j)
            require(SemanticVersion::compare(versions[i], versions[j]) ==
                    -SemanticVersion::compare(versions[j], versions[i]));
    static const QStringList running{QStringLiteral("0.0.0"), QStringLiteral("1.2.0"),
                                     QStringLiteral("1.2.0-rc.1"), QStringLiteral("not a version")};
    for (const QString& current : running) {
        const std::optional<ReleaseFeedEntry> newest = ReleaseFeed::newest(releases, current);
        const std::optional<SemanticVersion> now = SemanticVersion::parse(current);
        if (!newest) {
            for (const SemanticVersion& version : versions)
                require(!now || SemanticVersion::compare(version, *now) <= 0);
            continue;
        }
        require(now && releases.contains(*newest));
        const SemanticVersion offered = versionOf(newest->version);
        require(SemanticVersion::compare(offered, *now) > 0);
        for (const SemanticVersion& version : versions)
            require(SemanticVersion::compare(version, offered) <= 0);
    }
}

void checkManifest(const QByteArray& bytes) {
    fuzz::Scratch& scratch = fuzz::Scratch::instance();
    scratch.clear();
    const QByteArray path = scratch.targetPath() + "/release.toml";
    FILE* file = std::fopen(path.constData(), "wb");
    require(file != nullptr);
    require(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size()));
    std::fclose(file);
    const std::optional<ReleaseManifest> manifest =
        ReleaseManifest::read(QString::fromLocal8Bit(scratch.targetPath()));
    if (manifest) {
        require(bytes.size() <= 65536);
        versionOf(manifest->version);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    fuzz::Scratch::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    checkFeed(bytes);
    checkManifest(bytes);
    return 0;
}
