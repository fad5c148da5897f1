// Uploads over files that are already on a server, against real servers: pure-ftpd
// with its listing limit, vsftpd, and pyftpdlib with handlers that answer as odd
// servers do (dot files left out of listings, SIZE refused, SITE CHMOD or RNFR refused,
// renames only onto free names, a server that stops for good). Whatever happens, the
// user's file is whole, old or new, and no hidden sibling stays behind unless it holds
// the only copy and the error says so. Also the limits on what a server may send.

#include "network/ftp/FtpFileSystem.h"

#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "network/ftp/FtpClientConnection.h"
#include "network/ftp/FtpReplyReader.h"
#include "support/FtpTestServer.h"
#include "support/LanguageScope.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

#include <sys/resource.h>
#include <sys/stat.h>

namespace qb {
namespace {

using test::FtpTestServer;
using Kind = FtpTestServer::Kind;

// pyftpdlib with the named faults; a command that starts with the text of the control
// file (when there is one) finds its session dropped, once, as if the server died.
QString faultyServer(const QStringList& faults, const QString& controlFile) {
    QStringList quoted;
    for (const QString& fault : faults)
        quoted.append(QLatin1Char('"') + fault + QLatin1Char('"'));
    return QStringLiteral(R"(
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, BufferedIteratorProducer
from pyftpdlib.servers import FTPServer

port, root, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
faults = set([%1])
control = "%2"
state = {"dead": False}
os.umask(0o022)

class Fs(AbstractedFS):
    def listdir(self, path):
        names = AbstractedFS.listdir(self, path)
        if "hide_dot" in faults:
            names = [n for n in names if not n.startswith(".")]
        return names

    def format_list(self, basedir, listing, ignore_err=True):
        if "hide_dot" in faults:
            listing = [n for n in listing if not n.startswith(".")]
        return AbstractedFS.format_list(self, basedir, listing, ignore_err)

def until(limit, step, send, last):
    count = [0]
    def more():
        if handler_closed(send):
            return
        if count[0] >= limit:
            last()
            return
        count[0] += 1
        send.__self__.push(step)
        send.__self__.ioloop.call_later(0.05 if "endless_greeting" in faults else 0.0005, more)
    more()

def handler_closed(method):
    return method.__self__._closed

class Faulty(FTPHandler):
    abstracted_fs = Fs

    def handle(self):
        if state["dead"]:
            self.close()
            return
        if "no_mlst" in faults:
            self.proto_cmds = {k: v for k, v in self.proto_cmds.items() if k not in ("MLST", "MLSD")}
        if "endless_greeting" in faults:
            # A line every 50 ms for 20 s, then the end.
            until(400, "220-still greeting\r\n", self.push, lambda: self.respond("220 Ready."))
            return
        FTPHandler.handle(self)

    def pre_process_command(self, line, cmd, arg):
        if state["dead"]:
            self.close()
            return
        if control and os.path.exists(control):
            with open(control) as f:
                prefix = f.read()
            if prefix and line.startswith(prefix):
                os.remove(control)
                self.close()
                return
        FTPHandler.pre_process_command(self, line, cmd, arg)

    def ftp_FEAT(self, line):
        if "endless_feat" not in faults:
            return FTPHandler.ftp_FEAT(self, line)
        self.push("211-Features supported:\r\n")
        until(1000, " X-FEATURE-OF-NO-END\r\n" * 100, self.push, lambda: self.respond("211 End FEAT."))

    def ftp_LIST(self, path):
        if "endless_list" in faults or "endless_line" in faults:
            if "endless_list" in faults:
                chunk = b"-rw-r--r--   1 owner    group           1 Jan 01  2020 f\r\n" * 4000
            else:
                chunk = b"x" * (1 << 20)
            # 300 MiB or three million lines: past the client's limits, yet with an end.
            count = 300 if "endless_line" in faults else 750
            self.push_dtp_data(BufferedIteratorProducer(iter([chunk] * count)), isproducer=True, cmd="LIST")
            return
        return FTPHandler.ftp_LIST(self, path)

    def ftp_SITE_CHMOD(self, path, mode):
        if "refuse_chmod" in faults:
            self.respond("502 SITE CHMOD is not allowed here.")
            return
        return FTPHandler.ftp_SITE_CHMOD(self, path, mode)

    def ftp_SIZE(self, path):
        if "size_550" in faults:
            self.respond("550 Could not get file size.")
            return
        return FTPHandler.ftp_SIZE(self, path)

    def ftp_MDTM(self, path):
        if "mdtm_550" in faults:
            self.respond("550 Could not get file modification time.")
            return
        return FTPHandler.ftp_MDTM(self, path)

    def ftp_RNFR(self, path):
        if "refuse_rnfr" in faults:
            self.respond("550 Permission denied.")
            return
        return FTPHandler.ftp_RNFR(self, path)

    def ftp_RNTO(self, path):
        if "no_rename_over" in faults and self._rnfr and os.path.lexists(path):
            self._rnfr = None
            self.respond("553 Rename refused: the target exists.")
            return
        return FTPHandler.ftp_RNTO(self, path)

    def ftp_DELE(self, path):
        result = FTPHandler.ftp_DELE(self, path)
        if "die_after_dele" in faults and not path.endswith(".tmp"):
            state["dead"] = True
        return result

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Faulty.authorizer = authorizer
FTPServer(("127.0.0.1", port), Faulty).serve_forever()
)")
        .arg(quoted.join(QLatin1Char(',')), controlFile);
}

QByteArray readLocal(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int modeOf(const QString& path) {
    struct ::stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

class FtpReplacement : public ::testing::Test {
protected:
    bool startServer(Kind kind, const QStringList& faults = {}, const QStringList& arguments = {}) {
        if (const auto missing = FtpTestServer::missingReason(kind)) {
            skipReason_ = *missing;
            return false;
        }
        server_ = std::make_unique<FtpTestServer>(kind);
        if (kind == Kind::Pyftpdlib && !faults.isEmpty())
            server_->setScript(faultyServer(faults, controlFile()));
        server_->setExtraArguments(arguments);
        QString error;
        EXPECT_TRUE(server_->start(&error)) << error.toStdString();
        environment_.set("SSL_CERT_FILE", QFile::encodeName(server_->caFile()));
        environment_.set("SSL_CERT_DIR", QByteArray("/nonexistent"));
        log_ = std::make_unique<TransferLog>(work_.filePath(QStringLiteral("transfers.log")));
        return true;
    }

    std::shared_ptr<FtpFileSystem> make(RemoteTransferOptions options = RemoteTransferOptions::defaults(),
                                        double connectSeconds = 10.0) {
        FtpConnectionSettings settings{QStringLiteral("127.0.0.1"),
                                       server_->port(),
                                       server_->loginName(),
                                       server_->loginPassword(),
                                       server_->usesTls(),
                                       true,
                                       connectSeconds};
        return std::make_shared<FtpFileSystem>(
            settings, options,
            [this](const QString& line) {
                {
                    std::lock_guard lock(linesMutex_);
                    lines_.append(line);
                }
                if (onLine_)
                    onLine_(line);
            },
            FtpFileSystem::ConnectionFactory(), log_.get());
    }

    QString remote(const QString& relative) const {
        const QString root = server_->remoteRoot();
        return root.endsWith(QLatin1Char('/')) ? root + relative : root + QLatin1Char('/') + relative;
    }
    QString local(const QString& relative) const {
        return server_->localRoot() + QLatin1Char('/') + relative;
    }
    QString controlFile() const { return work_.filePath(QStringLiteral("drop-at")); }
    // The session dies at the next command that starts with prefix (scripted server).
    void dropAt(const QString& prefix) const {
        QFile file(controlFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(prefix.toUtf8());
    }

    void putFile(const QString& relative, const QByteArray& content, int mode = 0644) {
        const QString path = local(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        server_->handOver(server_->localRoot());
    }

    // Every name in the served directory, hidden ones too.
    QStringList names(const QString& relative = {}) const {
        QStringList found =
            QDir(local(relative))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        found.sort();
        return found;
    }

    QString allLines() {
        std::lock_guard lock(linesMutex_);
        return lines_.join(QLatin1Char('\n'));
    }
    void clearLines() {
        std::lock_guard lock(linesMutex_);
        lines_.clear();
    }

    QString localSource(const QByteArray& content) {
        const QString path = work_.filePath(QStringLiteral("source-%1.bin").arg(++sources_));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Cancelled after its first block, then run to its end: an upload over a file whose
    // existence the server's listing does not show. The cancel leaves the file as it
    // was and nothing beside it; it is never stored over, never deleted.
    void cancelThenReplace(FtpFileSystem& fs, const QString& remotePath, const QString& localPath,
                           const QStringList& expectedNames) {
        const QByteArray content = newContent();
        const QString source = localSource(content);
        CancellationSource cancel;
        EXPECT_THROW(fs.uploadLocalFile(
                         source, remotePath,
                         [&](const BytesProgress& done) {
                             if (done.transferred > 0)
                                 cancel.cancel();
                         },
                         cancel.token()),
                     OperationCanceled);
        EXPECT_EQ(readLocal(localPath), oldContent) << allLines().toStdString();
        EXPECT_EQ(names(), expectedNames) << allLines().toStdString();
        const QStringList sent = allLines().split(QLatin1Char('\n'));
        EXPECT_FALSE(sent.contains(QStringLiteral(">>> STOR ") + remotePath)) << allLines().toStdString();
        EXPECT_FALSE(sent.contains(QStringLiteral(">>> DELE ") + remotePath)) << allLines().toStdString();

        fs.uploadLocalFile(source, remotePath, {}, none_);
        EXPECT_TRUE(readLocal(localPath) == content) << allLines().toStdString();
        EXPECT_EQ(names(), expectedNames) << allLines().toStdString();
    }

    static inline const QByteArray oldContent = QByteArray("the user's own file, which must never be lost");
    static QByteArray newContent() {
        QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char((i * 7 + (i >> 11)) & 0xff);
        return content;
    }

    QTemporaryDir work_;
    QString skipReason_;
    std::unique_ptr<FtpTestServer> server_;
    std::unique_ptr<TransferLog> log_;
    test::ScopedEnvironment environment_;
    test::LanguageScope language_{"en"};
    std::mutex linesMutex_;
    QStringList lines_;
    std::function<void(const QString&)> onLine_;
    CancellationToken none_;
    int sources_ = 0;
};

// pure-ftpd started with its documented listing limit ends a longer listing early with
// "226 Output truncated to 2000 matches". SIZE and MLST tell the file is there; the
// listing is never taken for the whole directory.
TEST_F(FtpReplacement, AFileBeyondATruncatedListingIsReplacedNeverDeleted) {
    if (!startServer(Kind::PureFtpd, {}, {QStringLiteral("-L"), QStringLiteral("2000:5")}))
        GTEST_SKIP() << skipReason_.toStdString();
    QStringList expected;
    for (int i = 0; i < 2500; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(local(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        expected.append(name);
    }
    putFile(QStringLiteral("zzz.txt"), oldContent);
    expected.append(QStringLiteral("zzz.txt"));
    auto fs = make();

    cancelThenReplace(*fs, remote(QStringLiteral("zzz.txt")), local(QStringLiteral("zzz.txt")), expected);

    try {
        fs->list(server_->remoteRoot(), true, none_);
        FAIL() << "a truncated listing passed for the whole directory";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::IoError);
        EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr("Output truncated to 2000 matches"));
    }
    // A name past the limit is still found.
    EXPECT_EQ(fs->stat(remote(QStringLiteral("zzz.txt")), none_).size, newContent().size());
}

// Servers whose listings leave a file out, or that refuse SIZE for files they have:
// the next direct answer (MLST, MDTM, a listing of the one name) tells it is there.
TEST_F(FtpReplacement, AFileTheListingHidesOrSizeDeniesIsReplacedNeverDeleted) {
    struct Case {
        const char* name;
        QStringList faults;
        const char* file;
    };
    const Case cases[] = {
        {"LIST hides dot files", {QStringLiteral("hide_dot")}, ".htaccess"},
        {"SIZE says 550, MLST answers", {QStringLiteral("size_550")}, "notes.txt"},
        {"SIZE says 550, no MLST, MDTM answers",
         {QStringLiteral("size_550"), QStringLiteral("no_mlst")},
         "notes.txt"},
        {"SIZE and MDTM say 550, no MLST, a listing of the name answers",
         {QStringLiteral("size_550"), QStringLiteral("no_mlst"), QStringLiteral("mdtm_550")},
         "notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!startServer(Kind::Pyftpdlib, c.faults))
            GTEST_SKIP() << skipReason_.toStdString();
        const QString name = QString::fromLatin1(c.file);
        putFile(name, oldContent);
        auto fs = make();
        cancelThenReplace(*fs, remote(name), local(name), {name});
        clearLines();
    }
}

// A server that hides dot files and renames only onto free names: the hidden sibling is
// still found (MLST), so the old file is deleted and the sibling takes its name.
// Before, the save reported success while the old content stayed and the new one sat
// in the sibling. A dot file there gets its new content too.
TEST_F(FtpReplacement, AFileOnAServerThatHidesDotFilesAndRefusesRenamingOverItGetsTheNewContent) {
    if (!startServer(Kind::Pyftpdlib, {QStringLiteral("hide_dot"), QStringLiteral("no_rename_over")}))
        GTEST_SKIP() << skipReason_.toStdString();
    const QStringList files = {QStringLiteral(".notes.txt"), QStringLiteral("notes.txt")};
    for (const QString& name : files)
        putFile(name, oldContent);
    auto fs = make();
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        fs->writeFile(remote(name), "new notes", {}, none_);
        EXPECT_EQ(readLocal(local(name)), QByteArray("new notes")) << allLines().toStdString();
    }
    EXPECT_EQ(names(), files) << allLines().toStdString();
}

// A private file (0600) on a server that refuses SITE CHMOD and gives new files 0644:
// replacing it would make it readable by others, so it is not replaced, and it is never
// written in place. A file whose mode differs in other ways (0755) is replaced; the log
// says the mode could not be kept.
TEST_F(FtpReplacement, ARefusedSiteChmodNeverWritesInPlaceNorExposesAPrivateFile) {
    if (!startServer(Kind::Pyftpdlib, {QStringLiteral("refuse_chmod")}))
        GTEST_SKIP() << skipReason_.toStdString();
    putFile(QStringLiteral("private.txt"), oldContent, 0600);
    putFile(QStringLiteral("tool.sh"), oldContent, 0755);
    auto fs = make();
    const QString source = localSource(newContent());

    try {
        fs->uploadLocalFile(source, remote(QStringLiteral("private.txt")), {}, none_);
        FAIL() << "a private file was replaced by one others can read";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
        EXPECT_EQ(error.message(), Loc::tr(QStringLiteral("error.ftp_replace_mode_refused"),
                                           {{QStringLiteral("path"), remote(QStringLiteral("private.txt"))},
                                            {QStringLiteral("mode"), QStringLiteral("0600")}}));
    }
    EXPECT_EQ(readLocal(local(QStringLiteral("private.txt"))), oldContent);
    EXPECT_EQ(modeOf(local(QStringLiteral("private.txt"))), 0600);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("private.txt"), QStringLiteral("tool.sh")}))
        << allLines().toStdString();
    const QString lines = allLines();
    EXPECT_FALSE(lines.contains(QStringLiteral(">>> STOR ") + remote(QStringLiteral("private.txt"))));
    // Refused before any data went: the sibling was stored empty only.
    EXPECT_EQ(lines.count(QStringLiteral(">>> STOR ")), 1) << lines.toStdString();

    fs->uploadLocalFile(source, remote(QStringLiteral("tool.sh")), {}, none_);
    EXPECT_TRUE(readLocal(local(QStringLiteral("tool.sh"))) == newContent());
    EXPECT_EQ(modeOf(local(QStringLiteral("tool.sh"))), 0644);
    EXPECT_THAT(allLines().toStdString(), ::testing::HasSubstr("cannot set the mode of"));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("private.txt"), QStringLiteral("tool.sh")}));
}

// Anonymous vsftpd refuses SITE CHMOD and gives uploads 0644 (anon_umask=022).
TEST_F(FtpReplacement, AnonymousVsftpdLeavesAPrivateFileAsItWas) {
    if (!startServer(Kind::Vsftpd))
        GTEST_SKIP() << skipReason_.toStdString();
    putFile(QStringLiteral("private.txt"), oldContent, 0600);
    auto fs = make();
    EXPECT_THROW(fs->writeFile(remote(QStringLiteral("private.txt")), newContent(), {}, none_),
                 FileSystemException);
    EXPECT_EQ(readLocal(local(QStringLiteral("private.txt"))), oldContent);
    EXPECT_EQ(modeOf(local(QStringLiteral("private.txt"))), 0600);
    EXPECT_EQ(names(), QStringList{QStringLiteral("private.txt")}) << allLines().toStdString();
    EXPECT_THAT(allLines().toStdString(), ::testing::HasSubstr("<<< 550 Permission denied."));
}

// RNFR refused: the server will not rename the sibling, so the user's file stays and
// is never deleted. A server that dies for good after deleting the old file (it renames
// only onto free names): the error names the sibling that now holds the only copy.
TEST_F(FtpReplacement, ARefusedRenameNeverDeletesTheFileAndTheOnlyCopyIsNamed) {
    {
        SCOPED_TRACE("RNFR refused");
        if (!startServer(Kind::Pyftpdlib, {QStringLiteral("refuse_rnfr")}))
            GTEST_SKIP() << skipReason_.toStdString();
        putFile(QStringLiteral("zzz.txt"), oldContent);
        auto fs = make();
        try {
            fs->writeFile(remote(QStringLiteral("zzz.txt")), "new", {}, none_);
            FAIL() << "a refused rename reported success";
        } catch (const FileSystemException& error) {
            EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr("550 Permission denied."));
        }
        EXPECT_EQ(readLocal(local(QStringLiteral("zzz.txt"))), oldContent);
        EXPECT_EQ(names(), QStringList{QStringLiteral("zzz.txt")}) << allLines().toStdString();
        EXPECT_FALSE(allLines().contains(QStringLiteral(">>> DELE ") + remote(QStringLiteral("zzz.txt"))));
    }
    {
        SCOPED_TRACE("the server dies after deleting the old file");
        clearLines();
        ASSERT_TRUE(startServer(Kind::Pyftpdlib,
                                {QStringLiteral("no_rename_over"), QStringLiteral("die_after_dele")}));
        putFile(QStringLiteral("zzz.txt"), oldContent);
        RemoteTransferOptions options;
        options.timeoutSeconds = 1;
        auto fs = make(options, 2.0);
        QString failure;
        try {
            fs->writeFile(remote(QStringLiteral("zzz.txt")), "new", {}, none_);
            FAIL() << "a replacement whose last rename never happened reported success";
        } catch (const FileSystemException& error) {
            failure = error.message();
        }
        const QStringList left = names();
        ASSERT_EQ(left.size(), 1) << allLines().toStdString();
        EXPECT_TRUE(left[0].startsWith(QLatin1String(".zzz.txt.")));
        EXPECT_EQ(readLocal(local(left[0])), QByteArray("new"));
        EXPECT_THAT(failure.toStdString(), ::testing::HasSubstr(remote(left[0]).toStdString()));
        EXPECT_THAT(failure.toStdString(), ::testing::HasSubstr("was deleted on the server"));
    }
}

