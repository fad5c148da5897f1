/*
 * Checks when the transfer log is on, where it goes, what a line looks like, and how it rotates
 * and gives up. The tests of switch and paths pass in lookups built from a hash, so they don't
 * depend on the real environment; only the test of the shared log reads that. The fixture tests
 * write real files below a temporary directory and read the bytes back, matching lines against one
 * common pattern.
 */
#include "core/logging/TransferLog.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace qb;

namespace {

// The lambda keeps its own copy of the values, so the lookup may outlive the map it was made from.
// An unset name gives nullopt, which differs from a name set to empty text.
EnvironmentLookup environmentOf(const QHash<QString, QString>& values) {
    return [values](const QString& name) -> std::optional<QString> {
        if (!values.contains(name))
            return std::nullopt;
        return values.value(name);
    };
}

// A file that can't be opened reads as empty, so tests that need to know whether it exists ask
// QFileInfo instead.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Replaces the whole content. The directory must already exist, because opening a QFile doesn't
// create it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Group 1 is the category between the brackets and group 2 the message. The dot doesn't match a
// line feed, so a message broken over two lines can't pass as one.
const QRegularExpression
    linePattern(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[([^\]]*)\] (.*)$)"));

class TransferLogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The fixture doesn't create "logs", which lets tests see whether the log makes the directory
    // itself.
    QString logPath() const { return dir.filePath(QStringLiteral("logs/transfers.log")); }
};

} // namespace

TEST(TransferLogSwitch, OffValuesAfterTrimmingInAnyCaseSwitchTheLogOff) {
    struct Case {
        std::optional<QString> value;
        bool enabled;
    };
    // "\tno\n" is trimmed to "no" and switches the log off. Unset, empty and near misses such as
    // "offf" leave it on, since only the exact words count.
    const Case cases[] = {
        {std::nullopt, true},           {QStringLiteral(" OFF "), false}, {QStringLiteral("off"), false},
        {QStringLiteral("0"), false},   {QStringLiteral("False"), false}, {QStringLiteral("\tno\n"), false},
        {QStringLiteral("yes"), true},  {QStringLiteral("1"), true},      {QStringLiteral(""), true},
        {QStringLiteral("offf"), true},
    };
    for (const Case& c : cases) {
        QHash<QString, QString> env;
        if (c.value)
            env.insert(QStringLiteral("QUILLBARROW_TRANSFER_LOG"), *c.value);
        EXPECT_EQ(TransferLog::isEnabled(environmentOf(env)), c.enabled)
            << c.value.value_or("<unset>").toStdString();
    }
    // A lookup without a function is an error and isn't taken for an empty environment.
    EXPECT_THROW(TransferLog::isEnabled(EnvironmentLookup()), ArgumentNullException);
}

TEST(TransferLogPaths, DirectoryComesFromTheOverrideOrTheConfigurationDirectory) {
    const QString home = QDir::homePath();
    const QString config = QStringLiteral("/cfg/QuillBarrow");
    struct Case {
        std::optional<QString> value;
        QString directory;
    };
    // An empty override counts as unset and falls back to "logs" under the configuration
    // directory. A leading ~ becomes the home directory, and an override is used as it is, without
    // "/logs" added.
    const Case cases[] = {
        {std::nullopt, config + QStringLiteral("/logs")},
        {QStringLiteral(""), config + QStringLiteral("/logs")},
        {QStringLiteral("~/tmp/qlogs"), home + QStringLiteral("/tmp/qlogs")},
        {QStringLiteral("/var/tmp/q"), QStringLiteral("/var/tmp/q")},
    };
    for (const Case& c : cases) {
        QHash<QString, QString> env;
        if (c.value)
            env.insert(QStringLiteral("QUILLBARROW_TRANSFER_LOG_DIR"), *c.value);
        EXPECT_EQ(TransferLog::resolveDirectory(environmentOf(env), config), c.directory);
        EXPECT_EQ(TransferLog::resolvePath(environmentOf(env), config),
                  c.directory + QStringLiteral("/transfers.log"));
    }
    EXPECT_THROW(TransferLog::resolveDirectory(EnvironmentLookup(), config), ArgumentNullException);
    EXPECT_THROW(TransferLog::resolveDirectory(environmentOf({}), QString()), ArgumentNullException);
    // The braces matter: with parentheses the statement would declare a function named QString and
    // construct no log.
    EXPECT_THROW(TransferLog{QString()}, ArgumentException);
}

