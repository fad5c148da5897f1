// Downloads of SftpFileSystem against a real sshd: file ends at and around the request
// size, a server that sends less than asked (OpenSSH sends at most 255 KiB, here asked
// for 1 MiB at a time), and a stalled link.

#include "core/filesystems/FileSystemException.h"
#include "network/sftp/SftpTestServer.h"
#include "support/TcpFaultProxy.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gmock/gmock.h>

namespace qb::test {
namespace {

// Every test gets a server of its own. Source files are written straight to that server's disk,
// and their bytes are kept in contents_ to compare with what arrives.
class SftpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { QB_START_SFTP_SERVER(server_); }

    // Port 0 means the server's own port; another value, such as that of a proxy, replaces it. The
    // log callback holds the fixture's address, so the file system must not outlive the test.
    std::shared_ptr<SftpFileSystem> fileSystem(quint32 requestSize, int port = 0,
                                               const RemoteTransferOptions& options = {}) {
        SshClientOptions client = server_.clientOptions();
        client.downloadRequestSize = requestSize;
        SftpConnectionSettings settings = server_.settings();
        if (port)
            settings.port = port;
        return std::make_shared<SftpFileSystem>(
            settings, options,
            [this](const QString& line) {
                // The hook runs before the lock is taken, so it does not hold up readers of the
                // log, and it acts before the line is stored.
                if (onLine_)
                    onLine_(line);
                std::lock_guard lock(server_.mutex);
                server_.lines.append(line);
            },
            SshClientSftpConnection::factory(client), server_.transferLog.get());
    }

    QString remote(const QString& name, qsizetype size) {
        QByteArray data(size, Qt::Uninitialized);
        // Seeded with the size: a source of the same size gets the same bytes each time, so a
        // failing run can be repeated.
        QRandomGenerator generator{quint32(size)};
        for (char& c : data)
            c = char(generator.generate());
        const QString path = server_.sshd.home() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The destructor of file flushes and closes it on return, before a download can start.
        file.write(data);
        contents_.insert(path, data);
        return path;
    }

    // A file that cannot be opened reads as empty.
    static QByteArray readLocal(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    SftpTestServer server_;
    QTemporaryDir local_;
    QHash<QString, QByteArray> contents_;
    std::function<void(const QString&)> onLine_;
    CancellationToken none_;
};

TEST_F(SftpDownloadTest, EveryByteArrivesWhereverTheFileEndsAndHoweverMuchTheServerSends) {
    // 255 × 1024 = 261120 bytes. With 1 MiB requests each full answer falls 787456 bytes short,
    // and the rest has to be asked for again; otherwise the target would have holes. The largest
    // size, 3145733, is 12 full answers of 261120 and a remainder of 12293.
    const quint32 serverMost = 261120;
    const qsizetype sizes[] = {0, 1, serverMost - 1, serverMost, serverMost + 1, 3 * 1024 * 1024 + 5};
    for (const quint32 requestSize : {serverMost, quint32(1024 * 1024)}) {
        const auto fs = fileSystem(requestSize);
        for (const qsizetype size : sizes) {
            const QString source = remote(QStringLiteral("source-%1").arg(size), size);
            const QString target = local_.filePath(QStringLiteral("target-%1-%2").arg(requestSize).arg(size));
            // No real report has these values, so the check below also proves that an empty file
            // is reported, as 0 of 0.
            BytesProgress last{-1, -1};
            fs->downloadToLocalFile(
                source, target, [&](const BytesProgress& p) { last = p; }, none_);
            const QByteArray got = readLocal(target);
            EXPECT_EQ(got.size(), size) << "request " << requestSize << ", size " << size;
            EXPECT_TRUE(got == contents_.value(source)) << "request " << requestSize << ", size " << size;
            EXPECT_EQ(last, (BytesProgress{size, size})) << "request " << requestSize << ", size " << size;
        }
        // The connection goes on serving after every download.
        EXPECT_TRUE(fs->exists(server_.sshd.home(), none_));
    }
}

TEST_F(SftpDownloadTest, AStalledLinkFailsWithTheTimeoutAndARetryAfterItCompletes) {
    // Large enough for much of the file to be outstanding when the first progress report stalls
    // the link.
    const QString source = remote(QStringLiteral("big.bin"), 24 * 1024 * 1024);
    const QString target = local_.filePath(QStringLiteral("target.bin"));
    // An existing target shows whether a failed download touches it.
    QFile previous(target);
    ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
    previous.write("previous");
    previous.close();

    // Declared before the file systems and so destroyed after them, because their log lines reach
    // it through onLine_.
    TcpFaultProxy proxy(server_.sshd.port());
    // Whatever happens, the reconnect after the time-out gets through.
    onLine_ = [&](const QString& line) {
        if (line.startsWith(QStringLiteral("[local] transfer timeout: ")))
            proxy.setStalled(false);
    };
    RemoteTransferOptions once;
    // The first time-out is final, so the error comes out of the call instead of starting another
    // attempt.
    once.retryOnTimeout = false;
    once.timeoutSeconds = 1;
    const auto fs = fileSystem(261120, proxy.port(), once);
    fs->connect(none_);
    try {
        fs->downloadToLocalFile(
            source, target, [&](const BytesProgress&) { proxy.setStalled(true); }, none_);
        FAIL() << "a stalled download must fail";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.message().toStdString(), "Operation has timed out: no data for 1 s.");
    }
    EXPECT_EQ(readLocal(target), QByteArray("previous"));
    // Hidden files are listed too, so that a partial download left beside the target would be
    // seen.
    EXPECT_EQ(QDir(local_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("target.bin")});

    // With retries the second attempt brings the whole file.
    RemoteTransferOptions retrying;
    retrying.timeoutSeconds = 1;
    const auto again = fileSystem(261120, proxy.port(), retrying);
    again->connect(none_);
    // Stalls the first attempt only. Without the flag the first report of each retry would stall
    // the link again until the retries ran out.
    bool stalled = false;
    again->downloadToLocalFile(
        source, target,
        [&](const BytesProgress&) {
            if (!stalled) {
                stalled = true;
                proxy.setStalled(true);
            }
        },
        none_);
    EXPECT_TRUE(readLocal(target) == contents_.value(source));
    const QStringList lines = server_.takeLines();
    // The lines of both file systems are in this list, but only the second one may retry: its
    // first of three retries is the one expected.
    EXPECT_THAT(lines, ::testing::Contains(QStringLiteral("[local] retrying transfer after timeout 1/3")))
        << lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace qb::test
