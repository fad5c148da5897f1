/*
 * Exercises TransferTargetGuard, which refuses a transfer onto its own source or into it, and
 * refuses to follow links that would lead the walk back into itself. Most tests build real
 * directories, symbolic links and hard links in a temporary directory, while the last one compares
 * in-memory file systems by path text. findProblem judges one source and target; enterLink also
 * records the position of an accepted link in the guard, where it affects later answers until
 * leaveLink removes it.
 */
#include "core/transfers/TransferTargetGuard.h"
#include "core/filesystems/CanonicalPath.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <unistd.h>

namespace qb {
namespace {

// Real fixtures on the local disk: the guard is about what paths are, not how
// they are spelt.
class TransferTargetGuardTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so nothing is built below an
    // unusable directory.
    void SetUp() override { ASSERT_TRUE(directory_.isValid()); }

    // Plain concatenation without tidying, so the trailing slash of "a/b/" reaches the guard as
    // written.
    QString path(const QString& relative) const { return directory_.path() + QLatin1Char('/') + relative; }
    void makeDir(const QString& relative) { local_.createDirectory(path(relative), none_); }
    void makeFile(const QString& relative) { local_.writeFile(path(relative), "x", {}, none_); }
    // The target is stored in the link as given, so callers pass an absolute path(...), whereas
    // the second argument is relative to the temporary directory. A failed ASSERT here returns
    // from this helper but does not stop the calling test.
    void link(const QString& target, const QString& relative) {
        ASSERT_EQ(
            ::symlink(LocalPath::encode(target).constData(), LocalPath::encode(path(relative)).constData()),
            0);
    }
    // Unlike link, both names are relative to the temporary directory, and the first must exist
    // already or ::link fails.
    void hardLink(const QString& existing, const QString& relative) {
        ASSERT_EQ(::link(LocalPath::encode(path(existing)).constData(),
                         LocalPath::encode(path(relative)).constData()),
                  0);
    }
    // A new guard for each question means that no entered link can influence the next one. An
    // empty result stands for an allowed transfer.
    std::optional<TransferTargetProblem> problem(const QString& source, const QString& target) {
        TransferTargetGuard guard;
        const auto entry = local_.tryStat(source, none_);
        const auto found = guard.findProblem(local_, source, entry, local_, target, none_);
        if (!found)
            return std::nullopt;
        return found->problem();
    }