// Each step of a replacement on pure-ftpd, cancelled or with the session killed just as
// it starts. A cancel before the rename leaves the old file; a cancel during the rename
// lets it finish; a killed session is reconnected and the replacement finishes. The
// file is whole every time, keeps its mode (0640, so the sibling is made private before
// its data), and no sibling is left.
TEST_F(FtpReplacement, EveryStepOfAReplacementCancelledOrKilledLeavesAWholeFileAndNoSibling) {
    if (!startServer(Kind::PureFtpd))
        GTEST_SKIP() << skipReason_.toStdString();
    struct Stage {
        const char* name;
        const char* command; // the n-th line that starts with it; null: after the first block
        int occurrence;
        bool cancelKeepsOld; // a cancel here ends with the old file
    };
    const Stage stages[] = {
        {"creating the sibling", ">>> STOR ", 1, true},
        {"making it private", ">>> SITE CHMOD ", 1, true},
        {"uploading", nullptr, 0, true},
        {"verifying", ">>> RETR ", 1, true},
        {"keeping the mode", ">>> SITE CHMOD ", 2, true},
        {"renaming from", ">>> RNFR ", 1, false},
        {"renaming to", ">>> RNTO ", 1, false},
    };
    RemoteTransferOptions options;
    options.verifyIntegrity = true;
    auto fs = make(options);
    const QByteArray content = newContent();
    const QString source = localSource(content);
    const QString target = remote(QStringLiteral("keep.txt"));
    for (const bool kill : {false, true}) {
        for (const Stage& stage : stages) {
            SCOPED_TRACE(std::string(kill ? "killed while " : "cancelled while ") + stage.name);
            putFile(QStringLiteral("keep.txt"), oldContent, 0640);
            clearLines();
            CancellationSource cancel;
            int seen = 0;
            bool fired = false;
            const auto fire = [&] {
                if (fired)
                    return;
                fired = true;
                if (kill)
                    EXPECT_GT(server_->killSessions(), 0);
                else
                    cancel.cancel();
            };
            onLine_ = [&](const QString& line) {
                if (stage.command && line.startsWith(QLatin1String(stage.command)) &&
                    ++seen == stage.occurrence)
                    fire();
            };
            bool cancelled = false;
            try {
                fs->uploadLocalFile(
                    source, target,
                    [&](const BytesProgress& done) {
                        if (!stage.command && done.transferred > 0)
                            fire();
                    },
                    cancel.token());
            } catch (const OperationCanceled&) {
                cancelled = true;
            } catch (const FileSystemException& error) {
                ADD_FAILURE() << error.message().toStdString() << "\n" << allLines().toStdString();
            }
            onLine_ = {};
            EXPECT_TRUE(fired) << allLines().toStdString();
            const QByteArray now = readLocal(local(QStringLiteral("keep.txt")));
            const bool old = now == oldContent;
            EXPECT_TRUE(old || now == content) << "neither the old nor the new file";
            EXPECT_EQ(old, !kill && stage.cancelKeepsOld) << allLines().toStdString();
            EXPECT_EQ(cancelled, !kill && stage.cancelKeepsOld);
            EXPECT_EQ(modeOf(local(QStringLiteral("keep.txt"))), 0640);
            EXPECT_EQ(names(), QStringList{QStringLiteral("keep.txt")}) << allLines().toStdString();
        }
    }
}

