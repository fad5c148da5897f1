// Replacing an existing file on a real sshd: the hidden sibling that takes the bytes is
// created anew and private while it is written, its name fits whatever the length of
// the target's, and it takes the target's name in one step where the server offers
// posix-rename@openssh.com (OpenSSH does), so that the user's file is never missing; a
// server without the extension (OpenSSH's sftp-server behind a filter that drops it from
// the greeting) gets the replacement by moving the old file aside, as before. What
// happens in the server's folder is watched with inotify.

#include "core/filesystems/LocalPath.h"
#include "network/PosixPath.h"
#include "network/sftp/SftpTestServer.h"
#include "network/sftp/SshExceptions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gmock/gmock.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::test {
namespace {

// What happens to the names of one folder from the moment it is made: "created NAME",
// "moved-from NAME", "moved-to NAME", "deleted NAME", in order.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, LocalPath::encode(folder).constData(),
                                      IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE),
                  0);
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    QStringList events() {
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const QString name = LocalPath::decode(QByteArray(event->name));
                if (event->mask & IN_Q_OVERFLOW)
                    ADD_FAILURE() << "inotify queue overflow";
                if (event->mask & IN_CREATE)
                    seen_.append(QStringLiteral("created ") + name);
                if (event->mask & IN_MOVED_FROM)
                    seen_.append(QStringLiteral("moved-from ") + name);
                if (event->mask & IN_MOVED_TO)
                    seen_.append(QStringLiteral("moved-to ") + name);
                if (event->mask & IN_DELETE)
                    seen_.append(QStringLiteral("deleted ") + name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return seen_;
    }

private:
    int fd_ = -1;
    QStringList seen_;
};

// Plants a file of its own at the name of the first sibling an upload creates, just
// before the server is asked to create it: another program that got there first.
class PlantingConnection : public ForwardingSftpConnection {
public:
    using ForwardingSftpConnection::ForwardingSftpConnection;
    void upload(QIODevice& source, const QString& path, std::optional<quint32> exclusiveMode,
                const TransferProgress& progress, const CancellationToken& token) override {
        if (exclusiveMode && planted.isEmpty()) {
            planted = path;
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("someone else's");
        }
        inner_->upload(source, path, exclusiveMode, progress, token);
    }
    QString planted;
};

class SftpReplacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server's own mode for new files is what it would be for most users, so that
        // a sibling left to it would be readable by others.
        previousMask_ = ::umask(022);
        withRename_.sshd.sftpSubsystem = QStringLiteral("/usr/lib/openssh/sftp-server -e -l INFO 2>>") +
                                         withRename_.sshd.filePath(QStringLiteral("sftp.log"));
        withoutRename_.sshd.sftpSubsystem = QString::fromLocal8Bit(QB_SFTP_SERVER_WITHOUT_POSIX_RENAME);
        QB_START_SFTP_SERVER(withRename_);
        QB_START_SFTP_SERVER(withoutRename_);
    }
    void TearDown() override { ::umask(previousMask_); }

    struct Server {
        const char* name;
        SftpTestServer* server;
        bool replacesInOneStep;
    };
    std::vector<Server> servers() {
        return {{"posix-rename offered", &withRename_, true},
                {"posix-rename not offered", &withoutRename_, false}};
    }

    static void writeLocal(const QString& path, const QByteArray& data) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
    }
    static QByteArray readLocal(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QStringList names(const QString& folder) {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        return ::lstat(LocalPath::encode(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    }
    // The hidden siblings of name in folder.
    static QStringList siblingsOf(const QString& folder, const QString& name) {
        QStringList found;
        for (const QString& entry : names(folder)) {
            if (entry.startsWith(QLatin1Char('.')) && entry.endsWith(QLatin1String(".tmp")) && entry != name)
                found.append(entry);
        }
        return found;
    }
    static bool touches(const QStringList& events, const QString& name) {
        return events.contains(QStringLiteral("moved-from ") + name) ||
               events.contains(QStringLiteral("deleted ") + name);
    }
    QString folder(SftpTestServer& server, const QString& name) {
        const QString path = server.sshd.home() + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    SftpTestServer withRename_;
    SftpTestServer withoutRename_;
    QTemporaryDir localDirectory_;
    mode_t previousMask_ = 022;
    CancellationToken none_;
};

// While the bytes go to the sibling, it has no permission for anyone but its owner,
// whatever the file it replaces allows; the finished file has the old file's mode.
TEST_F(SftpReplacementTest, TheSiblingIsPrivateWhileItIsWritten) {
    const QByteArray next = QByteArray(4 * 1024 * 1024, 'n');
    const QString local = localDirectory_.filePath(QStringLiteral("next.bin"));
    writeLocal(local, next);
    const auto fs = withRename_.fileSystem();
    const QString where = folder(withRename_, QStringLiteral("private"));
    const QString target = where + QStringLiteral("/own.bin");
    struct Case {
        const char* name;
        bool fromMemory;
        mode_t mode;
    };
    for (const Case& step :
         {Case{"upload over a private file", false, 0600}, Case{"write over a private file", true, 0600},
          Case{"upload over a shared file", false, 0644}, Case{"write over a group script", true, 0750}}) {
        SCOPED_TRACE(step.name);
        writeLocal(target, "the user's own");
        ASSERT_EQ(::chmod(LocalPath::encode(target).constData(), step.mode), 0);
        QList<mode_t> whileWritten;
        const ProgressSink<BytesProgress> progress = [&](const BytesProgress& done) {
            if (done.transferred == 0 || !whileWritten.isEmpty())
                return;
            const QStringList siblings = siblingsOf(where, QStringLiteral("own.bin"));
            EXPECT_EQ(siblings.size(), 1) << siblings.join(' ').toStdString();
            for (const QString& sibling : siblings)
                whileWritten.append(modeOf(where + QLatin1Char('/') + sibling));
        };
        if (step.fromMemory)
            fs->writeFile(target, next, progress, none_);
        else
            fs->uploadLocalFile(local, target, progress, none_);
        ASSERT_EQ(whileWritten.size(), 1);
        EXPECT_EQ(whileWritten[0], mode_t(0600)) << std::oct << whileWritten[0];
        EXPECT_EQ(readLocal(target), next);
        EXPECT_EQ(modeOf(target), step.mode) << std::oct << modeOf(target);
        EXPECT_EQ(names(where), QStringList{QStringLiteral("own.bin")});
    }
    // A new file is written in place and keeps the mode the server gives new files.
    const QString fresh = where + QStringLiteral("/fresh.bin");
    fs->writeFile(fresh, "new", {}, none_);
    EXPECT_EQ(modeOf(fresh), mode_t(0644)) << std::oct << modeOf(fresh);
}

// The sibling never opens a name that is there: the adapter refuses a taken name (a file
// or a link, which is not followed), and the file system then draws another name and
// leaves the file it found alone.
TEST_F(SftpReplacementTest, TheSiblingIsCreatedOnlyWhereNothingIs) {
    const QString where = folder(withRename_, QStringLiteral("exclusive"));
    SshClientSftpConnection connection(withRename_.clientOptions());
    connection.connect(
        QStringLiteral("127.0.0.1"), withRename_.sshd.port(), QString::fromLatin1(SshdServer::userName), {},
        withRename_.sshd.keyPath(QStringLiteral("id_ed25519")), std::chrono::seconds(10), none_);
    const QString taken = where + QStringLiteral("/taken.bin");
    writeLocal(taken, "there first");
    const QString link = where + QStringLiteral("/link.bin");
    const QString linked = where + QStringLiteral("/linked.bin");
    ASSERT_TRUE(QFile::link(linked, link));
    for (const QString& path : {taken, link}) {
        SCOPED_TRACE(path.toStdString());
        QBuffer source;
        source.setData("intruding bytes");
        source.open(QIODevice::ReadOnly);
        try {
            connection.upload(source, path, 0600, {}, none_);
            ADD_FAILURE() << "the name was opened";
        } catch (const SftpStatusException& error) {
            EXPECT_EQ(error.status(), SftpStatusException::fileAlreadyExists) << error.what();
        }
    }
    EXPECT_EQ(readLocal(taken), QByteArray("there first"));
    EXPECT_FALSE(QFile::exists(linked));
    QBuffer source;
    source.setData("own bytes");
    source.open(QIODevice::ReadOnly);
    const QString created = where + QStringLiteral("/created.bin");
    connection.upload(source, created, 0600, {}, none_);
    EXPECT_EQ(readLocal(created), QByteArray("own bytes"));
    EXPECT_EQ(modeOf(created), mode_t(0600));
    connection.close();

    PlantingConnection* planting = nullptr;
    const SftpConnectionFactory real = SshClientSftpConnection::factory(withRename_.clientOptions());
    const auto fs = std::make_shared<SftpFileSystem>(
        withRename_.settings(), std::nullopt, SftpFileSystem::LogCallback{},
        [&] {
            auto made = std::make_unique<PlantingConnection>(real());
            planting = made.get();
            return made;
        },
        withRename_.transferLog.get());
    const QString target = where + QStringLiteral("/own.bin");
    writeLocal(target, "old");
    fs->writeFile(target, "replaced", {}, none_);
    ASSERT_TRUE(planting);
    ASSERT_FALSE(planting->planted.isEmpty());
    EXPECT_EQ(readLocal(target), QByteArray("replaced"));
    EXPECT_EQ(readLocal(planting->planted), QByteArray("someone else's"));
    EXPECT_EQ(siblingsOf(where, QStringLiteral("own.bin")),
              QStringList{PosixPath::baseName(planting->planted)});
}

// A name of up to 255 bytes, in letters of one byte or of two, is replaced by an upload,
// a write and a rename onto it on either server: the sibling's name is cut to fit.
TEST_F(SftpReplacementTest, LongNamesAreReplacedOnEitherServer) {
    const QString local = localDirectory_.filePath(QStringLiteral("next.bin"));
    writeLocal(local, "uploaded");
    for (const Server& server : servers()) {
        SCOPED_TRACE(server.name);
        const auto fs = server.server->fileSystem();
        const QString where = folder(*server.server, QStringLiteral("long"));
        for (const QString& name :
             {QString(240, QLatin1Char('n')), QString(120, QChar(0xE9)), QString(255, QLatin1Char('m')),
              QString(127, QChar(0xE9)) + QLatin1Char('x')}) {
            SCOPED_TRACE(LocalPath::encode(name).size());
            const QString target = where + QLatin1Char('/') + name;
            writeLocal(target, "the user's own");
            fs->uploadLocalFile(local, target, {}, none_);
            EXPECT_EQ(readLocal(target), QByteArray("uploaded"));
            fs->writeFile(target, "written", {}, none_);
            EXPECT_EQ(readLocal(target), QByteArray("written"));
            const QString other = where + QStringLiteral("/other.txt");
            writeLocal(other, "renamed");
            fs->rename(other, target, none_);
            EXPECT_EQ(readLocal(target), QByteArray("renamed"));
            EXPECT_EQ(names(where), QStringList{name});
            QFile::remove(target);
        }
    }
}

// Where the server offers it, an upload, a write and a rename over an existing file are
// one rename on the server (its log names posix-rename) and the user's file is never
// moved away or removed; without it they still replace the file, by moving it aside.
TEST_F(SftpReplacementTest, TheUsersFileIsNeverMissingWhereTheServerRenamesInOneStep) {
    const QString local = localDirectory_.filePath(QStringLiteral("next.bin"));
    writeLocal(local, QByteArray(1024 * 1024, 'u'));
    for (const Server& server : servers()) {
        SCOPED_TRACE(server.name);
        const auto fs = server.server->fileSystem();
        const QString where = folder(*server.server, QStringLiteral("one-step"));
        const QString target = where + QStringLiteral("/own.bin");
        writeLocal(target, "the user's own");
        ASSERT_EQ(::chmod(LocalPath::encode(target).constData(), 0640), 0);
        const QString other = where + QStringLiteral("/report.txt");
        struct Step {
            const char* name;
            std::function<void()> run;
            QByteArray result;
            bool keepsMode;
        };
        for (const Step& step : {Step{"upload", [&] { fs->uploadLocalFile(local, target, {}, none_); },
                                      QByteArray(1024 * 1024, 'u'), true},
                                 Step{"write", [&] { fs->writeFile(target, "written", {}, none_); },
                                      QByteArray("written"), true},
                                 Step{"rename",
                                      [&] {
                                          writeLocal(other, "renamed");
                                          fs->rename(other, target, none_);
                                      },
                                      QByteArray("renamed"), false}}) {
            SCOPED_TRACE(step.name);
            FolderWatch watch(where);
            step.run();
            const QStringList events = watch.events();
            EXPECT_EQ(readLocal(target), step.result);
            EXPECT_EQ(names(where), QStringList{QStringLiteral("own.bin")});
            // OpenSSH renames a file by a link and an unlink, or by rename(2) for posix-rename.
            EXPECT_TRUE(events.contains(QStringLiteral("moved-to own.bin")) ||
                        events.contains(QStringLiteral("created own.bin")))
                << events.join(", ").toStdString();
            EXPECT_EQ(touches(events, QStringLiteral("own.bin")), !server.replacesInOneStep)
                << events.join(", ").toStdString();
            if (step.keepsMode)
                EXPECT_EQ(modeOf(target), mode_t(0640)) << std::oct << modeOf(target);
        }
    }
    QFile logFile(withRename_.sshd.filePath(QStringLiteral("sftp.log")));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    EXPECT_EQ(log.count(QStringLiteral("posix-rename old \"")), 3) << log.toStdString();
    // The old file is never the one renamed away, as moving it aside does.
    EXPECT_FALSE(log.contains(QStringLiteral("rename old \"") + withRename_.sshd.home() +
                              QStringLiteral("/one-step/own.bin\"")))
        << log.toStdString();
}

} // namespace
} // namespace qb::test
