// A downloaded document saved back over SFTP to a real sshd: the upload, the new private
// copy that replaces the old one, a server gone before the upload, and the refusal of
// shared temporary folders that are not this user's.

#include "core/documents/FileDocumentSession.h"
#include "core/filesystems/FileSystemException.h"
#include "network/sftp/SftpTestServer.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qb::test {
namespace {

// A missing file reads as empty; the comparisons below expect non-empty text, so they cannot pass
// on a file that is not there.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because the ASSERT macros need it. A failure ends only this helper and marks the
// test as failed.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask 07777 keeps
// the setuid, setgid and sticky bits, so a comparison with 0700 also proves that those are clear.
mode_t modeOf(const QString& path) {
    struct ::stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

class FileDocumentSessionSftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        QB_START_SFTP_SERVER(server_);
        ASSERT_TRUE(root_.isValid());
        // Has to be set before a test asks for a temporary path: it moves the program's temporary
        // folder under root_, where the tests inspect it.
        environment_.set("TMPDIR", QFile::encodeName(root_.path()));
        environment_.set("QUILLBARROW_CONFIG_DIR",
                         QFile::encodeName(root_.filePath(QStringLiteral("config"))));
        fileSystem_ = server_.fileSystem();
        fileSystem_->connect(none_);
        remotePath_ = server_.sshd.home() + QStringLiteral("/report.txt");
        // The server's home is a local directory, so the remote file is prepared and later checked
        // on disk, without going through SFTP.
        writeAll(remotePath_, "first version\n");
    }

    // A session over a copy downloaded as the preview would do it.
    std::unique_ptr<FileDocumentSession> openDownloaded() {
        // The path is reserved first, then filled by the download, then given to the session,
        // which deletes the file and its folder on dispose.
        const QString copy = FileDocumentSession::createTemporaryPath(QStringLiteral("report.txt"));
        fileSystem_->downloadToLocalFile(remotePath_, copy, {}, none_);
        return FileDocumentSession::openDownloaded(fileSystem_, remotePath_, copy,
                                                   TextCodec::forName(QStringLiteral("utf-8")));
    }

    // Destruction runs in reverse order: fileSystem_ drops its reference while server_ still
    // exists, and environment_ goes before root_.
    SftpTestServer server_;
    QTemporaryDir root_;
    ScopedEnvironment environment_;
    std::shared_ptr<SftpFileSystem> fileSystem_;
    QString remotePath_;
    CancellationToken none_;
};

TEST_F(FileDocumentSessionSftpTest, ASavedCopyIsUploadedAndReplacesTheOldCopyInANewPrivateFolder) {
    auto session = openDownloaded();
    // Kept as a copy, because save changes the session's temporary path.
    const QString oldCopy = *session->temporaryPath();
    EXPECT_EQ(session->origin(), DocumentOrigin::Downloaded);
    // Replaces the 5 characters of "first", which turns the text into "second version" with its
    // line end intact.
    session->document()->replace(0, 5, "second", EditGroup::None);
    // Each report overwrites the previous one, so after save this holds the final progress, which
    // must have reached the total.
    BytesProgress last{};
    session->save([&](const BytesProgress& p) { last = p; }, none_);

    EXPECT_EQ(readAll(remotePath_), QByteArray("second version\n"));
    const QString newCopy = *session->temporaryPath();
    EXPECT_NE(newCopy, oldCopy);
    EXPECT_EQ(readAll(newCopy), QByteArray("second version\n"));
    EXPECT_EQ(QFileInfo(newCopy).fileName(), QStringLiteral("report.txt"));
    EXPECT_EQ(modeOf(QFileInfo(newCopy).absolutePath()), 0700u);
    EXPECT_EQ(modeOf(newCopy), 0600u);
    // Both the old file and the folder made for it must go, or every save would leave an empty
    // folder behind.
    EXPECT_FALSE(QFileInfo::exists(oldCopy));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(oldCopy).absolutePath()));
    EXPECT_FALSE(session->document()->isModified());
    EXPECT_EQ(last.transferred, last.total);

    session->dispose();
    EXPECT_FALSE(QFileInfo::exists(newCopy));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(newCopy).absolutePath()));
    EXPECT_TRUE(QDir(root_.filePath(QStringLiteral("QuillBarrow/documents"))).isEmpty());
}

TEST_F(FileDocumentSessionSftpTest, AnUploadToAStoppedServerFailsAndKeepsTheOldCopyAndTheEdits) {
    auto session = openDownloaded();
    const QString oldCopy = *session->temporaryPath();
    session->document()->replace(0, 5, "third", EditGroup::None);
    // Stopped only after the download, so the upload inside save is the step that fails.
    server_.sshd.stop();
    EXPECT_THROW(session->save({}, none_), Exception);

    // The session must still point at the old copy with its old bytes, while the edit lives on in
    // the document; the user can then save again without losing work.
    EXPECT_EQ(session->temporaryPath(), std::optional<QString>(oldCopy));
    EXPECT_EQ(readAll(oldCopy), QByteArray("first version\n"));
    EXPECT_TRUE(session->document()->isModified());
    EXPECT_EQ(session->document()->toArray(), QByteArray("third version\n"));
    // Only the old copy's folder is left.
    EXPECT_EQ(QDir(root_.filePath(QStringLiteral("QuillBarrow/documents")))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(oldCopy).dir().dirName()});
    // Read from disk, which works although the server is down.
    EXPECT_EQ(readAll(remotePath_), QByteArray("first version\n"));
}

TEST_F(FileDocumentSessionSftpTest, ATemporaryFolderOfAnotherUserOrALinkIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    const QString program = root_.filePath(QStringLiteral("QuillBarrow"));
    ASSERT_TRUE(QDir().mkdir(program));
    // The mode is the private one, so the foreign owner set on the next line is the only reason
    // left to refuse the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(program).constData(), 65534, 65534), 0);
    EXPECT_THROW(openDownloaded(), FileSystemException);
    EXPECT_TRUE(QDir(program).isEmpty());
    // Frees the name for the symbolic link created below.
    ASSERT_TRUE(QDir().rmdir(program));

    const QString elsewhere = root_.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    // The target belongs to the current user, so it is the link itself that must be refused; the
    // empty target afterwards shows that nothing was written through it.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(program).constData()), 0);
    EXPECT_THROW(openDownloaded(), FileSystemException);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

} // namespace
} // namespace qb::test