// The steps after a refused rename over the old file (pyftpdlib renaming only onto free
// names), cancelled or with the session dropped as each command arrives: the old file
// is deleted only once the new one is whole on the server, and the rename that follows
// always ends, so the file is the new one and no sibling is left.
TEST_F(FtpReplacement, EveryStepAfterARefusedRenameOverTheFileEndsWithTheNewFile) {
    if (!startServer(Kind::Pyftpdlib, {QStringLiteral("no_rename_over")}))
        GTEST_SKIP() << skipReason_.toStdString();
    struct Stage {
        const char* name;
        const char* command;
        int occurrence;
    };
    const Stage stages[] = {
        {"the refused rename", "RNTO ", 1},
        {"deleting the old file", "DELE ", 1},
        {"renaming from again", "RNFR ", 2},
        {"renaming to again", "RNTO ", 2},
    };
    auto fs = make();
    const QString target = remote(QStringLiteral("keep.txt"));
    for (const bool drop : {false, true}) {
        for (const Stage& stage : stages) {
            SCOPED_TRACE(std::string(drop ? "dropped at " : "cancelled at ") + stage.name);
            putFile(QStringLiteral("keep.txt"), oldContent);
            clearLines();
            CancellationSource cancel;
            int seen = 0;
            onLine_ = [&](const QString& line) {
                if (!line.startsWith(QStringLiteral(">>> ") + QLatin1String(stage.command)) ||
                    ++seen != stage.occurrence)
                    return;
                if (drop)
                    dropAt(QLatin1String(stage.command));
                else
                    cancel.cancel();
            };
            EXPECT_NO_THROW(fs->writeFile(target, "new", {}, cancel.token())) << allLines().toStdString();
            onLine_ = {};
            EXPECT_EQ(readLocal(local(QStringLiteral("keep.txt"))), QByteArray("new"))
                << allLines().toStdString();
            EXPECT_EQ(names(), QStringList{QStringLiteral("keep.txt")}) << allLines().toStdString();
            EXPECT_FALSE(QFile::exists(controlFile())) << "the session was never dropped";
        }
    }
}

