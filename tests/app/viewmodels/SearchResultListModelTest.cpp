#include "app/viewmodels/SearchResultListModel.h"

#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/ByteUnits.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <sys/mman.h>

using namespace qb;

namespace {

class SearchResultListModelTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope language_{"en"};

    static SearchHit hit(const QString& directory, const QString& path, const QString& name,
                         FileType type = FileType::File) {
        FileEntry entry;
        entry.name = name;
        entry.path = path;
        entry.fileType = type;
        entry.isHidden = name.startsWith(QLatin1Char('.'));
        return SearchHit{directory, entry};
    }
};

// Whatever the spans of a path cannot give comes back as found.
TEST_F(SearchResultListModelTest, RowsGiveBackNameDirectoryAndRelativePathAsFound) {
    struct Case {
        const char* root;
        QChar separator;
        const char* directory;
        const char* path;
        const char* name;
        const char* relative;
    };
    const QList<Case> cases{
        {"/r", u'/', "/r/a", "/r/a/x.txt", "x.txt", "a/x.txt"},
        {"/r/", u'/', "/r", "/r/.hidden", ".hidden", ".hidden"},
        {"/", u'/', "/", "/top", "top", "top"},
        {"//", u'/', "/a", "/a/b", "b", "a/b"},
        {"/r", u'/', "/elsewhere", "/elsewhere/y", "y", "y"}, // not below the root
        {"/r", u'/', "/r", "/r/odd", "shown-name", "odd"},    // name not in the path
        {"/r", u'/', "/r/moved", "/r/a/z", "z", "a/z"},       // directory not a prefix
        {"C:\\r", u'\\', "C:\\r\\a", "C:\\r\\a\\w.txt", "w.txt", "a/w.txt"},
    };
    for (const Case& c : cases) {
        SearchResultListModel model;
        model.setRoot(QString::fromLatin1(c.root), c.separator, nullptr);
        model.append(
            {hit(QString::fromLatin1(c.directory), QString::fromLatin1(c.path), QString::fromLatin1(c.name))},
            true);
        ASSERT_EQ(model.count(), 1) << c.path;
        const SearchResultRowViewModel row = model.at(0);
        EXPECT_EQ(row.name(), QString::fromLatin1(c.name)) << c.path;
        EXPECT_EQ(row.result.entry.path, QString::fromLatin1(c.path)) << c.path;
        EXPECT_EQ(row.result.directoryPath, QString::fromLatin1(c.directory)) << c.path;
        EXPECT_EQ(row.result.rootPath, QString::fromLatin1(c.root)) << c.path;
        EXPECT_EQ(row.relativePath(), QString::fromLatin1(c.relative)) << c.path;
        EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QString::fromLatin1(c.name));
    }
}

// Names beyond Latin-1 and a tail too long for a row's span come back unchanged, and
// their neighbours in the same block keep theirs.
TEST_F(SearchResultListModelTest, WideAndOverlongPathsComeBackAsFound) {
    const QString wide = QString::fromUtf8("za\u017c\u00f3\u0142\u0107 \U0001F600.txt");
    const QString latin = QString::fromUtf8("caf\u00e9");
    const QString longName = QString(70000, QLatin1Char('n'));
    SearchResultListModel model;
    model.setRoot(QStringLiteral("/r"), u'/', nullptr);
    model.append(
        {hit(QStringLiteral("/r"), QStringLiteral("/r/a"), QStringLiteral("a")),
         hit(QStringLiteral("/r/") + latin, QStringLiteral("/r/") + latin + QLatin1Char('/') + wide, wide),
         hit(QStringLiteral("/r"), QStringLiteral("/r/") + longName, longName),
         hit(QStringLiteral("/r"), QStringLiteral("/r/") + latin, latin)},
        true);
    ASSERT_EQ(model.count(), 4);
    const QStringList names{QStringLiteral("a"), wide, longName, latin};
    const QStringList relatives{QStringLiteral("a"), latin + QLatin1Char('/') + wide, longName, latin};
    const QStringList directories{QStringLiteral("/r"), QStringLiteral("/r/") + latin, QStringLiteral("/r"),
                                  QStringLiteral("/r")};
    for (int i = 0; i < model.count(); ++i) {
        const SearchResultRowViewModel row = model.at(i);
        EXPECT_EQ(row.name(), names.at(i)) << i;
        EXPECT_EQ(row.relativePath(), relatives.at(i)) << i;
        EXPECT_EQ(row.result.directoryPath, directories.at(i)) << i;
        EXPECT_EQ(row.result.entry.path, directories.at(i) + QLatin1Char('/') + names.at(i)) << i;
    }
}