TEST(TransferLogShared, IsTheDefaultLogOfThisProcessForEveryThread) {
    TransferLog& log = TransferLog::shared();
    // The expected values come from the same environment the shared log uses, so the test also
    // holds where the variables are set.
    const EnvironmentLookup environment = ProcessEnvironment::lookup();
    EXPECT_EQ(log.path(), TransferLog::resolvePath(environment, SettingsStore::resolveConfigDirectory()));
    EXPECT_EQ(log.enabled(), TransferLog::isEnabled(environment));
    EXPECT_EQ(log.sizeLimit(), TransferLog::defaultSizeLimit);
    TransferLog* seenByAnotherThread = nullptr;
    // join() comes before the pointer is read, so the other thread has finished writing it.
    std::thread([&] { seenByAnotherThread = &TransferLog::shared(); }).join();
    EXPECT_EQ(seenByAnotherThread, &log);
}

TEST_F(TransferLogTest, WritesOneTimeStampedLinePerEventCreatingTheDirectory) {
    TransferLog log(logPath());
    log.write(QStringLiteral("a"), QStringLiteral("lan"));
    log.write(QStringLiteral("zażółć"), QStringLiteral("error"));
    const QList<QByteArray> lines = readAll(logPath()).split('\n');
    // Two lines, each ended by a line feed, split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    const auto first = linePattern.match(QString::fromUtf8(lines[0]));
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(1), QStringLiteral("lan"));
    EXPECT_EQ(first.captured(2), QStringLiteral("a"));
    EXPECT_EQ(linePattern.match(QString::fromUtf8(lines[1])).captured(2), QStringLiteral("zażółć"));
    // Other users may neither read nor write the log, as it holds names from transfers.
    EXPECT_EQ(QFileInfo(logPath()).permissions() & (QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
}

TEST_F(TransferLogTest, ControlCharactersFromDataCannotStartANewLine) {
    TransferLog log(logPath());
    log.write(QStringLiteral("name\nfake 2024-01-01 00:00:00.000 [error] x\r\x01\u2028end"),
              QStringLiteral("err\nor"));
    const QByteArray content = readAll(logPath());
    // The one line feed left is the end of the entry. Those in the message and in the category are
    // written as a backslash and an n.
    EXPECT_EQ(content.count('\n'), 1);
    EXPECT_FALSE(content.contains('\r'));
    EXPECT_FALSE(content.contains('\x01'));
    // chopped(1) takes off the closing line feed, so the pattern sees just the entry.
    const auto match = linePattern.match(QString::fromUtf8(content.chopped(1)));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(match.captured(1), QStringLiteral("err\\nor"));
    EXPECT_EQ(match.captured(2),
              QStringLiteral("name\\nfake 2024-01-01 00:00:00.000 [error] x\\r\\u0001\\u2028end"));
}

TEST_F(TransferLogTest, DisabledLogWritesNothing) {
    QHash<QString, QString> env{{QStringLiteral("QUILLBARROW_TRANSFER_LOG"), QStringLiteral("off")}};
    TransferLog log(logPath(), TransferLog::isEnabled(environmentOf(env)));
    log.write(QStringLiteral("a"), QStringLiteral("info"));
    EXPECT_FALSE(QFileInfo::exists(logPath()));
    // The directory must be missing too: a disabled log leaves no trace on disk.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("logs"))));
}

TEST_F(TransferLogTest, RotatesAtTheLimitIntoThreeCopiesDroppingTheOldest) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("logs"))));
    TransferLog log(logPath());
    const QByteArray full(TransferLog::defaultSizeLimit, 'x');
    writeFile(logPath(), full);
    // The file is exactly at the limit, which is enough to rotate. Rotation comes before the
    // write, so the old content moves whole to copy 1 and the new file starts with this line.
    log.write(QStringLiteral("first"), QStringLiteral("info"));
    EXPECT_EQ(readAll(log.backupPath(1)), full);
    EXPECT_FALSE(QFileInfo::exists(log.backupPath(2)));
    EXPECT_EQ(readAll(logPath()).count('\n'), 1);

    writeFile(log.backupPath(2), "two");
    writeFile(log.backupPath(3), "three");
    writeFile(logPath(), full);
    // Copy 1 still holds the full file of the first round. Now "three" is dropped, "two" moves
    // from 2 to 3, the old copy 1 moves to 2 and the current file becomes copy 1.
    log.write(QStringLiteral("second"), QStringLiteral("info"));
    EXPECT_EQ(readAll(log.backupPath(1)), full);
    EXPECT_EQ(readAll(log.backupPath(2)), full);
    EXPECT_EQ(readAll(log.backupPath(3)), QByteArray("two"));
    EXPECT_TRUE(readAll(logPath()).endsWith(" [info] second\n"));
    EXPECT_EQ(log.backupPath(2), logPath() + QStringLiteral(".2"));

    // Just under the limit nothing moves.
    writeFile(logPath(), QByteArray(TransferLog::defaultSizeLimit - 1, 'y'));
    // One byte below the limit. A rotation here would have pushed the full copy 2 over "two".
    log.rotateIfNeeded();
    EXPECT_EQ(readAll(log.backupPath(3)), QByteArray("two"));
}

