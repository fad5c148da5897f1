// A listing with less detail saves status calls and owner lookups, but must describe
// every entry as the full listing does in all it fills in: the same entries (dangling
// links left out, hidden ones in), the same kinds and link facts, and size and time
// where asked.

#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/search/SearchMatcher.h"
#include "core/search/SearchWalker.h"
#include "support/SearchTree.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

// Everything a lean listing at this level leaves out, blanked on a full entry.
FileEntry reduced(FileEntry entry, EntryDetail detail) {
    if (detail == EntryDetail::Full)
        return entry;
    entry.permissions.clear();
    entry.owner.clear();
    entry.group.clear();
    if (detail == EntryDetail::Kind) {
        entry.size = 0;
        entry.modified.reset();
    }
    return entry;
}

QMap<QString, FileEntry> byName(const QList<FileEntry>& entries) {
    QMap<QString, FileEntry> result;
    for (const FileEntry& entry : entries)
        result.insert(entry.name, entry);
    return result;
}

void writeFile(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

// Restores the modes the test took away, so that the temporary folder can go.
struct ModeRestorer {
    QList<QByteArray> paths;
    ~ModeRestorer() {
        for (const QByteArray& path : paths)
            ::chmod(path.constData(), 0700);
    }
};

// Files, a directory, hidden entries, a name that is not UTF-8, links to a file, to a
// directory, to a link and to nothing, a loop link, a FIFO, a directory that may not
// be read and one that may be read but not searched.
class LocalListingDetailTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory_.isValid());
        root_ = LocalPath::encode(directory_.path()) + "/T";
        const QByteArray& r = root_;
        ASSERT_EQ(::mkdir(r.constData(), 0755), 0);
        ASSERT_EQ(::mkdir((r + "/dir").constData(), 0755), 0);
        writeFile(r + "/dir/inner.c", "int inner;\n");
        writeFile(r + "/plain.c", QByteArray(1500, 'x'));
        writeFile(r + "/.hidden", "secret\n");
        ASSERT_EQ(::mkdir((r + "/.hiddendir").constData(), 0755), 0);
        writeFile(r + "/caf\xe9.txt", "latin-1 name\n");
        ASSERT_EQ(::symlink("plain.c", (r + "/tofile").constData()), 0);
        ASSERT_EQ(::symlink("dir", (r + "/todir").constData()), 0);
        ASSERT_EQ(::symlink("todir", (r + "/tolink").constData()), 0);
        ASSERT_EQ(::symlink("missing", (r + "/dangling").constData()), 0);
        ASSERT_EQ(::symlink("..", (r + "/dir/loop").constData()), 0);
        ASSERT_EQ(::mkfifo((r + "/pipe").constData(), 0644), 0);
        ASSERT_EQ(::mkdir((r + "/locked").constData(), 0755), 0);
        writeFile(r + "/locked/unseen.c", "x\n");
        ASSERT_EQ(::mkdir((r + "/unsearchable").constData(), 0755), 0);
        writeFile(r + "/unsearchable/named.c", "x\n");
        ASSERT_EQ(::chmod((r + "/locked").constData(), 0), 0);
        ASSERT_EQ(::chmod((r + "/unsearchable").constData(), 0444), 0);
        restorer_.paths = {r + "/locked", r + "/unsearchable"};
    }

    // The tree holds a name that is not UTF-8, which QTemporaryDir cannot remove.
    void TearDown() override {
        for (const QByteArray& path : restorer_.paths)
            ::chmod(path.constData(), 0700);
        if (!root_.isEmpty())
            test::SearchTree::remove(root_);
    }

    QString root() const { return LocalPath::decode(root_); }

    QTemporaryDir directory_;
    QByteArray root_;
    ModeRestorer restorer_;
    LocalFileSystem fs_;
};

