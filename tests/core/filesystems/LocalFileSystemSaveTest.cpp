// Saves of the local file system keep the file they write: its hard links, its owner and
// group, every mode bit, its extended attributes and its ACL. The renamed sibling takes
// the file's place only when it can carry all of that; another user's file, saved by a
// user who may not give a new file away, is written in place. Copies still put a new file
// in the target's place. Real links, real users (root and nobody), setfacl and getfacl.

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"

#include "support/ScopedEnvironment.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <iostream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qb {
namespace {

constexpr uid_t nobody = 65534;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct ::stat statOf(const QString& path) {
    struct ::stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

// The names in folder that a save could have left (hidden siblings, backups).
QStringList hiddenNames(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Standard output of a program; the exit code goes to code.
QString output(const QString& program, const QStringList& arguments, int* code) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    *code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The file's ACL as getfacl prints it, its own header left out.
QString aclOf(const QString& path) {
    int code = 0;
    const QString text =
        output(QStringLiteral("getfacl"),
               {QStringLiteral("--omit-header"), QStringLiteral("--absolute-names"), path}, &code);
    EXPECT_EQ(code, 0) << path.toStdString();
    return text;
}

class LocalFileSystemSaveTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }
    QString path(const QString& name) const { return root_.filePath(name); }

    QTemporaryDir root_;
    LocalFileSystem fs_;
    CancellationToken none_;
};

// Saved through writeFile, saveFile or a link to it, whatever the new length: the file
// keeps its inode, so its second name shows the new content too, and nothing is left
// beside it. A copy over the same file still puts a new file in its place.
TEST_F(LocalFileSystemSaveTest, ASaveKeepsTheFileWithItsOtherHardLinks) {
    const QByteArray original("the text both names share\n");
    const struct {
        const char* name;
        QByteArray content;
        bool throughSymlink;
        bool checked;
    } cases[] = {
        {"longer", original + "and a line more\n", false, false},
        {"shorter", "short\n", false, false},
        {"empty", QByteArray(), false, false},
        {"same length", QByteArray(original.size(), 'x'), false, false},
        {"through a symbolic link", "written through the link\n", true, false},
        {"as a checked save", "saved by the editor\n", false, true},
    };
    const QString file = path(QStringLiteral("linked.txt"));
    const QString other = path(QStringLiteral("other-name.txt"));
    const QString symlink = path(QStringLiteral("link-to-linked.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        QFile::remove(other);
        QFile::remove(symlink);
        writeAll(file, original);
        ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
        ASSERT_EQ(::symlink("linked.txt", QFile::encodeName(symlink).constData()), 0);
        const ino_t inode = statOf(file).st_ino;

        const QString target = c.throughSymlink ? symlink : file;
        if (c.checked) {
            bool asked = false;
            const FileStamp saved = fs_.saveFile(
                target, c.content, [&](const std::optional<FileStamp>&) { asked = true; }, {}, none_);
            EXPECT_TRUE(asked);
            EXPECT_EQ(saved, FileStamp::of(statOf(file)));
        } else {
            fs_.writeFile(target, c.content, {}, none_);
        }
        EXPECT_EQ(readAll(file), c.content);
        EXPECT_EQ(readAll(other), c.content) << "the other name kept the old text";
        EXPECT_EQ(statOf(file).st_ino, inode);
        EXPECT_EQ(statOf(file).st_nlink, 2u);
        EXPECT_EQ(QFileInfo(symlink).symLinkTarget(), file);
        EXPECT_EQ(hiddenNames(root_.path()), QStringList());
    }

    fs_.replaceFile(file, "a copy's content\n", {}, none_);
    EXPECT_EQ(readAll(file), QByteArray("a copy's content\n"));
    EXPECT_EQ(readAll(other), cases[5].content);
    EXPECT_EQ(statOf(other).st_nlink, 1u);
}

// Root may give the new file any owner: the renamed sibling gets the old file's owner and
// group, then every mode bit, since a change of owner clears the set-ID bits.
TEST_F(LocalFileSystemSaveTest, ASaveByRootKeepsAnotherUsersOwnerGroupAndEveryModeBit) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const QString file = path(QStringLiteral("owned.txt"));
    for (const mode_t mode : {04755, 02755, 06711, 01644, 0640, 0444}) {
        SCOPED_TRACE(QString::number(mode, 8).toStdString());
        QFile::remove(file);
        writeAll(file, "before\n");
        const QByteArray name = QFile::encodeName(file);
        ASSERT_EQ(::chown(name.constData(), nobody, nobody), 0);
        ASSERT_EQ(::chmod(name.constData(), mode), 0);

        fs_.writeFile(file, "after, and longer than before\n", {}, none_);
        const struct ::stat saved = statOf(file);
        EXPECT_EQ(readAll(file), QByteArray("after, and longer than before\n"));
        EXPECT_EQ(saved.st_uid, nobody);
        EXPECT_EQ(saved.st_gid, nobody);
        EXPECT_EQ(saved.st_mode & 07777, mode);
    }
    EXPECT_EQ(hiddenNames(root_.path()), QStringList());
}

// A user attribute and an ACL stay on the saved file; a file without an ACL in a folder
// whose default ACL new files inherit gains none.
TEST_F(LocalFileSystemSaveTest, ASaveKeepsExtendedAttributesAndTheAclAndGainsNone) {
    const QString file = path(QStringLiteral("attributed.txt"));
    writeAll(file, "before\n");
    const QByteArray name = QFile::encodeName(file);
    const bool userAttributes = ::setxattr(name.constData(), "user.quillbarrow.note", "kept", 4, 0) == 0;
    const bool acls = !QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty() &&
                      !QStandardPaths::findExecutable(QStringLiteral("getfacl")).isEmpty();
    if (!userAttributes && !acls)
        GTEST_SKIP() << "the temporary folder takes no user.* attribute and the acl tools are missing";
    if (!userAttributes)
        std::cout << "the temporary folder takes no user.* attribute; only the ACL is checked\n";
    if (!acls)
        std::cout << "setfacl and getfacl (package acl) are missing; only the attribute is checked\n";

    QString acl;
    if (acls) {
        int code = 0;
        output(QStringLiteral("setfacl"),
               {QStringLiteral("-m"), QStringLiteral("u:65534:rw,g:65534:r"), file}, &code);
        ASSERT_EQ(code, 0);
        acl = aclOf(file);
        ASSERT_TRUE(acl.contains(QStringLiteral("user:"))) << acl.toStdString();
    }
    fs_.writeFile(file, "after, and longer than before\n", {}, none_);
    EXPECT_EQ(readAll(file), QByteArray("after, and longer than before\n"));
    if (userAttributes) {
        char value[16] = {};
        const ssize_t size = ::getxattr(name.constData(), "user.quillbarrow.note", value, sizeof value);
        EXPECT_EQ(QByteArray(value, size > 0 ? int(size) : 0), QByteArray("kept"));
    }
    if (!acls)
        return;
    EXPECT_EQ(aclOf(file), acl);

    const QString folder = path(QStringLiteral("inheriting"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString plain = folder + QStringLiteral("/plain.txt");
    writeAll(plain, "no ACL of its own\n");
    const QString plainAcl = aclOf(plain);
    int code = 0;
    output(QStringLiteral("setfacl"),
           {QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("u:65534:rwx"), folder}, &code);
    ASSERT_EQ(code, 0);
    fs_.writeFile(plain, "saved in a folder with a default ACL\n", {}, none_);
    EXPECT_EQ(aclOf(plain), plainAcl);
    EXPECT_EQ(hiddenNames(folder), QStringList());
}

// nobody may write root's file and its folder but may not give a new file to root: the
// save writes the file in place, which keeps root as its owner, and leaves no backup. A
// file nobody may not write is refused, not replaced by nobody's own.
TEST_F(LocalFileSystemSaveTest, AnotherUsersFileSavedByAnUnprivilegedUserIsWrittenInPlace) {
    if (::geteuid() == 0) {
        QTemporaryDir fixture(test::temporaryBaseForOthers() + QStringLiteral("/qb-save-XXXXXX"));
        ASSERT_TRUE(fixture.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(fixture.path()).constData(), 0755), 0);
        const QString shared = fixture.filePath(QStringLiteral("shared"));
        ASSERT_TRUE(QDir().mkdir(shared));
        ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), nobody, nobody), 0);
        const QString theirs = shared + QStringLiteral("/theirs.txt");
        const QString closed = shared + QStringLiteral("/closed.txt");
        writeAll(theirs, "root's text\n");
        writeAll(closed, "root's, not for nobody\n");
        ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0666), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0644), 0);
        const ino_t inode = statOf(theirs).st_ino;
        {
            const test::ScopedEnvironment environment("QB_SAVE_FIXTURE", QFile::encodeName(shared));
            test::runCurrentTestUnprivileged();
        }
        EXPECT_EQ(readAll(theirs), QByteArray("saved by nobody, and longer than root's\n"));
        EXPECT_EQ(statOf(theirs).st_uid, 0u) << "the file changed its owner";
        EXPECT_EQ(statOf(theirs).st_ino, inode);
        EXPECT_EQ(statOf(theirs).st_mode & 07777, 0666u);
        EXPECT_EQ(readAll(closed), QByteArray("root's, not for nobody\n"));
        EXPECT_EQ(statOf(closed).st_uid, 0u) << "the file changed its owner";
        EXPECT_EQ(hiddenNames(shared), QStringList());
        return;
    }
    const QString shared = QFile::decodeName(qgetenv("QB_SAVE_FIXTURE"));
    if (shared.isEmpty())
        GTEST_SKIP() << "another user's files are made by root, which this run is not";
    fs_.writeFile(shared + QStringLiteral("/theirs.txt"), "saved by nobody, and longer than root's\n", {},
                  none_);
    try {
        fs_.writeFile(shared + QStringLiteral("/closed.txt"), "nobody's\n", {}, none_);
        ADD_FAILURE() << "a file nobody may not write was saved";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied) << error.message().toStdString();
    }
}

} // namespace
} // namespace qb