    QTemporaryDir directory_;
    LocalFileSystem local_;
    CancellationToken none_;
};

TEST_F(TransferTargetGuardTest, RefusesEachLocalProblemWithItsKind) {
    makeDir(QStringLiteral("a/b/sub"));
    makeFile(QStringLiteral("a/file.txt"));
    makeDir(QStringLiteral("one"));
    makeDir(QStringLiteral("two"));
    hardLink(QStringLiteral("a/file.txt"), QStringLiteral("one/hard.txt"));
    hardLink(QStringLiteral("a/file.txt"), QStringLiteral("a/same-dir-hard.txt"));
    link(path(QStringLiteral("a/b")), QStringLiteral("into-b"));
    link(path(QStringLiteral("a")), QStringLiteral("a/b/up"));
    // These two need a case-sensitive volume. On another kind they would be one directory, and the
    // last two cases below would not hold.
    makeDir(QStringLiteral("Data"));
    makeDir(QStringLiteral("data"));

    using P = TransferTargetProblem;
    struct Case {
        const char* source;
        const char* target;
        std::optional<P> expected;
    };
    // Targets need not exist: a/b/new/deeper is judged although new is missing. The link cases are
    // decided after resolving: into-b/copy becomes a/b/copy, below a/b, and a/b/up/x becomes a/x,
    // below a.
    const Case cases[] = {
        {"a/b", "a/b", P::SameLocation},
        {"a/b", "a/b/", P::SameLocation},
        {"a/file.txt", "a/file.txt", P::SameLocation},
        {"a/b", "a/b/sub/b", P::IntoItself},
        {"a/b", "a/b/new/deeper", P::IntoItself},
        // The destination reached through a link that points inside the source.
        {"a/b", "into-b/copy", P::IntoItself},
        {"a", "a/b/up/x", P::IntoItself},
        // Hard links: different directories are different places, one directory is one place.
        {"a/file.txt", "one/hard.txt", std::nullopt},
        {"a/file.txt", "a/same-dir-hard.txt", P::SameLocation},
        {"a/file.txt", "a/new.txt", std::nullopt},
        {"a/b", "two/b", std::nullopt},
        // Case-different siblings are different directories on a case-sensitive volume.
        {"data", "Data/data", std::nullopt},
        {"Data", "data", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(problem(path(QString::fromUtf8(c.source)), path(QString::fromUtf8(c.target))), c.expected)
            << c.source << " -> " << c.target;
    }
}

TEST_F(TransferTargetGuardTest, ProblemsCarryTheCatalogTexts) {
    makeDir(QStringLiteral("photos"));
    TransferTargetGuard guard;
    const auto entry = local_.stat(path(QStringLiteral("photos")), none_);
    const auto same = guard.findProblem(local_, entry.path, entry, local_, entry.path, none_);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->message(), Loc::tr(QStringLiteral("error.same_location")));
    // A problem also carries a file system error kind, so code that sorts errors by kind sees an
    // IoError.
    EXPECT_EQ(same->kind(), FileSystemExceptionKind::IoError);
    EXPECT_EQ(same->path(), entry.path);

    const QString inner = path(QStringLiteral("photos/inner"));
    // Without an entry the type of the source is unknown, and the guard still treats it as
    // something that can contain the target. The name in the text is the last part of the source
    // path, photos.
    const auto into = guard.findProblem(local_, entry.path, std::nullopt, local_, inner, none_);
    ASSERT_TRUE(into.has_value());
    EXPECT_EQ(into->message(), Loc::tr(QStringLiteral("error.transfer_into_self"),
                                       {{QStringLiteral("name"), QStringLiteral("photos")}}));
    EXPECT_EQ(into->targetPath(), inner);
}

TEST_F(TransferTargetGuardTest, RefusesLinksToAncestorsAndBackIntoEnteredLinks) {
    makeDir(QStringLiteral("root/x/y"));
    makeDir(QStringLiteral("other/inner"));
    makeDir(QStringLiteral("dest"));
    link(path(QStringLiteral("root")), QStringLiteral("root/x/loop"));
    link(path(QStringLiteral("other")), QStringLiteral("root/to-other"));
    link(path(QStringLiteral("root")), QStringLiteral("other/inner/back"));
    link(path(QStringLiteral("dest")), QStringLiteral("root/to-dest"));

    TransferTargetGuard guard;
    const QString destination = path(QStringLiteral("dest/copy"));
    // The link root/x/loop leads to root, which holds the link itself, so following it would go
    // round through x/loop without end. The refusal records nothing, so no leaveLink is due.
    const LinkExpansion loop =
        guard.enterLink(local_, path(QStringLiteral("root/x/loop")), local_, destination, none_);
    ASSERT_TRUE(loop.problem);
    EXPECT_FALSE(loop.entered);
    EXPECT_EQ(loop.problem->problem(), TransferTargetProblem::IntoItself);
    // The text names the link that was met, loop, and not root, the directory it points to.
    EXPECT_EQ(loop.problem->message(), Loc::tr(QStringLiteral("error.transfer_into_self"),
                                               {{QStringLiteral("name"), QStringLiteral("loop")}}));

    // Following a link into the destination would copy the copy.
    EXPECT_TRUE(
        guard.enterLink(local_, path(QStringLiteral("root/to-dest")), local_, destination, none_).problem);

    // This link leads out of root and is accepted, so its position is recorded. That record is
    // needed for the next link: other/inner/back leads to root, which is no ancestor of its real
    // location, and the entered root/to-other is what shows that the walk would return.
    const LinkExpansion other =
        guard.enterLink(local_, path(QStringLiteral("root/to-other")), local_, destination, none_);
    EXPECT_FALSE(other.problem);
    ASSERT_TRUE(other.entered);
    // One position, because the two refused links before it left none behind.
    EXPECT_EQ(guard.enteredPositions().size(), 1);
    // Inside other/, a link back to root/ leads to the directory holding the entered link.
    const LinkExpansion back =
        guard.enterLink(local_, path(QStringLiteral("root/to-other/inner/back")), local_, destination, none_);
    EXPECT_TRUE(back.problem);
    // A single call empties the list, since the refused link back added nothing. Calls to
    // leaveLink have to match the links that were entered, not the ones that were tried.
    guard.leaveLink();
    EXPECT_TRUE(guard.enteredPositions().isEmpty());

    // A plain directory is no link: nothing to record, nothing refused.
    const LinkExpansion plain =
        guard.enterLink(local_, path(QStringLiteral("root/x")), local_, destination, none_);
    EXPECT_FALSE(plain.problem);
    EXPECT_FALSE(plain.entered);
}

TEST_F(TransferTargetGuardTest, InspectLocalLinkUsesTheGivenEnteredPositions) {
    makeDir(QStringLiteral("a/b"));
    link(path(QStringLiteral("a")), QStringLiteral("elsewhere"));
    TransferTargetGuard guard;
    const auto free = guard.inspectLocalLink(path(QStringLiteral("elsewhere")), std::nullopt, {}, none_);
    EXPECT_FALSE(free.refused);
    // The position is the resolved parent directory plus the link's own name; the link itself is
    // not followed. Resolving the parent matters where the temporary directory is reached through
    // a link.
    EXPECT_EQ(free.position, std::optional<QString>(CanonicalPath::resolve(directory_.path()) +
                                                    QStringLiteral("/elsewhere")));
    // The given position lies below a, and elsewhere leads to a, so following it would come back
    // to the directory tree holding an entered link. The link l need not exist for that.
    const auto refused = guard.inspectLocalLink(path(QStringLiteral("elsewhere")), std::nullopt,
                                                {path(QStringLiteral("a/b/l"))}, none_);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.position, std::nullopt);
    // The positions come from the caller and the guard's own list stays untouched, so no leaveLink
    // belongs to this call.
    EXPECT_TRUE(guard.enteredPositions().isEmpty());
}

