/*
 * Checks a writer that takes chunks, lets a limited number wait and puts them into an open file in
 * order. The tests follow its three endings: finish after success, a failed write, and destruction
 * without finish. The fixture owns the descriptor and lends it to the writer, which each test
 * destroys before the fixture closes the descriptor. Results are read back from the file by path,
 * independently of that descriptor.
 */
#include "network/lan/LanWriteBehind.h"

#include "core/filesystems/LocalFileIo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace qb {
namespace {

// Holds one file in a temporary folder; the destructor closes the descriptor before the folder is
// removed.
class LanWriteBehindTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("received")); }
    // Overwrites fd without closing the old one, so a test that opens twice must close the first
    // descriptor itself.
    int open(int flags) {
        fd = ::open(QFile::encodeName(path()).constData(), flags | O_CLOEXEC, 0600);
        return fd;
    }
    QByteArray written() const {
        QFile file(path());
        // The marker text keeps an unreadable file from passing for an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
    }
    ~LanWriteBehindTest() override {
        if (fd >= 0)
            ::close(fd);
    }

    QTemporaryDir dir;
    int fd = -1;
};

// Builds a frame as the writer receives it: one leading marker byte, then the payload. Callers
// pass offset 1 to write so that the marker stays out of the file.
QByteArray frameOf(char marker, qsizetype size, char fill) {
    return QByteArray(1, marker) + QByteArray(size, fill);
}

TEST_F(LanWriteBehindTest, ChunksReachTheFileWholeAndInOrder) {
    ASSERT_GE(open(O_WRONLY | O_CREAT | O_TRUNC), 0);
    QByteArray expected;
    {
        LanWriteBehind disk(fd, path());
        // More chunks than may wait, of every size a data frame has.
        for (int i = 0; i < 3 * LanWriteBehind::maxWaiting; ++i) {
            // Sizes cycle through large, single-byte and uneven: i = 0, 1, 2 gives 131072, 1 and
            // 8194 bytes.
            const qsizetype size = i % 3 == 0 ? 131072 : i % 3 == 1 ? 1 : 4097 * i;
            const QByteArray frame = frameOf('\0', size, char('a' + i));
            expected += frame.mid(1);
            disk.write(frame, 1);
        }
        disk.finish();
        // Read while the writer still exists, so finish itself must have brought everything to the
        // file. The check after the block shows that destruction adds nothing.
        EXPECT_EQ(written(), expected);
    }
    EXPECT_EQ(written(), expected);
}

TEST_F(LanWriteBehindTest, AFailedWriteIsRaisedAtTheNextChunkAndAtFinishAndEndsTheWriting) {
    // This first open only creates the file, since the read-only open below has no O_CREAT.
    ASSERT_GE(open(O_WRONLY | O_CREAT | O_TRUNC), 0);
    ::close(fd);
    // Read-only: every write fails as it would on a full or vanished disk.
    ASSERT_GE(open(O_RDONLY), 0);
    // The reference text comes from the same failing write made directly, so the test does not
    // depend on the system's wording of the error.
    QString direct;
    try {
        LocalFileIo::writeAll(fd, "x", 1, path());
    } catch (const std::exception& error) {
        direct = QString::fromUtf8(error.what());
    }
    ASSERT_FALSE(direct.isEmpty());

    LanWriteBehind disk(fd, path());
    // Outside any try block: this chunk must be accepted, and its failure may surface only in a
    // later call.
    disk.write(frameOf('\0', 100, 'a'), 1);
    // finish goes first because it waits for the failing write, which makes the error certain to
    // be known. The write after it then shows that the error stays and is raised again.
    for (const bool atFinish : {true, false}) {
        SCOPED_TRACE(atFinish);
        try {
            if (atFinish)
                disk.finish();
            else
                disk.write(frameOf('\0', 100, 'b'), 1);
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), direct);
        }
    }
    EXPECT_EQ(written(), QByteArray());
}

TEST_F(LanWriteBehindTest, ATransferGivenUpLeavesWholeChunksOnlyAndDoesNotWait) {
    ASSERT_GE(open(O_WRONLY | O_CREAT | O_TRUNC), 0);
    {
        LanWriteBehind disk(fd, path());
        // As many chunks as may wait, so they can all be handed over even if none has reached the
        // file yet.
        for (int i = 0; i < LanWriteBehind::maxWaiting; ++i)
            disk.write(frameOf('\0', 65536, char('a' + i)), 1);
    }
    // How many chunks got through depends on timing, so only their wholeness and order are
    // checked. The block at offset 131072, for instance, is number 2 and must hold 'c'.
    const QByteArray left = written();
    EXPECT_EQ(left.size() % 65536, 0);
    for (qsizetype at = 0; at < left.size(); at += 65536)
        EXPECT_EQ(left.mid(at, 65536), QByteArray(65536, char('a' + at / 65536)));
}

} // namespace
} // namespace qb