// Thousands of rows lie in several blocks: order, selection and removal work across
// their borders.
TEST_F(SearchResultListModelTest, RowsAcrossBlocksKeepOrderAndLeaveByRuns) {
    SearchResultListModel model;
    model.setRoot(QStringLiteral("/r"), u'/', nullptr);
    QList<SearchHit> hits;
    for (int i = 0; i < 10000; ++i)
        hits.append(hit(QStringLiteral("/r/d%1").arg(i / 40), QStringLiteral("/r/d%1/f%2").arg(i / 40).arg(i),
                        QStringLiteral("f%1").arg(i)));
    model.append(hits.mid(0, 3000), true);
    model.append(hits.mid(3000), true);
    ASSERT_EQ(model.count(), 10000);
    for (int i : {0, 2999, 3000, 4095, 4096, 7095, 7096, 9999}) {
        EXPECT_EQ(model.at(i).name(), QStringLiteral("f%1").arg(i));
        EXPECT_EQ(model.at(i).relativePath(), QStringLiteral("d%1/f%2").arg(i / 40).arg(i));
    }
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    for (int i = 2990; i < 7200; ++i)
        model.setSelected(i, true);
    model.setSelected(9999, true);
    EXPECT_EQ(model.selectedCount(), 4211);
    EXPECT_EQ(model.removeSelected(), 4211);
    EXPECT_EQ(removed.count(), 2);
    ASSERT_EQ(model.count(), 10000 - 4211);
    EXPECT_EQ(model.selectedCount(), 0);
    EXPECT_EQ(model.at(2989).name(), QStringLiteral("f2989"));
    EXPECT_EQ(model.at(2990).name(), QStringLiteral("f7200"));
    EXPECT_EQ(model.at(model.count() - 1).name(), QStringLiteral("f9998"));
    EXPECT_EQ(model.data(model.index(2990), Qt::DisplayRole).toString(), QStringLiteral("f7200"));
}

TEST_F(SearchResultListModelTest, ListedFactsAndLinkDetailsAreKeptAsListed) {
    SearchResultListModel model;
    model.setRoot(QStringLiteral("/r"), u'/', std::make_shared<LocalFileSystem>());
    SearchHit link =
        hit(QStringLiteral("/r"), QStringLiteral("/r/l"), QStringLiteral("l"), FileType::Symlink);
    link.entry.linkTarget = QStringLiteral("../t");
    link.entry.targetIsDir = true;
    link.entry.size = 1234;
    link.entry.modified = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    link.entry.permissions = QStringLiteral("rwxr-xr-x");
    link.entry.owner = QStringLiteral("me");
    model.append({link}, true);
    const SearchResultRowViewModel row = model.at(0);
    // Listed facts are not read again: the path does not even exist.
    EXPECT_EQ(row.result.entry, link.entry);
    EXPECT_EQ(row.typeText, QStringLiteral("Folder"));
    EXPECT_EQ(model.data(model.index(0), Qt::UserRole).value<SearchResultRowViewModel>(), row);
}