// The sibling of a private file is private before its first byte arrives; names long
// enough that ".name.<16 hex>.tmp" would pass 255 bytes get a shortened stem.
TEST_F(FtpReplacement, TheSiblingIsPrivateWhileWrittenAndFitsTheNameLimit) {
    if (!startServer(Kind::PureFtpd))
        GTEST_SKIP() << skipReason_.toStdString();
    putFile(QStringLiteral("secret.txt"), oldContent, 0600);
    // 240 bytes of UTF-8: 80 two-byte letters and 80 ASCII ones.
    const QString longName = QString(80, QChar(0x00E9)) + QString(80, QLatin1Char('a'));
    ASSERT_EQ(longName.toUtf8().size(), 240);
    putFile(longName, oldContent);
    auto fs = make();
    const QByteArray content = newContent();
    const QString source = localSource(content);

    QList<int> siblingModes;
    fs->uploadLocalFile(
        source, remote(QStringLiteral("secret.txt")),
        [&](const BytesProgress& done) {
            if (done.transferred == 0 || !siblingModes.isEmpty())
                return;
            for (const QString& name : names())
                if (name.startsWith(QLatin1String(".secret.txt.")))
                    siblingModes.append(modeOf(local(name)));
        },
        none_);
    EXPECT_EQ(siblingModes, QList<int>{0600}) << allLines().toStdString();
    EXPECT_TRUE(readLocal(local(QStringLiteral("secret.txt"))) == content);
    EXPECT_EQ(modeOf(local(QStringLiteral("secret.txt"))), 0600);

    fs->uploadLocalFile(source, remote(longName), {}, none_);
    EXPECT_TRUE(readLocal(local(longName)) == content) << allLines().toStdString();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("secret.txt"), longName}));
}

