#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"
#include "core/panels/PanelColumns.h"
#include "core/panels/PanelListing.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <functional>

using namespace qb;

namespace {

struct EnglishScope : test::LanguageScope {
    EnglishScope() : LanguageScope("en") {}
};

FileEntry file(const QString& name, qint64 size = 0, std::optional<QDateTime> modified = {},
               const QString& permissions = QStringLiteral("rw-r--r--")) {
    FileEntry e;
    e.name = name;
    e.path = QStringLiteral("/d/") + name;
    e.size = size;
    e.modified = modified;
    e.permissions = permissions;
    return e;
}

FileEntry dir(const QString& name) {
    FileEntry e = file(name);
    e.fileType = FileType::Directory;
    return e;
}

FileEntry dirLink(const QString& name) {
    FileEntry e = file(name);
    e.fileType = FileType::Symlink;
    e.targetIsDir = true;
    return e;
}

QStringList names(PanelListing& listing) {
    QStringList out;
    const auto& rows = listing.rows();
    for (qsizetype i = 1; i < rows.size(); ++i)
        out << rows.at(i).name;
    return out;
}

QDateTime at(int day, int hour = 0) { return QDateTime(QDate(2024, 3, day), QTime(hour, 0)); }

} // namespace

TEST(PanelListing, EmptyDirectoryGivesOnlyTheSummaryRow) {
    EnglishScope english;
    PanelListing listing;
    listing.setEntries({}, QStringLiteral("/"), false);
    listing.setSummary(DirectorySummary::of({}));
    ASSERT_EQ(listing.rows().size(), 1);
    const PanelRow root = listing.rows().at(0);
    EXPECT_EQ(root.name, QStringLiteral("/"));
    EXPECT_EQ(root.size, QStringLiteral("0 B"));
    EXPECT_EQ(root.modified, QStringLiteral("0 files, 0 folders"));
    EXPECT_EQ(root.permissions, QString());
    EXPECT_FALSE(root.entry.has_value());
    EXPECT_TRUE(root.isSummary());
    EXPECT_FALSE(root.isParent);

    listing.setEntries({}, QStringLiteral("/x"), true);
    EXPECT_EQ(listing.rows().at(0).name, QStringLiteral("/.."));
    EXPECT_TRUE(listing.rows().at(0).isParent);

    PanelListing noSummary;
    EXPECT_EQ(noSummary.rows().at(0).size, QString());
    EXPECT_EQ(noSummary.rows().at(0).modified, QString());
}

