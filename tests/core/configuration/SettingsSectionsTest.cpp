/*
 * Checks how the settings sections are read from TOML tables, corrected and written back. A test
 * parses a small text, passes its table to a section's fromTable, and inspects the fields; several
 * then call writeTo or toTable to see which keys are kept, added, mirrored or removed. Bad values
 * are generally met by a fallback, a limit or a dropped entry and not by an exception, so the
 * expected numbers record those rules. The last test runs the same rules through a whole Settings
 * document, including the parts it must carry over unchanged.
 */
#include "core/Exception.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/configuration/SavedCategories.h"
#include "core/configuration/Settings.h"
#include "core/configuration/TomlValues.h"
#include "core/sync/SyncCategories.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qb;

namespace {

// Malformed text makes parseDocument throw, so a mistake in a test's TOML shows as an exception
// and not as default values.
TomlTablePtr parse(const char* text) {
    return Settings::parseDocument(QString::fromUtf8(text));
}

// Section readers take the table itself and do not see its header, so the texts here can all use
// the short name "s".
TomlTablePtr section(const char* text) {
    return parse(text)->value("s").table();
}

} // namespace

TEST(GeneralSettingsRead, DefaultsClampsAndNormalisers) {
    // Pairs a text with a check of its own, since the rows look at different fields of different
    // types.
    struct Case {
        const char* toml;
        std::function<void(const GeneralSettings&)> check;
    };
    // Out-of-range numbers are handled by field. A connect timeout of 0 becomes 0.1 and 1000
    // becomes 600, while a font size of 40 becomes 0.0 and is not cut to a maximum. NaN and
    // infinities give the default, as they cannot be limited sensibly. Retries accept "7" and 7.9,
    // both as 7. Words are trimmed and lowercased before they are matched, and an unknown one
    // falls back. fast_remote_transfers wins over the older skip_transfer_preparation, which
    // counts only when the new key is absent.
    const Case cases[] = {
        {"[s]\nfast_remote_transfers = false\nskip_transfer_preparation = true",
         [](const GeneralSettings& g) { EXPECT_FALSE(g.fastRemoteTransfers); }},
        {"[s]\nskip_transfer_preparation = true",
         [](const GeneralSettings& g) { EXPECT_TRUE(g.fastRemoteTransfers); }},
        {"[s]\nfont_size = 40", [](const GeneralSettings& g) { EXPECT_EQ(g.fontSize, 0.0); }},
        {"[s]\nfont_size = 8", [](const GeneralSettings& g) { EXPECT_EQ(g.fontSize, 8.0); }},
        {"[s]\nfont_size = nan", [](const GeneralSettings& g) { EXPECT_EQ(g.fontSize, 12.0); }},
        {"[s]\nftp_connect_timeout_seconds = 0",
         [](const GeneralSettings& g) { EXPECT_EQ(g.ftpConnectTimeoutSeconds, 0.1); }},
        {"[s]\nftp_connect_timeout_seconds = 1000",
         [](const GeneralSettings& g) { EXPECT_EQ(g.ftpConnectTimeoutSeconds, 600.0); }},
        {"[s]\nftp_connect_timeout_seconds = 5",
         [](const GeneralSettings& g) { EXPECT_EQ(g.ftpConnectTimeoutSeconds, 5.0); }},
        {"[s]\nftp_connect_timeout_seconds = nan",
         [](const GeneralSettings& g) { EXPECT_EQ(g.ftpConnectTimeoutSeconds, 10.0); }},
        {"[s]\nrow_spacing = inf", [](const GeneralSettings& g) { EXPECT_EQ(g.rowSpacing, 4.0); }},
        {"[s]\nnetwork_mount_timeout_seconds = -inf",
         [](const GeneralSettings& g) { EXPECT_EQ(g.networkMountTimeoutSeconds, 10.0); }},
        {"[s]\nftp_transfer_timeout_seconds = 0.1",
         [](const GeneralSettings& g) { EXPECT_EQ(g.ftpTransferTimeoutSeconds, 0.5); }},
        {"[s]\nftp_transfer_timeout_retries = -2",
         [](const GeneralSettings& g) { EXPECT_EQ(g.ftpTransferTimeoutRetries, 0); }},
        {"[s]\nftp_transfer_timeout_retries = \"7\"",
         [](const GeneralSettings& g) { EXPECT_EQ(g.ftpTransferTimeoutRetries, 7); }},
        {"[s]\nftp_transfer_timeout_retries = 7.9",
         [](const GeneralSettings& g) { EXPECT_EQ(g.ftpTransferTimeoutRetries, 7); }},
        {"[s]\ndirectory_history_limit = 1",
         [](const GeneralSettings& g) { EXPECT_EQ(g.directoryHistoryLimit, 5); }},
        {"[s]\ndirectory_history_limit = 500",
         [](const GeneralSettings& g) { EXPECT_EQ(g.directoryHistoryLimit, 100); }},
        {"[s]\nremote_copy_dates = \" ASK \"",
         [](const GeneralSettings& g) { EXPECT_EQ(g.remoteCopyDates, "ask"); }},
        {"[s]\nremote_copy_dates = \"never\"",
         [](const GeneralSettings& g) { EXPECT_EQ(g.remoteCopyDates, "preserve"); }},
        {"[s]\nlanguage = \"EN\"", [](const GeneralSettings& g) { EXPECT_EQ(g.language, "en"); }},
        {"[s]\nlanguage = \"it\"", [](const GeneralSettings& g) { EXPECT_EQ(g.language, "pl"); }},
        {"[s]\nsize_unit_base = \" Decimal \"",
         [](const GeneralSettings& g) { EXPECT_EQ(g.sizeUnitBase, "decimal"); }},
        {"[s]\nshow_hidden_files = 0\ntheme = 5",
         [](const GeneralSettings& g) {
             // The integer 0 is not taken as false; only a real boolean changes this field, so the
             // default remains. A number for the theme likewise gives the default.
             EXPECT_TRUE(g.showHiddenFiles);
             EXPECT_EQ(g.theme, "system");
         }},
    };
    // The trace adds the TOML text to a failure message, because the checks in the lambdas do not
    // say which row they belong to.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        c.check(GeneralSettings::fromTable(section(c.toml)));
    }
    EXPECT_EQ(GeneralSettings::fromTable(nullptr), GeneralSettings());
}