// What a server sends is bounded: a listing by its bytes and its lines, a reply by its
// lines, a greeting by the connect time-out. Each server here would end eventually, far
// past the limits; the file system goes on afterwards.
TEST_F(FtpReplacement, EndlessListingsRepliesAndGreetingsEndWithAClearError) {
    struct Case {
        const char* name;
        const char* fault;
        QString expected;
    };
    const Case cases[] = {
        {"a listing of endless lines", "endless_list",
         Loc::tr(QStringLiteral("error.ftp_listing_too_many"),
                 {{QStringLiteral("count"), QString::number(FtpClientConnection::maxListingLines)}})},
        {"a listing of one endless line", "endless_line",
         Loc::tr(
             QStringLiteral("error.ftp_listing_too_large"),
             {{QStringLiteral("mebibytes"), QString::number(FtpClientConnection::maxListingBytes >> 20)}})},
        {"a FEAT reply of endless lines", "endless_feat",
         Loc::tr(QStringLiteral("error.ftp_reply_too_long"),
                 {{QStringLiteral("lines"), QString::number(FtpReplyReader::maxReplyLines)},
                  {QStringLiteral("kibibytes"), QString::number(FtpReplyReader::maxReplyBytes / 1024)}})},
        {"an endless greeting", "endless_greeting",
         QStringLiteral("Timed out waiting for the server's greeting")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!startServer(Kind::Pyftpdlib, {QString::fromLatin1(c.fault)}))
            GTEST_SKIP() << skipReason_.toStdString();
        RemoteTransferOptions options;
        options.timeoutSeconds = 5;
        options.retryOnTimeout = false;
        auto fs = make(options, 2.0);
        // Before, the greeting never ended in time and the others ran the process out of
        // memory; a minute is far more than any of them needs now.
        auto listing =
            std::async(std::launch::async, [&] { return fs->list(server_->remoteRoot(), false, none_); });
        ASSERT_EQ(listing.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        try {
            listing.get();
            ADD_FAILURE() << "the server's output was taken";
        } catch (const FileSystemException& error) {
            EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr(c.expected.toStdString()));
        }
        if (QLatin1String(c.fault).startsWith(QLatin1String("endless_l")))
            EXPECT_TRUE(fs->exists(server_->remoteRoot(), none_));
        rusage usage{};
        ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
        EXPECT_LT(usage.ru_maxrss, 2L * 1024 * 1024) << "kilobytes at the peak";
        clearLines();
    }
}

} // namespace
} // namespace qb