TEST(PanelListing, SortOrders) {
    // Base order ignores case and puts directories first; names compare by code
    // units after lower-casing: no natural numbers, no accent folding.
    struct Case {
        PanelColumn column;
        bool descending;
        QStringList expected;
    };
    const QList<FileEntry> entries = {file(QStringLiteral("b"), 30, at(2)), file(QStringLiteral("A"), 10, at(3)),
                                      dir(QStringLiteral("dir")), file(QStringLiteral("C"), 20, std::nullopt)};
    const Case cases[] = {
        {PanelColumn::Name, false, {"/dir", " A", " b", " C"}},
        {PanelColumn::Name, true, {" C", " b", " A", "/dir"}},
        {PanelColumn::Size, false, {"/dir", " A", " C", " b"}},
        {PanelColumn::Size, true, {" b", " C", " A", "/dir"}},
        {PanelColumn::Modified, false, {"/dir", " C", " b", " A"}},
        {PanelColumn::Modified, true, {" A", " b", " C", "/dir"}},
        {static_cast<PanelColumn>(42), false, {"/dir", " A", " b", " C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.column) * 10 + c.descending);
        PanelListing listing;
        listing.setEntries(entries, QStringLiteral("/d"), true);
        listing.sort(c.column, c.descending);
        EXPECT_EQ(names(listing), c.expected);
        EXPECT_EQ(listing.rows().at(0).name, QStringLiteral("/..")) << "the summary row never moves";
    }
}

TEST(PanelListing, NameOrderIsByCodeUnitsAfterLowerCasing) {
    PanelListing listing;
    listing.setEntries({file(QStringLiteral("file2")), file(QStringLiteral("émile")), file(QStringLiteral("file10")),
                        file(QStringLiteral("zeta")), file(QStringLiteral("Zeta"))},
                       QStringLiteral("/d"), false);
    EXPECT_EQ(names(listing), (QStringList{" file10", " file2", " zeta", " Zeta", " émile"}))
        << "equal lower-cased names keep the listed order";
}

TEST(PanelListing, SortsAreStableAndCompose) {
    // Equal sizes stay in name order after SetEntries; sorting by size then by time
    // leaves equal times in size order.
    PanelListing listing;
    listing.setEntries({file(QStringLiteral("c"), 5, at(1)), file(QStringLiteral("a"), 5, at(2)),
                        file(QStringLiteral("b"), 1, at(1)), file(QStringLiteral("d"), 9, at(1))},
                       QStringLiteral("/d"), false);
    listing.sort(PanelColumn::Size, false);
    EXPECT_EQ(names(listing), (QStringList{" b", " a", " c", " d"}));
    listing.sort(PanelColumn::Modified, false);
    EXPECT_EQ(names(listing), (QStringList{" b", " c", " d", " a"}));
    listing.sort(PanelColumn::Size, true);
    EXPECT_EQ(names(listing), (QStringList{" d", " c", " a", " b"})) << "descending keeps ties in previous order";
}

TEST(PanelListing, PermissionsSortOrdinally) {
    PanelListing listing;
    listing.setEntries({file(QStringLiteral("x"), 0, {}, QStringLiteral("rwx------")),
                        file(QStringLiteral("y"), 0, {}, QStringLiteral("r--r--r--")),
                        file(QStringLiteral("z"), 0, {}, QStringLiteral("-w-------"))},
                       QStringLiteral("/d"), false);
    listing.sort(PanelColumn::Permissions, false);
    EXPECT_EQ(names(listing), (QStringList{" z", " y", " x"}));
}

TEST(PanelListing, FilterKeepsSummaryAndSharesTheListWhenEmpty) {
    EnglishScope english;
    PanelListing listing;
    listing.setEntries({file(QStringLiteral("a.txt"), 1), file(QStringLiteral("TXT-notes"), 2),
                        file(QStringLiteral("data.bin"), 3)},
                       QStringLiteral("/d"), true);
    listing.setSummary(DirectorySummary{6, 3, 0, false});
    EXPECT_TRUE(listing.visibleEntries().isSharedWith(listing.entries()));

    listing.setFilter(QStringLiteral("TXT"));
    EXPECT_EQ(names(listing), (QStringList{" a.txt", " TXT-notes"}));
    EXPECT_EQ(listing.rows().at(0).modified, QStringLiteral("3 files, 0 folders"));
    EXPECT_EQ(listing.entryAt(0), std::nullopt);
    EXPECT_EQ(listing.entryAt(1)->name, QStringLiteral("a.txt"));
    EXPECT_EQ(listing.entryAt(listing.rowCount()), std::nullopt);
    EXPECT_EQ(listing.entryAt(-1), std::nullopt);

    listing.setFilter(QString());
    EXPECT_EQ(listing.filter(), QStringLiteral(""));
    EXPECT_FALSE(listing.filter().isNull());
    EXPECT_EQ(listing.visibleEntries().size(), 3);
    EXPECT_TRUE(PanelListing::matches(file(QStringLiteral("x")), QString()));
    EXPECT_FALSE(PanelListing::matches(file(QStringLiteral("x")), QStringLiteral("y")));
}

TEST(PanelListing, RowsAreCachedUntilSomethingTheyShowChanges) {
    EnglishScope english;
    PanelListing listing;
    listing.setEntries({file(QStringLiteral("a"), 2048)}, QStringLiteral("/d"), false);
    const QList<PanelRow> first = listing.rows();
    EXPECT_TRUE(first.isSharedWith(listing.rows()));

    listing.setSizeUnit(0);
    EXPECT_TRUE(first.isSharedWith(listing.rows())) << "an unchanged unit keeps the rows";
    listing.setSummary(std::nullopt);
    EXPECT_TRUE(first.isSharedWith(listing.rows())) << "an equal summary keeps the rows";

    listing.setSizeUnit(1);
    EXPECT_EQ(listing.rows().at(1).size, QStringLiteral("2.00 KB"));
    EXPECT_EQ(first.at(1).size, QStringLiteral("2048 B")) << "rows handed out earlier never change";
    listing.setSummarySizeUnit(2);
    listing.setSummary(DirectorySummary{12582912, 1, 0, true});
    EXPECT_EQ(listing.rows().at(0).size, QStringLiteral("12.00 MB \u2026"));
}

TEST(PanelRow, EntryTextsAndColumns) {
    EnglishScope english;
    FileEntry f = file(QStringLiteral("x.txt"), 1536, QDateTime(QDate(2024, 3, 7), QTime(9, 5, 59)));
    const PanelRow row = PanelRow::forEntry(f, 1);
    EXPECT_EQ(row.name, QStringLiteral(" x.txt"));
    EXPECT_EQ(row.size, QStringLiteral("1.50 KB"));
    EXPECT_EQ(row.modified, QStringLiteral("2024-03-07 09:05"));
    EXPECT_EQ(row.text(PanelColumn::Permissions), QStringLiteral("rw-r--r--"));
    EXPECT_FALSE(row.isParent);

    const PanelRow link = PanelRow::forEntry(dirLink(QStringLiteral("ln")), 0);
    EXPECT_EQ(link.name, QStringLiteral("/ln"));
    EXPECT_EQ(link.size, QStringLiteral("<DIR>"));
    EXPECT_EQ(link.modified, QString());

    try {
        (void)row.text(static_cast<PanelColumn>(9));
        FAIL();
    } catch (const ArgumentOutOfRangeException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("column"));
        EXPECT_EQ(error.message(), QStringLiteral("Nieznana kolumna panelu."));
    }
}

TEST(DirectorySummary, OfCountsLinksToDirectoriesAsDirectories) {
    const auto summary = DirectorySummary::of({file(QStringLiteral("a"), 5), dir(QStringLiteral("d")),
                                               dirLink(QStringLiteral("l")), file(QStringLiteral("b"), 7)});
    EXPECT_EQ(summary, (DirectorySummary{12, 2, 2, false}));
}

TEST(DirectorySummary, ScanCountsTheSubtreeSkippingUnreadableDirectoriesAndLinks) {
    test::MemoryFileSystem fs;
    fs.addDirectory(QStringLiteral("/top"));
    fs.addFile(QStringLiteral("/top/a"), QByteArray(10, 'a'));
    fs.addFile(QStringLiteral("/top/.hidden"), QByteArray(100, 'h'));
    fs.addDirectory(QStringLiteral("/top/sub"));
    fs.addFile(QStringLiteral("/top/sub/b"), QByteArray(5, 'b'));
    fs.addDirectory(QStringLiteral("/top/sub/deeper"));
    fs.addFile(QStringLiteral("/top/sub/deeper/c"), QByteArray(1, 'c'));
    fs.addDirectory(QStringLiteral("/top/locked"));
    fs.addFile(QStringLiteral("/top/locked/never"), QByteArray(1000, 'n'));
    fs.addLink(QStringLiteral("/top/loop"), QStringLiteral("/top"), true);
    fs.failOn(QStringLiteral("/top/locked"), [] {
        throw FileSystemException(FileSystemExceptionKind::AccessDenied, QStringLiteral("/top/locked"), QStringLiteral("no"));
    });

    EXPECT_EQ(DirectorySummary::scan(&fs, QStringLiteral("/top"), false, {}), (DirectorySummary{16, 3, 4, false}));
    EXPECT_EQ(DirectorySummary::scan(&fs, QStringLiteral("/top"), true, {}), (DirectorySummary{116, 4, 4, false}));

    fs.failOn(QStringLiteral("/top/sub"), [] { throw InvalidOperationException(QStringLiteral("boom")); });
    EXPECT_THROW(DirectorySummary::scan(&fs, QStringLiteral("/top"), false, {}), InvalidOperationException)
        << "only file-system failures are skipped";

    CancellationSource cancel;
    cancel.cancel();
    EXPECT_THROW(DirectorySummary::scan(&fs, QStringLiteral("/top"), false, cancel.token()), OperationCanceled);
    EXPECT_THROW(DirectorySummary::scan(nullptr, QStringLiteral("/"), false, {}), ArgumentNullException);
    EXPECT_THROW(DirectorySummary::scan(&fs, QString(), false, {}), ArgumentNullException);
}

// Rows are built one at a time when read; what a row shows is the same as what the
// whole-list form shows, and a change of one kind drops only what it touches.
TEST(PanelListing, RowsAreBuiltWhenReadAndDroppedWhenTheyChange) {
    EnglishScope english;
    PanelListing listing;
    listing.setEntries({file(QStringLiteral("b"), 2048), file(QStringLiteral("a"), 1)}, QStringLiteral("/d"),
                       true);
    listing.setSummary(DirectorySummary{2049, 2, 0, false});
    const PanelRow* second = &listing.row(2);
    EXPECT_EQ(second->name, QStringLiteral(" b"));
    EXPECT_EQ(&listing.row(2), second) << "built once";
    EXPECT_EQ(listing.row(0).modified, QStringLiteral("2 files, 0 folders"));
    EXPECT_EQ(listing.rows(), listing.buildRows());

    listing.setSummary(DirectorySummary{2049, 2, 1, false});
    EXPECT_EQ(&listing.row(2), second) << "a new summary keeps the entry rows";
    EXPECT_EQ(listing.row(0).modified, QStringLiteral("2 files, 1 folder"));
    listing.setSizeUnit(1);
    EXPECT_EQ(listing.row(2).size, QStringLiteral("2.00 KB"));
    EXPECT_THROW(listing.row(3), ArgumentOutOfRangeException);
    EXPECT_THROW(listing.row(-1), ArgumentOutOfRangeException);
}

// Ids follow their entries through sorts and filters; a new listing starts over.
TEST(PanelListing, EntryIdsFollowTheirEntries) {
    PanelListing listing;
    listing.setEntries(
        {file(QStringLiteral("c"), 1), file(QStringLiteral("a"), 3), file(QStringLiteral("b"), 2)},
        QStringLiteral("/d"), true);
    const quint64 generation = listing.generation();
    auto nameOfRow = [&](qsizetype row) { return listing.entryById(listing.idOfRow(row)).name; };
    EXPECT_EQ(listing.idOfRow(0), -1);
    EXPECT_EQ(listing.idOfRow(4), -1);
    EXPECT_EQ(listing.idOfRow(1), 1) << "a is the second entry as listed";
    for (const PanelColumn column : {PanelColumn::Size, PanelColumn::Name}) {
        for (const bool descending : {false, true}) {
            listing.sort(column, descending);
            for (qsizetype row = 1; row < listing.rowCount(); ++row) {
                EXPECT_EQ(nameOfRow(row), listing.entryAt(row)->name);
                EXPECT_EQ(listing.rowOfId(listing.idOfRow(row)), row);
                EXPECT_EQ(listing.idOfPath(listing.entryAt(row)->path), listing.idOfRow(row));
            }
        }
    }
    listing.setFilter(QStringLiteral("B"));
    ASSERT_EQ(listing.rowCount(), 2);
    EXPECT_EQ(nameOfRow(1), QStringLiteral("b"));
    EXPECT_EQ(listing.rowOfId(2), 1);
    EXPECT_EQ(listing.rowOfId(0), -1) << "hidden by the filter";
    EXPECT_EQ(listing.rowOfId(7), -1);
    EXPECT_EQ(listing.idOfPath(QStringLiteral("/d/c")), 0) << "hidden entries keep their ids";
    EXPECT_EQ(listing.idOfPath(QStringLiteral("/d/none")), -1);
    EXPECT_EQ(listing.generation(), generation);
    listing.setEntries({file(QStringLiteral("x"))}, QStringLiteral("/d"), true);
    EXPECT_NE(listing.generation(), generation);
    EXPECT_EQ(listing.idOfPath(QStringLiteral("/d/a")), -1);
}

// The filter's fast way (lower-cased ASCII keys) must find what the case-insensitive
// search finds, non-ASCII names and filters included.
TEST(PanelListing, FilterMatchesAsTheCaseInsensitiveSearch) {
    const QStringList names = {QStringLiteral("README.md"), QStringLiteral("\u212Aelvin"),
                               QStringLiteral("ÉTÉ.txt"),   QStringLiteral("été.log"),
                               QStringLiteral("plain"),     QStringLiteral("Straße")};
    QList<FileEntry> entries;
    for (const QString& name : names)
        entries.append(file(name));
    PanelListing listing;
    listing.setEntries(entries, QStringLiteral("/d"), false);
    for (const QString& filter :
         {QStringLiteral("k"), QStringLiteral("ME"), QStringLiteral("été"), QStringLiteral("É"),
          QStringLiteral("SSE"), QStringLiteral("ß"), QStringLiteral(".")}) {
        listing.setFilter(filter);
        QStringList expected;
        for (const FileEntry& entry : listing.entries()) {
            if (PanelListing::matches(entry, filter))
                expected.append(entry.name);
        }
        QStringList shown;
        for (const FileEntry& entry : listing.visibleEntries())
            shown.append(entry.name);
        EXPECT_EQ(shown, expected) << filter.toStdString();
    }
}

TEST(PanelListing, AnAccessErrorTakesThePlaceOfTheTotals) {
    EnglishScope english;
    PanelListing listing;
    listing.setEntries({}, QStringLiteral("/locked"), true);
    listing.setSummary(DirectorySummary::of({}));
    listing.setAccessError(QStringLiteral("Permission denied: /locked"));
    EXPECT_EQ(listing.row(0).modified, QStringLiteral("Permission denied: /locked"));
    EXPECT_EQ(listing.row(0).size, QString());
    EXPECT_EQ(listing.row(0).name, QStringLiteral("/.."));
    listing.setAccessError(QString());
    EXPECT_EQ(listing.accessError(), QStringLiteral(""));
    EXPECT_EQ(listing.row(0).modified, QStringLiteral("0 files, 0 folders"));
}

TEST(PanelRow, NamesWithControlCharactersShowWhole) {
    const FileEntry entry = file(QStringLiteral("new\nline\a.txt"));
    const PanelRow row = PanelRow::forEntry(entry, 0);
    EXPECT_EQ(row.name, QString::fromUtf8(" new\u240Aline\u2407.txt"));
    EXPECT_EQ(row.entry->name, QStringLiteral("new\nline\a.txt")) << "the entry keeps the real name";
}

// A filter run may go on another thread while the listing changes: its rows are the
// ones the filter gives on the spot, and a run made before the entries were replaced
// or reordered is refused.
TEST(PanelListing, FilterRunsShowWhatTheFilterShowsAndGoStaleWithTheEntries) {
    PanelListing listing;
    listing.setEntries({file(QStringLiteral("b.txt")), file(QStringLiteral("A.log")),
                        dir(QStringLiteral("ab")), file(QStringLiteral("été")), file(QStringLiteral("c"))},
                       QStringLiteral("/d"), true);
    for (const QString& filter : {QStringLiteral("a"), QStringLiteral("É"), QStringLiteral("zz")}) {
        PanelListing::FilterRun run = listing.filterRun(filter);
        ASSERT_TRUE(listing.adoptFilter(run.run(CancellationToken::none()))) << filter.toStdString();
        const QList<FileEntry> adopted = listing.visibleEntries();
        QList<qsizetype> adoptedIds;
        for (qsizetype row = 1; row < listing.rowCount(); ++row)
            adoptedIds.append(listing.idOfRow(row));
        EXPECT_EQ(listing.filter(), filter);
        listing.setFilter(QString());
        listing.setFilter(filter);
        EXPECT_EQ(adopted, listing.visibleEntries()) << filter.toStdString();
        for (qsizetype row = 1; row < listing.rowCount(); ++row)
            EXPECT_EQ(adoptedIds.at(row - 1), listing.idOfRow(row));
    }

    struct Change {
        const char* name;
        std::function<void(PanelListing&)> apply;
    };
    const Change changes[] = {
        {"sorted", [](PanelListing& l) { l.sort(PanelColumn::Size, true); }},
        {"new entries",
         [](PanelListing& l) { l.setEntries({file(QStringLiteral("x"))}, QStringLiteral("/d"), true); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        listing.setFilter(QString());
        PanelListing::FilterRun run = listing.filterRun(QStringLiteral("a"));
        change.apply(listing);
        const QList<FileEntry> before = listing.visibleEntries();
        EXPECT_FALSE(listing.adoptFilter(run.run(CancellationToken::none())));
        EXPECT_EQ(listing.filter(), QString());
        EXPECT_EQ(listing.visibleEntries(), before);
    }

    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(listing.filterRun(QStringLiteral("a")).run(cancelled.token()), OperationCanceled);
}

// Entries prepared beside the UI thread are in the order setEntries gives them, ties
// of equal lower-cased names in the listed order, and later sorts compose as ever.
TEST(PanelListing, PreparedEntriesTakeTheOrderOfTheListedOnes) {
    const QList<FileEntry> listed = {file(QStringLiteral("zeta"), 2),  file(QStringLiteral("b"), 2),
                                     dir(QStringLiteral("sub")),       file(QStringLiteral("Zeta"), 1),
                                     file(QStringLiteral("émile"), 2), file(QStringLiteral("a"), 3)};
    PanelListing direct;
    direct.setEntries(listed, QStringLiteral("/d"), true);
    PanelListing prepared;
    const PanelListing::Prepared none =
        prepared.setPreparedEntries(PanelListing::prepare(listed), QStringLiteral("/d"), true);
    EXPECT_TRUE(none.entries.isEmpty());
    EXPECT_EQ(prepared.visibleEntries(), direct.visibleEntries());
    QStringList order;
    for (const FileEntry& entry : prepared.visibleEntries())
        order.append(entry.name);
    EXPECT_EQ(order, (QStringList{"sub", "a", "b", "zeta", "Zeta", "émile"}));
    for (const auto& [column, descending] :
         {std::pair{PanelColumn::Size, false}, std::pair{PanelColumn::Name, true}}) {
        direct.sort(column, descending);
        prepared.sort(column, descending);
        EXPECT_EQ(prepared.visibleEntries(), direct.visibleEntries());
    }
    prepared.setFilter(QStringLiteral("ZE"));
    EXPECT_EQ(prepared.visibleEntries().size(), 2);

    // Entries already in that order are kept as given, shared, not copied.
    const QList<FileEntry> base = PanelListing::prepare(listed).entries;
    PanelListing again;
    again.setEntries(base, QStringLiteral("/d"), true);
    EXPECT_EQ(again.entries().constData(), base.constData());
}

TEST(PanelListing, SameEntriesComparesAsSets) {
    const FileEntry a = file(QStringLiteral("a"), 1);
    const FileEntry b = file(QStringLiteral("b"), 2);
    const FileEntry c = file(QStringLiteral("c"), 3);
    FileEntry bigger = b;
    bigger.size = 5;
    struct Case {
        const char* name;
        QList<FileEntry> left;
        QList<FileEntry> right;
        bool same;
    };
    const Case cases[] = {
        {"same order", {a, b, c}, {a, b, c}, true},
        {"other order", {a, b, c}, {c, a, b}, true},
        {"duplicates count once", {a, b, b}, {b, a}, true},
        {"both empty", {}, {}, true},
        {"one changed", {a, b, c}, {a, bigger, c}, false},
        {"one more", {a, b}, {a, b, c}, false},
        {"one less", {a, b, c}, {a, c}, false},
        {"same size, other entries", {a, b, b}, {a, b, c}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(PanelListing::sameEntries(test.left, test.right), test.same);
        EXPECT_EQ(PanelListing::sameEntries(test.right, test.left), test.same);
        EXPECT_EQ(QSet<FileEntry>(test.left.cbegin(), test.left.cend()) ==
                      QSet<FileEntry>(test.right.cbegin(), test.right.cend()),
                  test.same)
            << "the case itself holds";
    }
}

// Entries listed by name and kind first take their details in place: no entry moves,
// the ids stay, the rows show nothing for what is not known yet (which is not 0 bytes),
// and a filter run made before the details came shows them once adopted.
TEST(PanelListing, DetailsFilledInKeepTheOrderAndTheIds) {
    EnglishScope english;
    const QList<FileEntry> full{file(QStringLiteral("b.txt"), 300, at(2)), dir(QStringLiteral("sub")),
                                file(QStringLiteral("a.txt"), 5, at(1)),
                                file(QStringLiteral("c.log"), 7, at(3))};
    QList<FileEntry> lean;
    for (FileEntry entry : full) {
        entry.size = 0;
        entry.modified.reset();
        entry.permissions.clear();
        lean.append(entry);
    }
    PanelListing::Prepared prepared = PanelListing::prepare(lean);
    prepared.detailsPending = true;
    PanelListing listing;
    (void)listing.setPreparedEntries(std::move(prepared), QStringLiteral("/d"), true);
    listing.sort(PanelColumn::Name, false);
    ASSERT_EQ(names(listing), (QStringList{"/sub", " a.txt", " b.txt", " c.log"}));
    EXPECT_EQ(listing.row(2).size, QString()) << "a size not known yet is no size";
    EXPECT_EQ(listing.row(2).modified, QString());
    EXPECT_EQ(listing.row(1).size, QStringLiteral("<DIR>"));
    const auto named = [&full](const QString& name) {
        return *std::find_if(full.cbegin(), full.cend(), [&](const FileEntry& e) { return e.name == name; });
    };
    const qsizetype a = listing.idOfRow(2);
    const qsizetype c = listing.idOfRow(4);
    const FileEntry fullA = named(QStringLiteral("a.txt"));
    const FileEntry fullC = named(QStringLiteral("c.log"));
    const PanelListing::FilterRun run = listing.filterRun(QStringLiteral(".txt"));
    const PanelListing::FilterResult earlier = run.run(CancellationToken::none());

    // Described in two parts, the second without times; one entry went meanwhile.
    std::vector<qsizetype> ids;
    QList<std::optional<FileEntry>> described;
    for (qsizetype row = 1; row < listing.rowCount(); ++row) {
        const qsizetype id = listing.idOfRow(row);
        ids.push_back(id);
        described.append(id == c ? std::nullopt : std::optional<FileEntry>(named(listing.entryById(id).name)));
    }
    EXPECT_FALSE(listing.fillDetails(ids, described)) << "an order by name still holds";
    EXPECT_EQ(listing.idOfRow(2), a);
    EXPECT_EQ(listing.entryById(a), fullA);
    EXPECT_FALSE(listing.detailsPending(a));
    EXPECT_TRUE(listing.detailsPending(c)) << "what could not be described keeps waiting";
    EXPECT_FALSE(listing.row(2).size.isEmpty());
    EXPECT_EQ(listing.row(2).modified, PanelRow::formatDate(at(1)));
    EXPECT_EQ(listing.row(4).size, QString());

    ASSERT_TRUE(listing.adoptFilter(earlier));
    ASSERT_EQ(listing.visibleEntries().size(), 2);
    EXPECT_EQ(listing.visibleEntries().at(0), fullA) << "the run was made before the details came";

    FileEntry timeless = fullC;
    timeless.modified.reset();
    listing.setFilter(QString());
    EXPECT_FALSE(listing.fillDetails({c}, {timeless}));
    EXPECT_TRUE(listing.detailsPending(c)) << "its time is still to come";
    EXPECT_FALSE(listing.row(4).size.isEmpty());
    EXPECT_FALSE(listing.fillDetails({c}, {fullC}));
    EXPECT_FALSE(listing.detailsPending(c));

    listing.sort(PanelColumn::Size, false);
    EXPECT_TRUE(listing.fillDetails({}, {})) << "an order by size is sorted again once the sizes are in";
}