TEST(GeneralSettingsWrite, KeyOrderKindsAndMirroredOldKey) {
    // The size of 40 is already 0.0 after reading. The timeout is given as the integer 5 but must
    // be written as a float below.
    GeneralSettings g =
        GeneralSettings::fromTable(section("[s]\nfont_size = 40\nftp_connect_timeout_seconds = 5"));
    g.fastRemoteTransfers = true;
    // The limit is set directly on the field, past the check made on reading, so writeTo has to
    // cut 1000 to 100 by itself.
    g.directoryHistoryLimit = 1000;
    const TomlTablePtr table = TomlTable::create();
    // A key the section does not know is put in first. It must keep its place and value, so that a
    // save does not lose entries from elsewhere.
    table->set("unknown", "kept");
    g.writeTo(table);
    EXPECT_EQ(table->keys().first(), "unknown");
    // One unknown key and 36 of the section's own. Adding a general setting changes this number,
    // and also the counts of 35 and 36 in the document test.
    EXPECT_EQ(table->keys().size(), 37);
    EXPECT_EQ(table->keys()[1], "language");
    EXPECT_EQ(table->keys().last(), "remote_copy_dates");
    EXPECT_TRUE(table->value("font_size").isFloat());
    EXPECT_EQ(table->value("font_size").floating(), 0.0);
    EXPECT_TRUE(table->value("ftp_connect_timeout_seconds").isFloat());
    EXPECT_TRUE(table->value("ftp_transfer_timeout_retries").isInteger());
    // The old key is written with the same value as fastRemoteTransfers, so a reader that knows
    // only the old name sees the current choice.
    EXPECT_TRUE(table->value("skip_transfer_preparation").boolean());
    EXPECT_EQ(table->value("directory_history_limit").integer(), 100);
    // The ".0" must be written even for a whole number, or the value would read back as an
    // integer.
    EXPECT_TRUE(Settings::serialize(table).contains("font_size = 0.0\n"));
}