TEST_F(SearchResultListModelTest, UnlistedSizeAndTimeAreReadWhenARowIsFirstRead) {
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("f.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1500, 'x'));
    file.close();
    const QString gone = root.filePath(QStringLiteral("gone.txt"));
    SearchResultListModel model;
    model.setRoot(root.path(), u'/', std::make_shared<LocalFileSystem>());
    model.append(
        {hit(root.path(), path, QStringLiteral("f.bin")), hit(root.path(), gone, QStringLiteral("gone.txt"))},
        false);
    const bool decimal = ByteUnits::useDecimal();
    ByteUnits::setUseDecimal(true);
    const SearchResultRowViewModel first = model.at(0);
    EXPECT_EQ(first.result.entry.size, 1500);
    EXPECT_EQ(first.sizeText(), QStringLiteral("1.5 KB"));
    ASSERT_TRUE(first.result.entry.modified);
    EXPECT_EQ(first.result.entry.modified->toSecsSinceEpoch(),
              QFileInfo(path).lastModified().toSecsSinceEpoch());
    // Read once: a later change of the file does not change the row.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more");
    file.close();
    EXPECT_EQ(model.at(0).result.entry.size, 1500);
    // Gone since it was found: no size, no time, and no failure.
    const SearchResultRowViewModel second = model.at(1);
    EXPECT_EQ(second.result.entry.size, 0);
    EXPECT_FALSE(second.result.entry.modified);
    EXPECT_TRUE(second.modifiedText().isEmpty());
    ByteUnits::setUseDecimal(decimal);
}

TEST_F(SearchResultListModelTest, SelectionRemovalAndClearingKeepCountsAndSignals) {
    SearchResultListModel model;
    model.setRoot(QStringLiteral("/r"), u'/', nullptr);
    QList<SearchHit> hits;
    for (int i = 0; i < 10; ++i)
        hits.append(hit(QStringLiteral("/r"), QStringLiteral("/r/f%1").arg(i), QStringLiteral("f%1").arg(i)));
    model.append(hits.mid(0, 4), true);
    model.append(hits.mid(4), true);
    ASSERT_EQ(model.count(), 10);
    QSignalSpy selection(&model, &RowListModelBase::selectionChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    for (int i : {2, 3, 4, 8})
        model.setSelected(i, true);
    model.setSelected(8, true); // no change, no signal
    EXPECT_EQ(selection.count(), 4);
    EXPECT_EQ(model.selectedCount(), 4);
    EXPECT_TRUE(model.at(3).isSelected);
    EXPECT_EQ(model.removeSelected(), 4);
    EXPECT_EQ(removed.count(), 2); // two runs of neighbours
    EXPECT_EQ(model.selectedCount(), 0);
    QStringList names;
    for (const SearchResultRowViewModel& row : model.rows())
        names << row.name();
    EXPECT_EQ(names, (QStringList{"f0", "f1", "f5", "f6", "f7", "f9"}));
    model.clear();
    EXPECT_EQ(model.count(), 0);
    model.append({hits.at(9)}, true);
    EXPECT_EQ(model.at(0).name(), QStringLiteral("f9"));
    EXPECT_EQ(model.at(0).relativePath(), QStringLiteral("f9"));
}

TEST_F(SearchResultListModelTest, RetranslationRenamesEveryRowsTypeAtOnce) {
    SearchResultListModel model;
    model.setRoot(QStringLiteral("/r"), u'/', nullptr);
    model.append({hit(QStringLiteral("/r"), QStringLiteral("/r/d"), QStringLiteral("d"), FileType::Directory),
                  hit(QStringLiteral("/r"), QStringLiteral("/r/f"), QStringLiteral("f"))},
                 true);
    EXPECT_EQ(model.at(0).typeText, QStringLiteral("Folder"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    {
        test::LanguageScope polish("pl");
        model.retranslate();
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.first().at(1).toModelIndex().row(), 1);
        EXPECT_EQ(model.at(0).typeText, QStringLiteral("Katalog"));
        EXPECT_EQ(model.at(1).typeText, QStringLiteral("Plik"));
    }
    model.retranslate();
    EXPECT_EQ(model.at(0).typeText, QStringLiteral("Folder"));
    EXPECT_EQ(model.at(1).typeText, QStringLiteral("File"));
}

// Row and text arrays come as slabs of shared chunks, taken and released on different
// threads: no two live slabs overlap, each keeps what was written into it, and a chunk
// whose slabs are all released is no longer mapped.
TEST(SearchResultSlabsTest, SlabsFromSeveralThreadsStayApartAndChunksGoBackWhenEmpty) {
    constexpr size_t bytes = SearchResultSlabs::slabBytes;
    constexpr int threads = 4;
    constexpr int perThread = 40; // more than a chunk's 32 slabs
    std::vector<std::vector<unsigned char*>> slabs(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&slabs, t] {
            for (int i = 0; i < perThread; ++i) {
                auto* slab = static_cast<unsigned char*>(SearchResultSlabs::allocate(bytes));
                std::memset(slab, t * perThread + i, bytes);
                slabs[size_t(t)].push_back(slab);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    std::set<const unsigned char*> starts;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            const unsigned char* slab = slabs[size_t(t)][size_t(i)];
            ASSERT_TRUE(starts.insert(slab).second);
            const auto expected = static_cast<unsigned char>(t * perThread + i);
            ASSERT_EQ(slab[0], expected);
            ASSERT_EQ(slab[bytes - 1], expected);
        }
    }
    // Starts a slab apart at least: none overlaps the next.
    for (auto next = std::next(starts.begin()); next != starts.end(); ++next)
        ASSERT_GE(*next - *std::prev(next), std::ptrdiff_t(bytes));

    const auto chunkOf = [](const void* slab) {
        return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(slab) &
                                       ~std::uintptr_t(SearchResultSlabs::chunkBytes - 1));
    };
    // A chunk all of whose slabs are these (one taken before may be shared).
    std::map<void*, size_t> slabsInChunk;
    for (const unsigned char* slab : starts)
        ++slabsInChunk[chunkOf(slab)];
    void* ownChunk = nullptr;
    for (const auto& [chunk, count] : slabsInChunk) {
        if (count == SearchResultSlabs::chunkBytes / bytes)
            ownChunk = chunk;
    }
    ASSERT_NE(ownChunk, nullptr);
    unsigned char residency = 0;
    ASSERT_EQ(mincore(ownChunk, 4096, &residency), 0);
    // Released from other threads than took them, in another order.
    workers.clear();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&slabs, t] {
            auto& mine = slabs[size_t((t + 1) % threads)];
            for (auto slab = mine.rbegin(); slab != mine.rend(); ++slab)
                SearchResultSlabs::release(*slab, bytes);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    errno = 0;
    EXPECT_EQ(mincore(ownChunk, 4096, &residency), -1);
    EXPECT_EQ(errno, ENOMEM);

    // Smaller and larger arrays come from the heap and go back there.
    for (size_t size : {size_t(16), bytes / 2, bytes + 1, bytes * 4}) {
        void* array = SearchResultSlabs::allocate(size);
        std::memset(array, 1, size);
        SearchResultSlabs::release(array, size);
    }
}

// Faulting in ahead maps the chunk the next slabs come from with every page resident,
// before any is written; the slabs then taken keep what is written into them, and the
// chunk still goes back to the system once they are released.
TEST(SearchResultSlabsTest, FaultingInAheadMakesTheNextSlabsResidentAndStillUnmapsWhenEmpty) {
    constexpr size_t bytes = SearchResultSlabs::slabBytes;
    constexpr size_t page = 4096;
    const int before = SearchResultSlabs::mappedChunks();
    SearchResultSlabs::faultInAhead();
    auto* first = static_cast<unsigned char*>(SearchResultSlabs::allocate(bytes));
    auto* second = static_cast<unsigned char*>(SearchResultSlabs::allocate(bytes));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_LE(SearchResultSlabs::mappedChunks(), before + 1);
    std::vector<unsigned char> residency(bytes / page);
    for (unsigned char* slab : {first, second}) {
        ASSERT_EQ(mincore(slab, bytes, residency.data()), 0);
        for (unsigned char resident : residency)
            EXPECT_TRUE(resident & 1);
    }
    std::memset(first, 0x5a, bytes);
    std::memset(second, 0xa5, bytes);
    SearchResultSlabs::faultInAhead(); // over slabs already written
    EXPECT_EQ(first[0], 0x5a);
    EXPECT_EQ(first[bytes - 1], 0x5a);
    EXPECT_EQ(second[0], 0xa5);
    EXPECT_EQ(second[bytes - 1], 0xa5);

    const bool sameChunk = (reinterpret_cast<std::uintptr_t>(first) ^
                            reinterpret_cast<std::uintptr_t>(second)) < SearchResultSlabs::chunkBytes;
    SearchResultSlabs::release(first, bytes);
    SearchResultSlabs::release(second, bytes);
    if (before == 0 && sameChunk) {
        unsigned char one = 0;
        errno = 0;
        EXPECT_EQ(mincore(first, page, &one), -1);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(SearchResultSlabs::mappedChunks(), 0);
    }
}

// The kernel's advice flags of the mapping that holds address, from /proc/self/smaps.
QByteArrayList adviceOf(const void* address) {
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        // A mapping's own line starts with its range; the lines about it with a key.
        if (dash > 0 && space > dash && !line.left(space).contains(':')) {
            bool startOk = false;
            bool endOk = false;
            const auto start = line.left(dash).toULongLong(&startOk, 16);
            const auto end = line.mid(dash + 1, space - dash - 1).toULongLong(&endOk, 16);
            inside = startOk && endOk && start <= wanted && wanted < end;
        } else if (line.startsWith("VmFlags:") && inside) {
            return line.mid(8).simplified().split(' ');
        }
    }
    return {};
}

// A huge page is cleared whole at its first write, which costs most where the host has
// not backed it yet: the first chunk, mapped while no other is, takes 4 KiB pages, so a
// short list faults in only what it fills; chunks mapped beside it (a long list) may be
// huge pages.
TEST(SearchResultSlabsTest, OnlyChunksBesideAnotherAreAdvisedForHugePages) {
#if !defined(MADV_HUGEPAGE) || !defined(MADV_NOHUGEPAGE)
    GTEST_SKIP() << "no huge-page advice here";
#else
    // A kernel without transparent huge pages refuses the advice and marks nothing.
    if (!QFileInfo::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled")))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    ASSERT_EQ(SearchResultSlabs::mappedChunks(), 0);
    constexpr size_t bytes = SearchResultSlabs::slabBytes;
    constexpr size_t perChunk = SearchResultSlabs::chunkBytes / bytes;
    std::vector<void*> slabs;
    for (size_t i = 0; i < perChunk + 1; ++i)
        slabs.push_back(SearchResultSlabs::allocate(bytes));
    ASSERT_EQ(SearchResultSlabs::mappedChunks(), 2);
    const QByteArrayList first = adviceOf(slabs.front());
    const QByteArrayList second = adviceOf(slabs.back());
    for (void* slab : slabs)
        SearchResultSlabs::release(slab, bytes);
    EXPECT_EQ(SearchResultSlabs::mappedChunks(), 0);
    EXPECT_TRUE(first.contains("nh")) << first.join(' ').toStdString();
    EXPECT_FALSE(first.contains("hg")) << first.join(' ').toStdString();
    EXPECT_TRUE(second.contains("hg")) << second.join(' ').toStdString();
#endif
}

} // namespace
