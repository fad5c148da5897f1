#include "support/FileSystemConformance.h"

#include "core/archives/ArchiveFileSystem.h"
#include "core/filesystems/LocalFileSystem.h"

#include "ArchiveTestSupport.h"

namespace qb::test {
namespace {

// A zip holding one empty directory "t", opened from the local disk; every test
// works below /t inside the extracted tree.
class ArchiveConformanceFixture : public FileSystemConformanceFixture {
public:
    ArchiveConformanceFixture() {
        const QString archive = directory_.filePath(QStringLiteral("conformance.zip"));
        writeZip(archive, std::nullopt, ArchiveCompressionLevel::Normal, {{QStringLiteral("t/"), {}, true}});
        fs_ = ArchiveFileSystem::open(std::make_shared<LocalFileSystem>(), archive, std::nullopt, {}, {},
                                      directory_.path());
    }
    ~ArchiveConformanceFixture() override { fs_->close(false, {}); }

    std::shared_ptr<IFileSystem> fileSystem() override { return fs_; }
    QString root() override { return QStringLiteral("/t"); }
    bool canSetModifiedTime() override { return false; }

private:
    QTemporaryDir directory_;
    std::shared_ptr<ArchiveFileSystem> fs_;
};

const bool registered =
    registerFileSystemConformance({"Archive", [] { return std::make_unique<ArchiveConformanceFixture>(); }});

} // namespace
} // namespace qb::test