TEST(OtherSections, WindowPanelsAndDialogs) {
    // The string "12" is read as a number and 640.9 loses its fraction. The 800 and -1 are
    // defaults, since the text gives only x and width.
    EXPECT_EQ(WindowSettings::fromTable(section("[s]\nx = \"12\"\nwidth = 640.9")),
              (WindowSettings{640, 800, 12, -1}));

    // Mixes usable and unusable values in one table, so that a bad entry is shown not to spoil its
    // neighbours.
    const PanelsSettings p = PanelsSettings::fromTable(
        section("[s]\nsplitter_sizes = [300, \"wide\", 700.5]\nleft_default_sort_column = 1\n"
                "right_default_sort_column = \"date\"\nleft_default_view_mode = "
                "\"ICONS\"\nright_default_view_mode = 3\n"
                "left_icon_size = \"Very_Large\"\nright_icon_size = \"huge\"\nleft_history = [\"/a\", \"  "
                "\", 5, \" /b \"]\n"
                "left_view_state = { sort = \"size\" }\nright_view_state = 4"));
    // "wide" is dropped and 700.5 becomes 700. The list is filtered entry by entry, unlike the
    // dialog widths below, which are accepted or refused as a whole.
    EXPECT_EQ(p.splitterSizes, (QList<int>{300, 700}));
    EXPECT_EQ(p.leftDefaultSortColumn, "size");
    EXPECT_EQ(p.rightDefaultSortColumn, "date");
    EXPECT_EQ(p.leftDefaultViewMode, "icons");
    EXPECT_EQ(p.rightDefaultViewMode, "list");
    EXPECT_EQ(p.leftIconSize, "very_large");
    EXPECT_EQ(p.rightIconSize, "medium");
    // Blank and non-text entries are dropped, but " /b " keeps its spaces: file names may begin or
    // end with a space, so trimming could change the path.
    EXPECT_EQ(p.leftHistory, (QStringList{"/a", " /b "}));
    EXPECT_EQ(p.leftViewState->value("sort").string(), "size");
    // A value that is not a table yields an empty table and not a null pointer, so callers can use
    // the view state without a check.
    EXPECT_TRUE(p.rightViewState->isEmpty());
    // An empty list in the file is respected, whereas a missing section gives the default pair of
    // 500.
    EXPECT_TRUE(PanelsSettings::fromTable(section("[s]\nsplitter_sizes = []")).splitterSizes.isEmpty());
    EXPECT_EQ(PanelsSettings::fromTable(nullptr).splitterSizes, (QList<int>{500, 500}));

    // The widths are taken only as a complete set. Three entries, or four with one of 10, give
    // back the defaults, as replacing single columns could produce an odd mix.
    const QList<int> defaults = DialogsSettings::defaultSearchChangesColumnWidths();
    EXPECT_EQ(DialogsSettings::fromTable(section("[s]\nsearch_changes_column_widths = [1, 2, 3]"))
                  .searchChangesColumnWidths,
              defaults);
    EXPECT_EQ(DialogsSettings::fromTable(section("[s]\nsearch_changes_column_widths = [100, 10, 100, 100]"))
                  .searchChangesColumnWidths,
              defaults);
    // 24 is accepted here, while 10 above was too narrow. Text and fractions are converted as
    // elsewhere: "30" gives 30 and 100.5 gives 100.
    EXPECT_EQ(
        DialogsSettings::fromTable(section("[s]\nsearch_changes_column_widths = [100, 24, \"30\", 100.5]"))
            .searchChangesColumnWidths,
        (QList<int>{100, 24, 30, 100}));
    DialogsSettings d;
    // Two widths are set, but five are written, so a list of the wrong length does not reach the
    // file.
    d.searchChangesReviewColumnWidths = {1, 2};
    const TomlTablePtr t = TomlTable::create();
    d.writeTo(t);
    EXPECT_EQ(t->keys(),
              (QStringList{"search_changes_column_widths", "search_changes_review_column_widths"}));
    EXPECT_EQ(t->value("search_changes_review_column_widths").array()->size(), 5);
}