TEST(TransferTargetGuard, ComparesOtherFileSystemsByTextAndOnlyAgainstThemselves) {
    // Nothing is created in either memory file system, so the answers below rest on the path text.
    auto remote = std::make_shared<test::MemoryFileSystem>();
    auto second = std::make_shared<test::MemoryFileSystem>();
    LocalFileSystem local;
    TransferTargetGuard guard;
    CancellationToken none;
    // A known file, to set against the calls that pass no entry.
    FileEntry file;
    file.name = QStringLiteral("data");
    file.path = QStringLiteral("/data");
    file.fileType = FileType::File;

    const auto kind = [&](IFileSystem& from, const QString& source, const std::optional<FileEntry>& entry,
                          IFileSystem& to, const QString& target) -> std::optional<TransferTargetProblem> {
        const auto found = guard.findProblem(from, source, entry, to, target, none);
        return found ? std::optional(found->problem()) : std::nullopt;
    };
    // The trailing slash does not count, but upper and lower case do: /data/ is the same place as
    // /data, and /Data is another.
    EXPECT_EQ(kind(*remote, QStringLiteral("/data"), std::nullopt, *remote, QStringLiteral("/data/")),
              TransferTargetProblem::SameLocation);
    EXPECT_EQ(kind(*remote, QStringLiteral("/data"), std::nullopt, *remote, QStringLiteral("/Data")),
              std::nullopt);
    EXPECT_EQ(kind(*remote, QStringLiteral("/data"), std::nullopt, *remote, QStringLiteral("/data/sub")),
              TransferTargetProblem::IntoItself);
    // A file cannot contain the target, so the path that was refused without an entry is allowed
    // with this one.
    EXPECT_EQ(kind(*remote, QStringLiteral("/data"), file, *remote, QStringLiteral("/data/sub")),
              std::nullopt);
    // The root already ends in a slash. A prefix made by adding another one, "//", would miss /x.
    EXPECT_EQ(kind(*remote, QStringLiteral("/"), std::nullopt, *remote, QStringLiteral("/x")),
              TransferTargetProblem::IntoItself);
    // The same text on another instance is a different place, even when both are of the same
    // class.
    EXPECT_EQ(kind(*remote, QStringLiteral("/data"), std::nullopt, *second, QStringLiteral("/data")),
              std::nullopt);
    EXPECT_EQ(kind(local, QStringLiteral("/tmp"), std::nullopt, *remote, QStringLiteral("/tmp")),
              std::nullopt);
    EXPECT_FALSE(guard.enterLink(*remote, QStringLiteral("/l"), *remote, QStringLiteral("/t"), none).entered);
}

} // namespace
} // namespace qb