TEST_F(LocalListingDetailTest, EveryLevelDescribesEntriesAsTheFullListing) {
    for (const QString& directory :
         {root(), root() + QStringLiteral("/dir"), root() + QStringLiteral("/todir")}) {
        const QList<FileEntry> full = fs_.list(directory, true, {});
        ASSERT_FALSE(full.isEmpty());
        for (const EntryDetail detail : {EntryDetail::Kind, EntryDetail::SizeAndTime, EntryDetail::Full}) {
            SCOPED_TRACE(directory.toStdString() + " detail " + std::to_string(int(detail)));
            const QMap<QString, FileEntry> lean = byName(fs_.listWithDetail(directory, detail, {}));
            ASSERT_EQ(lean.size(), full.size());
            for (const FileEntry& entry : full) {
                ASSERT_TRUE(lean.contains(entry.name)) << entry.name.toStdString();
                EXPECT_EQ(lean.value(entry.name), reduced(entry, detail)) << entry.toString().toStdString();
            }
        }
    }
    const QMap<QString, FileEntry> kinds = byName(fs_.listWithDetail(root(), EntryDetail::Kind, {}));
    EXPECT_FALSE(kinds.contains(QStringLiteral("dangling")));
    EXPECT_TRUE(kinds.value(QStringLiteral("todir")).isDir());
    EXPECT_TRUE(kinds.value(QStringLiteral("tolink")).isDir());
    EXPECT_EQ(kinds.value(QStringLiteral("todir")).linkTarget, QStringLiteral("dir"));
    EXPECT_EQ(kinds.value(QStringLiteral("tofile")).fileType, FileType::Symlink);
    EXPECT_FALSE(kinds.value(QStringLiteral("tofile")).isDir());
    EXPECT_EQ(kinds.value(QStringLiteral("pipe")).fileType, FileType::Other);
    EXPECT_TRUE(kinds.value(QStringLiteral(".hidden")).isHidden);
    EXPECT_EQ(
        byName(fs_.listWithDetail(root(), EntryDetail::SizeAndTime, {})).value(QStringLiteral("tofile")).size,
        1500);
}

TEST_F(LocalListingDetailTest, MissingDirectoriesFailAsTheFullListingFails) {
    const QString missing = root() + QStringLiteral("/nowhere");
    EXPECT_THROW(fs_.list(missing, true, {}), std::exception);
    EXPECT_THROW(fs_.listWithDetail(missing, EntryDetail::Kind, {}), std::exception);
    EXPECT_THROW(fs_.listWithDetail(root() + QStringLiteral("/plain.c"), EntryDetail::Kind, {}),
                 std::exception);
}

// A folder of more names than are read in one batch: its names become entries on several
// threads while the rest is read, and the parts are joined. Every entry must come once,
// described as the full listing describes it, the special ones among the plain; the
// strict form names the dangling links of every part and leaves the hidden names out
// when asked.
TEST_F(LocalListingDetailTest, AFolderOfSeveralBatchesListsEveryEntryOnceAsTheFullListing) {
    const QByteArray many = root_ + "/many";
    ASSERT_EQ(::mkdir(many.constData(), 0755), 0);
    constexpr int plain = 40000; // two batches of 16,384 and the rest
    for (int i = 0; i < plain; ++i) {
        const QByteArray path = many + "/f" + QByteArray::number(i);
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        if (i % 10000 == 0) // a few that are not empty, spread over the parts
            ASSERT_EQ(::write(fd, "abc", 3), 3);
        ::close(fd);
        if (i % 10000 == 1) {
            const QByteArray tag = QByteArray::number(i);
            ASSERT_EQ(::mkdir((many + "/d" + tag).constData(), 0755), 0);
            ASSERT_EQ(::symlink(("f" + tag).constData(), (many + "/l" + tag).constData()), 0);
            ASSERT_EQ(::symlink("missing", (many + "/x" + tag).constData()), 0);
            writeFile(many + "/.h" + tag, "hidden\n");
        }
    }
    const QString folder = LocalPath::decode(many);
    const QList<FileEntry> full = fs_.list(folder, true, {});
    ASSERT_EQ(full.size(), plain + 4 * 3); // dangling links are left out
    for (const EntryDetail detail : {EntryDetail::Kind, EntryDetail::SizeAndTime}) {
        SCOPED_TRACE("detail " + std::to_string(int(detail)));
        const QList<FileEntry> listed = fs_.listWithDetail(folder, detail, {});
        const QMap<QString, FileEntry> lean = byName(listed);
        ASSERT_EQ(listed.size(), full.size());
        ASSERT_EQ(lean.size(), full.size()); // no entry twice
        for (const FileEntry& entry : full) {
            ASSERT_TRUE(lean.contains(entry.name)) << entry.name.toStdString();
            ASSERT_EQ(lean.value(entry.name), reduced(entry, detail)) << entry.toString().toStdString();
        }
    }
    const StrictListing strict = fs_.listStrictWithDetail(folder, EntryDetail::Kind, {});
    EXPECT_EQ(strict.entries.size(), full.size());
    QStringList unlisted;
    for (const UnlistedEntry& entry : strict.unlisted)
        unlisted.append(entry.name);
    unlisted.sort();
    EXPECT_EQ(unlisted, (QStringList{QStringLiteral("x1"), QStringLiteral("x10001"), QStringLiteral("x20001"),
                                     QStringLiteral("x30001")}));
    const std::optional<StrictListing> names = fs_.listNames(folder, false, {});
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->entries.size(), full.size() - 4);
    EXPECT_EQ(names->unlisted.size(), 4);
    for (const FileEntry& entry : names->entries)
        ASSERT_FALSE(entry.name.startsWith(u'.')) << entry.name.toStdString();
}