TEST(SavedRecords, ConnectionsReadWriteAndPersistedEquality) {
    // The protocol is recognised despite spaces and capitals, and it decides other fields: the
    // port becomes 22 as none is given, and use_tls is turned off although the text says true,
    // since SFTP runs over SSH and not TLS.
    const FtpConnectionInfo sftp =
        FtpConnectionInfo::fromTable(section("[s]\nprotocol = \" SFTP \"\nuse_tls = true\npassive_mode = "
                                             "false\nname = \"n\"\nssh_key_path = \" ~/k \""));
    EXPECT_TRUE(sftp.isSftp());
    EXPECT_EQ(sftp.port, 22);
    EXPECT_FALSE(sftp.useTls);
    EXPECT_FALSE(sftp.passiveMode);
    // A connection read from the file is marked as not having its password loaded, which keeps
    // "not fetched yet" distinct from "empty".
    EXPECT_FALSE(sftp.passwordLoaded);
    EXPECT_EQ(sftp.sshKeyPath, "~/k");
    const TomlTablePtr written = sftp.toTable();
    // For SFTP passive_mode is written as true although the object holds false. The comparison
    // below must still call the two equal, or such a connection would look changed after each
    // save.
    EXPECT_TRUE(written->value("passive_mode").boolean());
    EXPECT_FALSE(written->value("use_tls").boolean());
    EXPECT_FALSE(written->contains("category"));
    EXPECT_TRUE(FtpConnectionInfo::fromTable(written).persistedEquals(sftp));

    struct Port {
        const char* toml;
        int port;
    };
    // A port given as text is converted, but an array cannot be, so the protocol's own default
    // applies: 21, or 22 for SFTP.
    for (const Port& c : {Port{"[s]\nport = \"2222\"", 2222}, Port{"[s]\nport = [1]", 21},
                          Port{"[s]\nprotocol = \"sftp\"\nport = [1]", 22}})
        EXPECT_EQ(FtpConnectionInfo::fromTable(section(c.toml)).port, c.port) << c.toml;
    // Here a non-boolean is judged by whether it is zero or empty: 1 turns TLS on and "" leaves it
    // off. This is looser than show_hidden_files, where a number is ignored.
    EXPECT_TRUE(FtpConnectionInfo::fromTable(section("[s]\nuse_tls = 1")).useTls);
    EXPECT_FALSE(FtpConnectionInfo::fromTable(section("[s]\nuse_tls = \"\"")).useTls);
    // Without an SFTP protocol the key path has no use and is dropped on reading.
    EXPECT_EQ(FtpConnectionInfo::fromTable(section("[s]\nssh_key_path = \"k\"")).sshKeyPath, "");

    const std::pair<const char*, const char*> paths[] = {
        {" \\srv\\dir\\ ", "/srv/dir"}, {"/", ""}, {"///", ""}, {"a//", "a"}, {"", ""}};
    for (const auto& [in, out] : paths)
        EXPECT_EQ(FtpConnectionInfo::normalizeInitialPath(TomlValue(in)), QString::fromUtf8(out)) << in;
    EXPECT_EQ(FtpConnectionInfo::normalizeInitialPath(TomlValue(5)), "");

    // The two differ in password, in the loaded flag and in a blank category. None of these counts
    // as a saved difference: the password is no part of the compared data, and " " means no
    // category.
    FtpConnectionInfo a;
    a.password = QStringLiteral("x");
    FtpConnectionInfo b;
    b.passwordLoaded = false;
    b.category = QStringLiteral(" ");
    EXPECT_TRUE(a.persistedEquals(b));
    // The password is a single letter, so this holds only while the rest of the text has no "x" in
    // it either; a new field or label with that letter would fail the check.
    EXPECT_FALSE(a.toString().contains("x"));
}