TEST_F(TransferLogTest, FirstFailedWriteStopsTheLogForGood) {
    // A regular file where the directory should be makes every write fail, even for
    // root; afterwards the path becomes writable and the log must stay silent.
    const QString blocker = dir.filePath(QStringLiteral("logs"));
    writeFile(blocker, "not a directory");
    TransferLog log(logPath());
    // A failed write doesn't throw; the caller can learn of it only through isStopped().
    EXPECT_NO_THROW(log.write(QStringLiteral("lost"), QStringLiteral("error")));
    EXPECT_TRUE(log.isStopped());
    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker));
    log.write(QStringLiteral("later"), QStringLiteral("error"));
    EXPECT_FALSE(QFileInfo::exists(logPath()));

    // A directory nobody may create files in, root included.
    TransferLog readOnly(QStringLiteral("/proc/self/qb-logs/transfers.log"));
    EXPECT_NO_THROW(readOnly.write(QStringLiteral("lost"), QStringLiteral("error")));
    EXPECT_TRUE(readOnly.isStopped());
}

TEST_F(TransferLogTest, LinesFromManyThreadsNeverInterleave) {
    // The small limit forces many rotations while the threads write. 1600 lines of at most 89
    // bytes are about 140 KB, or more than 30 files of 4096 bytes.
    TransferLog log(logPath(), true, 4096);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i)
                log.write(
                    QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('z'))),
                    QStringLiteral("lan"));
        });
    // All threads must end before the files are read, and before the log they hold by reference is
    // destroyed.
    for (auto& thread : threads)
        thread.join();
    int lines = 0;
    for (const QString& path : {log.backupPath(3), log.backupPath(2), log.backupPath(1), logPath()}) {
        for (const QByteArray& line : readAll(path).split('\n')) {
            if (line.isEmpty())
                continue;
            ++lines;
            EXPECT_TRUE(linePattern.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
        }
        // The size is checked before a line is added, so a file may pass the limit by one line: at
        // most 4095 + 89 = 4184 bytes, within the 200 allowed.
        EXPECT_LE(QFileInfo(path).size(), 4096 + 200);
    }
    // Three copies of about 4 KiB hold only the newest lines; the rest rotated away.
    EXPECT_GT(lines, 3 * 4096 / 100);
}