// A walk at the detail its criteria need finds what the full walk finds, criterion by
// criterion, and unreadable folders stay empty in both. Permissions do not bind root,
// so as root the test runs again as nobody.
TEST_F(LocalListingDetailTest, AWalkAtTheNeededDetailMatchesTheFullWalk) {
    if (::geteuid() == 0) {
        // The unprivileged copy builds its own tree; this one is not readable to it.
        test::runCurrentTestUnprivileged();
        return;
    }
    auto fs = std::make_shared<LocalFileSystem>();
    const auto walk = [&](const SearchCriteria& criteria, EntryDetail detail) {
        const SearchMatcher matcher(criteria);
        QStringList paths;
        SearchWalker::run(
            fs, root(), true, {},
            [&](const SearchHit& hit) {
                if (matcher.matches(hit.entry, *fs, {}))
                    paths.append(hit.entry.path);
                return true;
            },
            {}, detail);
        return paths;
    };
    SearchCriteria names;
    names.namePattern = QStringLiteral("*.c");
    SearchCriteria hidden;
    hidden.hidden = HiddenFilter::Hidden;
    SearchCriteria directories;
    directories.type = SearchEntryType::Directory;
    SearchCriteria links;
    links.type = SearchEntryType::Symlink;
    SearchCriteria others;
    others.type = SearchEntryType::Other;
    SearchCriteria large;
    large.sizeEnabled = true;
    large.sizeValue = 1000;
    SearchCriteria recent;
    recent.modifiedEnabled = true;
    recent.modified = QDateTime::currentDateTime().addSecs(-3600);
    SearchCriteria content;
    content.contentEnabled = true;
    content.contentPattern = QStringLiteral("INNER");
    SearchCriteria owned;
    owned.permissionsEnabled = true;
    owned.permissionsPattern = QStringLiteral("rw-r--r--");
    const QList<std::pair<const char*, SearchCriteria>> cases{{"everything", SearchCriteria{}},
                                                              {"names", names},
                                                              {"hidden", hidden},
                                                              {"directories", directories},
                                                              {"links", links},
                                                              {"others", others},
                                                              {"large", large},
                                                              {"recent", recent},
                                                              {"content", content},
                                                              {"permissions", owned}};
    const QList<std::pair<const char*, EntryDetail>> expectedDetail{{"everything", EntryDetail::Kind},
                                                                    {"large", EntryDetail::SizeAndTime},
                                                                    {"recent", EntryDetail::SizeAndTime},
                                                                    {"permissions", EntryDetail::Full}};
    for (const auto& [name, detail] : expectedDetail) {
        for (const auto& [caseName, criteria] : cases)
            if (std::string(caseName) == name)
                EXPECT_EQ(SearchMatcher(criteria).neededDetail(), detail) << name;
    }
    for (const auto& [name, criteria] : cases) {
        SCOPED_TRACE(name);
        const QStringList full = walk(criteria, EntryDetail::Full);
        const QStringList lean = walk(criteria, SearchMatcher(criteria).neededDetail());
        EXPECT_EQ(lean, full);
        EXPECT_FALSE(full.isEmpty());
    }
    const QStringList everything = walk(SearchCriteria{}, EntryDetail::Kind);
    EXPECT_TRUE(everything.contains(root() + QStringLiteral("/locked")));
    EXPECT_FALSE(everything.contains(root() + QStringLiteral("/locked/unseen.c")));
    EXPECT_TRUE(everything.contains(root() + QStringLiteral("/unsearchable")));
    EXPECT_FALSE(everything.contains(root() + QStringLiteral("/unsearchable/named.c")));
    EXPECT_TRUE(everything.contains(root() + QStringLiteral("/dir/loop")));
    EXPECT_TRUE(everything.contains(root() + QStringLiteral("/todir/inner.c")));
    EXPECT_FALSE(everything.contains(root() + QStringLiteral("/dangling")));
}

} // namespace
} // namespace qb