TEST(SavedRecords, TerminalsFavoritesAndCommandLines) {
    // Telnet's command line takes only host and port here, so a user name and key path found in
    // the file are discarded on reading.
    const TerminalConnectionInfo telnet = TerminalConnectionInfo::fromTable(
        section("[s]\nprotocol = \"telnet\"\nusername = \"u\"\nssh_key_path = \"k\"\nhost = \"h\""));
    EXPECT_EQ(telnet.protocol, TerminalProtocol::Telnet);
    EXPECT_EQ(telnet.port, 23);
    EXPECT_EQ(telnet.username, "");
    EXPECT_EQ(telnet.sshKeyPath, "");
    EXPECT_EQ(telnet.commandArguments(), (QStringList{"telnet", "h", "23"}));

    // The port and key differ from plain defaults so that both appear as options. The tilde is
    // replaced with the home directory passed in, because no shell is there to expand it when
    // arguments are given as a list.
    TerminalConnectionInfo ssh;
    ssh.host = QStringLiteral("example.org");
    ssh.username = QStringLiteral("me");
    ssh.port = 2200;
    ssh.sshKeyPath = QStringLiteral("~/.ssh/id");
    EXPECT_EQ(ssh.commandArguments(QStringLiteral("/home/u")),
              (QStringList{"ssh", "-i", "/home/u/.ssh/id", "-p", "2200", "me@example.org"}));
    EXPECT_EQ(TerminalConnectionInfo::fromTable(ssh.toTable()), ssh);

    const FavoriteLocation ftp =
        FavoriteLocation::fromTable(section("[s]\nlocation_type = \"FTP\"\npath = \" /p \""));
    EXPECT_EQ(ftp.locationType, FavoriteLocationType::Ftp);
    EXPECT_EQ(ftp.path, "/p");
    // A missing location type means a local one, so older or hand-written entries need not name
    // it.
    EXPECT_EQ(FavoriteLocation::fromTable(section("[s]\nname = \"n\"")).locationType,
              FavoriteLocationType::Local);
    // Unlike the general and panel sections, a single record has no sensible defaults for a null
    // table and throws.
    EXPECT_THROW(FavoriteLocation::fromTable(nullptr), ArgumentNullException);
}

