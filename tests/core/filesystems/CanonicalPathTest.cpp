#include "core/filesystems/CanonicalPath.h"
#include "core/filesystems/LocalPath.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <unistd.h>

using namespace qb;

TEST(CanonicalPath, IsInside) {
    struct Case {
        const char* ancestor;
        const char* path;
        bool expected;
    };
    const Case cases[] = {
        {"/a", "/a", false},
        {"/a", "/a/b", true},
        {"/a/", "/a/b", true},
        {"/a", "/ab", false},
        {"/a", "/a/b/c", true},
        {"/", "/x", true},
        {"/a/b", "/a", false},
        // Letter case counts only where volumes ignore it; Linux compares exactly.
        {"/a", "/A/b", PathCase::insensitive()},
        {"/a", "/A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ancestor) + " vs " + c.path);
        EXPECT_EQ(CanonicalPath::isInside(QString::fromUtf8(c.ancestor), QString::fromUtf8(c.path)), c.expected);
    }
}

TEST(CanonicalPath, Split) {
    struct Case {
        const char* path;
        std::optional<const char*> directory;
        const char* name;
    };
    const Case cases[] = {
        {"/a/b", "/a", "b"}, {"/a", "/", "a"}, {"/", std::nullopt, ""}, {"a", std::nullopt, "a"}, {"/a/b/", "/a", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto [directory, name] = CanonicalPath::split(QString::fromUtf8(c.path));
        EXPECT_EQ(directory.has_value(), c.directory.has_value());
        if (directory && c.directory)
            EXPECT_EQ(*directory, QString::fromUtf8(*c.directory));
        EXPECT_EQ(name, QString::fromUtf8(c.name));
    }
}

TEST(CanonicalPath, FullPathFoldsDotsAndTrailingSeparators) {
    EXPECT_EQ(CanonicalPath::fullPath(QStringLiteral("/a/./b/../c/")), QStringLiteral("/a/c"));
    EXPECT_EQ(CanonicalPath::fullPath(QStringLiteral("//a//b")), QStringLiteral("/a/b"));
    EXPECT_EQ(CanonicalPath::fullPath(QStringLiteral("/..")), QStringLiteral("/"));
    EXPECT_EQ(CanonicalPath::fullPath(QStringLiteral("rel")), QDir::currentPath() + QStringLiteral("/rel"));
    EXPECT_FALSE(CanonicalPath::fullPath(QString()).has_value());
    EXPECT_FALSE(CanonicalPath::fullPath(QStringLiteral("/a") + QChar(0) + QStringLiteral("b")).has_value());
    EXPECT_EQ(CanonicalPath::resolve(QString()), QString()) << "malformed input comes back unchanged";
}

// Resolve must agree with `realpath -m` wherever no ".." follows a link: the longest
// existing prefix resolved through every link, the missing tail as given.
TEST(CanonicalPath, ResolveAgreesWithRealpathMissingOnALinkedTree) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("real/inner/deep")));
    ASSERT_EQ(::symlink((root + QStringLiteral("/real")).toUtf8().constData(),
                        (root + QStringLiteral("/link")).toUtf8().constData()),
              0);
    ASSERT_EQ(::symlink("inner", (root + QStringLiteral("/real/rel")).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + QStringLiteral("/real/dangling")).toUtf8().constData()), 0);
    QFile file(root + QStringLiteral("/real/inner/file.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const QStringList inputs = {
        root + QStringLiteral("/link"),
        root + QStringLiteral("/link/inner/file.txt"),
        root + QStringLiteral("/link/rel/deep"),
        root + QStringLiteral("/link/rel/missing/more/names"),
        root + QStringLiteral("/link/missing"),
        root + QStringLiteral("/missing/a/b"),
        root + QStringLiteral("/real/./inner//deep/"),
        root + QStringLiteral("/link/Inner/x"),
        QStringLiteral("/nonexistent-top/a"),
    };
    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        QProcess realpath;
        realpath.start(QStringLiteral("realpath"), {QStringLiteral("-m"), input});
        ASSERT_TRUE(realpath.waitForFinished(10000));
        const QString expected = QString::fromUtf8(realpath.readAllStandardOutput()).trimmed();
        EXPECT_EQ(CanonicalPath::resolve(input), expected);
    }
}

TEST(CanonicalPath, TryResolveExistingNeedsAnExistingPath) {
    EXPECT_EQ(CanonicalPath::tryResolveExisting(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_FALSE(CanonicalPath::tryResolveExisting(QStringLiteral("/definitely/not/here")).has_value());
}

TEST(LocalPath, RoundTripsBytesThatAreNotUtf8) {
    const QByteArray samples[] = {
        QByteArray("plain.txt"),
        QByteArray("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"),       // valid UTF-8
        QByteArray("bad\xff\xfe name"),                         // invalid bytes
        QByteArray("\xed\xa0\x80 encoded surrogate"),           // not valid UTF-8
        QByteArray("\xc0\xaf overlong slash"),                  // overlong form
        QByteArray("cut \xe2\x82"),                             // truncated sequence
        QByteArray("emoji \xf0\x9f\x98\x80"),                   // 4-byte sequence
        QByteArray("latin1 caf\xe9"),
    };
    for (const QByteArray& bytes : samples) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        const QString text = LocalPath::decode(bytes);
        EXPECT_EQ(LocalPath::encode(text), bytes);
    }
    EXPECT_EQ(LocalPath::decode(QByteArray("caf\xe9")), QStringLiteral("caf") + QChar(0xDCE9));
    EXPECT_EQ(LocalPath::decode(QByteArray("\xc5\xbc")), QStringLiteral("ż"));
}

TEST(LocalPath, NamesThatAreNotUtf8SurviveARealDirectory) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray name("weird\xff\x80name");
    const QByteArray full = QFile::encodeName(temp.path()) + '/' + name;
    // QTemporaryDir cannot remove a name that is not UTF-8: it goes by its bytes.
    const auto removeFile = qScopeGuard([&] { ::unlink(full.constData()); });
    FILE* f = ::fopen(full.constData(), "w");
    ASSERT_NE(f, nullptr);
    ::fclose(f);
    const QString path = LocalPath::decode(full);
    EXPECT_EQ(::access(LocalPath::encode(path).constData(), F_OK), 0);
}