TEST(SavedRecords, TerminalEndpointsIsSafe) {
    struct Case {
        const char* host;
        const char* user;
        bool safe;
    };
    // A host or user starting with a dash would be taken by ssh as an option and not as a name, so
    // it is refused. Spaces, quotes, semicolons, a trailing newline and letters beyond ASCII are
    // refused too, and so is "@" in the user, which would shift the border between user and host.
    // An empty user is accepted, an empty host is not, and an IPv6 address may stand in brackets.
    const Case cases[] = {
        {"example.org", "me", true},
        {"[2001:db8::1]", "", true},
        {"10.0.0.1", "a.b_c-d", true},
        {"-Elog", "", false},
        {"host", "-oProxyCommand=x", false},
        {"a b", "", false},
        {"a;b", "", false},
        {"a\"b", "", false},
        {"host", "me@x", false},
        {"", "", false},
        {"h\u00f3st", "", false},
        {"host", "a b", false},
        {"host\n", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalEndpoints::isSafe(QString::fromUtf8(c.host), QString::fromUtf8(c.user)), c.safe)
            << c.host << " / " << c.user;
}

TEST(SavedRecords, Categories) {
    // Names are trimmed and compared without regard to case, and the first spelling wins: "work"
    // and "HOME" add nothing to "Work" and "Home". The lists are joined in the order given.
    EXPECT_EQ(SavedCategories::combine({" Work ", "work", "Home"}, {"Other", "HOME"}),
              (QStringList{"Work", "Home", "Other"}));
    // A blank category matches nothing, not even another blank, so entries without a category do
    // not form a group.
    EXPECT_FALSE(SavedCategories::matches("Work", ""));
    EXPECT_FALSE(SavedCategories::matches("", ""));
    EXPECT_TRUE(SavedCategories::matches(" work", "WORK "));
    EXPECT_EQ(SavedCategories::indexOf({"a", "B"}, "b"), 1);
    const TomlTablePtr s = section("[s]\ncategories = [\"x\", 1, \"y\"]");
    // The number is skipped, and names found in use, here "z", are added after the stored ones.
    EXPECT_EQ(SavedCategories::read(s, {"z"}), (QStringList{"x", "y", "z"}));
    // An empty list removes the key and does not write an empty array.
    SavedCategories::writeTo(s, {});
    EXPECT_FALSE(s->contains("categories"));
}

TEST(DirectoryMarksSection, EntriesTemplatesAndUnknownKeys) {
    // A known preset determines its own capacity: the 5 in the text is replaced by the preset's
    // size, both in the object and when it is written back. The "note" key is unknown to the code
    // but kept.
    const DirectoryMark known = DirectoryMark::fromTable(
        section("[s]\npath = \" /d/ \"\ndisc_template = \"DVD-R\"\ndisc_capacity_bytes = 5\nnote = \"n\""));
    EXPECT_EQ(known.path(), "/d");
    ASSERT_TRUE(known.discTemplate());
    EXPECT_EQ(known.discTemplate()->preset, "dvd-r");
    EXPECT_EQ(known.discTemplate()->capacityBytes, 4707319808LL);
    EXPECT_EQ(known.toTable()->value("disc_capacity_bytes").integer(), 4707319808LL);
    EXPECT_EQ(known.toTable()->value("note").string(), "n");
    EXPECT_TRUE(known.hasUnknownKeys());

    // A name that is no preset needs a usable capacity. With 0 there is no template at all, while
    // 700000000 below gives a custom one under its trimmed, lowercase name.
    EXPECT_FALSE(DirectoryMark::fromTable(
                     section("[s]\npath = \"/d\"\ndisc_template = \"MyDisc\"\ndisc_capacity_bytes = 0"))
                     .discTemplate());
    const DirectoryMark custom = DirectoryMark::fromTable(
        section("[s]\npath = \"/d\"\ndisc_template = \" MyDisc \"\ndisc_capacity_bytes = 700000000"));
    EXPECT_EQ(custom.discTemplate(), (DiscTemplate{"mydisc", 700000000}));

    // A mark without a template is worth keeping only if it has something else to hold. The first
    // one still has its "note", so it stays; the second has the same path and nothing left, so it
    // replaces the first and the entry is removed.
    QList<DirectoryMark> marks{known};
    DirectoryMarks::set(marks, known.withDiscTemplate(std::nullopt));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_FALSE(marks[0].toTable()->contains("disc_template"));
    DirectoryMarks::set(marks, custom.withDiscTemplate(std::nullopt));
    EXPECT_TRUE(marks.isEmpty());
}

TEST(DirectoryMarksSection, PathOperations) {
    // Trailing slashes go, but the root keeps one, or it would turn into the empty path, which
    // stands for no directory.
    EXPECT_EQ(DirectoryMarks::normalize(" /a/b// "), "/a/b");
    EXPECT_EQ(DirectoryMarks::normalize("/"), "/");
    EXPECT_EQ(DirectoryMarks::normalize("///"), "/");
    EXPECT_EQ(DirectoryMarks::normalize(""), "");
    // The comparison ignores case unless told otherwise and respects whole names, so "/data-old"
    // is not inside "/data". Everything absolute lies inside "/", and nothing lies inside an empty
    // path.
    EXPECT_TRUE(DirectoryMarks::isSameOrInside("/Data/X", "/data"));
    EXPECT_FALSE(DirectoryMarks::isSameOrInside("/data-old", "/data"));
    EXPECT_TRUE(DirectoryMarks::isSameOrInside("/data", "/"));
    EXPECT_FALSE(DirectoryMarks::isSameOrInside("/data", ""));
    EXPECT_FALSE(DirectoryMarks::isSameOrInside("/Data", "/data", Qt::CaseSensitive));

    const DiscTemplate cd{"cd-700", 737280000};
    const DiscTemplate dvd{"dvd-r", 4707319808LL};
    // The marks are nested so that two of them apply to "/p/c/deep". The closest one wins there,
    // while "/p/other" falls back to the mark on "/p".
    QList<DirectoryMark> marks{DirectoryMark("/p", cd), DirectoryMark("/p/c", dvd), DirectoryMark("/q", cd)};
    EXPECT_EQ(DirectoryMarks::findDiscTemplate(marks, "/p/c/deep")->discTemplate(), dvd);
    EXPECT_EQ(DirectoryMarks::findDiscTemplate(marks, "/p/other")->discTemplate(), cd);
    EXPECT_FALSE(DirectoryMarks::findDiscTemplate(marks, "/r").has_value());
    EXPECT_TRUE(DirectoryMarks::find(marks, "/P/").has_value());

    // Moving a directory carries the marks below it along: "/p/c" becomes "/n/c", and the
    // unrelated "/q" stays. An empty source moves nothing and returns false, as otherwise it could
    // match every mark.
    EXPECT_TRUE(DirectoryMarks::move(marks, "/p", "/n"));
    EXPECT_EQ(marks[0].path(), "/n");
    EXPECT_EQ(marks[1].path(), "/n/c");
    EXPECT_EQ(marks[2].path(), "/q");
    EXPECT_FALSE(DirectoryMarks::move(marks, "", "/x"));

    // A mark given with a trailing separator is stored without it, so the same
    // directory spelt otherwise replaces it in place.
    DirectoryMarks::set(marks, DirectoryMark("/d/", cd));
    EXPECT_EQ(marks[3].path(), "/d");
    DirectoryMarks::set(marks, DirectoryMark("/D", dvd));
    // Three marks from the move and one for "/d" make four. "/D" counts as the same directory, so
    // the size stays and its spelling and template replace the old ones.
    ASSERT_EQ(marks.size(), 4);
    EXPECT_EQ(marks[3], DirectoryMark("/D", dvd));
}

TEST(ShortcutAndSyncSections, ReadAndWrite) {
    // "alpha" is not text and is ignored. The empty "beta" is kept, since it can stand for a
    // shortcut that was deliberately cleared and must not fall back to a default.
    const TomlTablePtr shortcuts = section("[s]\nzeta = \" Ctrl+Z \"\nalpha = 5\nbeta = \"\"");
    const ShortcutSettings s = ShortcutSettings::fromTable(shortcuts);
    EXPECT_EQ(s.gestures.value("zeta"), "Ctrl+Z");
    EXPECT_FALSE(s.gestures.contains("alpha"));
    // Writing replaces the table's contents: "alpha" disappears and the keys come out sorted, so
    // "beta" stands before "zeta" although the text had them the other way round.
    s.writeTo(shortcuts);
    EXPECT_EQ(shortcuts->keys(), (QStringList{"beta", "zeta"}));

    // Passwords are on and connections off in the text, but passwords depend on the connections
    // they belong to, so both count as off.
    const TomlTablePtr syncTable =
        section("[s]\npasswords = true\nconnections = false\nlast_import = \"x\"\nshare_files = 1");
    SyncSettings sync = SyncSettings::fromTable(syncTable);
    EXPECT_FALSE(sync.selected().contains(SyncCategory::Passwords));
    EXPECT_FALSE(sync.selected().contains(SyncCategory::Connections));
    // Nine categories less these two. The remaining seven are not named in the text, so a missing
    // key means selected.
    EXPECT_EQ(sync.selected().size(), 7);
    // The integer 1 does not turn sharing on; this needs a real boolean.
    EXPECT_FALSE(sync.shareFiles);
    // An empty date removes its key on writing, so no stale import time stays in the table.
    sync.lastImport.clear();
    sync.lastExport = QStringLiteral("2024-01-01T00:00:00Z");
    sync.writeTo(syncTable);
    EXPECT_FALSE(syncTable->contains("last_import"));
    EXPECT_EQ(syncTable->value("last_export").string(), "2024-01-01T00:00:00Z");
    const TomlTablePtr fresh = TomlTable::create();
    // A fresh table receives the keys in a fixed order, whereas the existing one keeps the
    // positions its keys already had, which leaves a user's file mostly undisturbed.
    sync.writeTo(fresh);
    EXPECT_EQ(fresh->keys().mid(0, 11),
              (QStringList{"show_peer_drives", "share_files", "connections", "passwords", "terminals",
                           "favorites", "settings", "language", "theme", "font", "shortcuts"}));
    EXPECT_EQ(syncTable->keys().mid(0, 2).join(" ").toStdString(), "passwords connections");
    // Copying the selection takes over the categories but not the dates, which belong to the
    // settings they were recorded in.
    SyncSettings other;
    other.copySelectionFrom(sync);
    EXPECT_FALSE(other.isEnabled(SyncCategory::Connections));
    EXPECT_TRUE(other.lastExport.isEmpty());
    EXPECT_THROW(SyncCategories::name(SyncCategory(42)), ArgumentOutOfRangeException);
}

TEST(SettingsDocument, ReadingAndWritingTheWholeDocument) {
    const Settings empty(Settings::parseDocument(QString()));
    EXPECT_FALSE(empty.hasExplicitLanguage);
    EXPECT_EQ(empty.general, Settings::defaults().general);

    // "general" is a number where a table is expected. Reading falls back to defaults, and writing
    // puts a proper table in its place.
    const Settings odd(parse("general = 5\n[panels]\nleft_path = \"/l\"\n"));
    EXPECT_EQ(odd.general, GeneralSettings());
    const TomlTablePtr written = odd.toDocument();
    // Every general key but the language, which the file does not name.
    EXPECT_EQ(written->value("general").table()->size(), 35);
    EXPECT_FALSE(written->value("general").table()->contains("language"));
    // Naming the language explicitly adds the one key left out above, giving 36. Without that
    // flag, a save does not turn a default language into a choice.
    Settings chosen = odd;
    chosen.hasExplicitLanguage = true;
    chosen.general.language = QStringLiteral("de");
    EXPECT_EQ(chosen.toDocument()->value("general").table()->size(), 36);
    EXPECT_EQ(chosen.toDocument()->value("general").table()->value("language").string(), "de");
    EXPECT_EQ(written->keys().first(), "general");
    EXPECT_TRUE(odd.document->value("general").isInteger());

    // A blank language does not count as a choice, but an unknown one does: the user has named
    // something, even if the reader falls back to another.
    EXPECT_FALSE(Settings(parse("[general]\nlanguage = \"   \"")).hasExplicitLanguage);
    EXPECT_TRUE(Settings(parse("[general]\nlanguage = \"xx\"")).hasExplicitLanguage);

    // Each list has one entry that can be used and one that is faulty or repeated, to show that
    // single records are dropped without losing the section.
    const Settings mixed(
        parse("[connections]\nsaved = [{ name = \"a\" }, \"junk\", { name = \"b\", category = \"C\" }]\n"
              "[terminals]\nsaved = [{ name = \"no host\" }, { host = \"h\" }]\n"
              "[favorites]\nentries = [{ name = \"no path\" }, { path = \"/f\" }]\n"
              "[[directories.entries]]\npath = \"/Dup\"\n[[directories.entries]]\npath = \"/dup\"\n"
              "[shortcuts]\na = 1\n"));
    // Only "junk" goes, as a connection needs to be a table but needs no host. A terminal without
    // a host and a favorite without a path are dropped, and the category "C" is picked up from the
    // connection that uses it.
    EXPECT_EQ(mixed.connections.size(), 2);
    EXPECT_EQ(mixed.connectionCategories, QStringList{"C"});
    EXPECT_EQ(mixed.terminals.size(), 1);
    EXPECT_EQ(mixed.favorites.size(), 1);
    // The two paths differ in case alone and count as one directory; the first spelling is kept.
    ASSERT_EQ(mixed.directoryMarks.size(), 1);
    EXPECT_EQ(mixed.directoryMarks[0].path(), "/Dup");
    const TomlTablePtr doc = mixed.toDocument();
    // The shortcut was a number and was ignored on reading, so the section is written as an empty
    // table and the bad key is gone.
    EXPECT_TRUE(doc->value("shortcuts").table()->isEmpty());
    EXPECT_TRUE(doc->value("terminals").table()->value("saved").isArray());
    const Settings back = Settings::fromDocument(doc);
    EXPECT_EQ(back.connections.size(), 2);
    // Lists without entries are still written as empty arrays, so the key has the same kind
    // whether or not anything is saved.
    EXPECT_EQ(Settings::defaults().toDocument()->value("favorites").table()->value("entries").array()->size(),
              0);
    EXPECT_THROW(Settings::fromDocument(nullptr), ArgumentNullException);
}
