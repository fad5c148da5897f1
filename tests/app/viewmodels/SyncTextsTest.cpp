/*
 * Checks the functions that turn sync data into display text: descriptions of single changes,
 * category titles, package summaries, import notes and local times. Helpers build small entries
 * and tables by hand, and each test compares the resulting string in full or by its beginning. The
 * output depends on three process-wide settings, namely the interface language, the default number
 * locale and the time zone. Tests therefore set the ones they rely on through scope objects, whose
 * nesting decides which value is in force.
 */
#include "app/viewmodels/SyncTexts.h"
#include "core/loc/Loc.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncPackage.h"
#include "core/sync/SyncPlan.h"
#include "support/LanguageScope.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <ctime>

namespace qb {
namespace {

using test::LanguageScope;

// Replaces the default QLocale for the length of a block. Scopes must end in reverse order of
// their creation, as local variables do, because each one puts back the locale it found.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) : saved_(QLocale()) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    }
    ~LocaleScope() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

// Keys go through fromLatin1, so they must be Latin-1 text. The values may be tables themselves.
TomlValue table(std::initializer_list<std::pair<const char*, TomlValue>> pairs) {
    const TomlTablePtr out = TomlTable::create();
    for (const auto& [key, value] : pairs)
        out->set(QString::fromLatin1(key), value);
    return TomlValue(out);
}

// A missing value stands for a removal and decides both the deleted flag and the kind. The
// category is always ProgramSettings, so describe can tell a font from a connection only by the
// start of the key.
SyncChange change(const char* key, TomlValue value, TomlValue local = TomlValue()) {
    // Read before value is moved into the entry below; after the move its state could no longer be
    // relied on.
    const bool deleted = value.isMissing();
    return SyncChange{SyncPackageEntry{QString::fromLatin1(key),
                                       QStringLiteral("settings"),
                                       {},
                                       deleted,
                                       std::nullopt,
                                       std::move(value)},
                      deleted ? SyncChangeKind::Deleted : SyncChangeKind::Updated,
                      SyncCategory::ProgramSettings, std::move(local)};
}

// A deleted entry carries no value. Leaving platforms unset means that the entry is not tied to a
// system, while a list limits it to the systems named.
SyncPackageEntry entry(const char* key, const char* category, bool deleted = false,
                       std::optional<QStringList> platforms = std::nullopt) {
    return SyncPackageEntry{QString::fromLatin1(key),    QString::fromLatin1(category),
                            {1, 0, QStringLiteral("d")}, deleted,
                            std::move(platforms),        deleted ? TomlValue() : TomlValue("v")};
}

TEST(SyncTextsTest, Descriptions) {
    LanguageScope english("en");
    LocaleScope locale("en_US");
    // Serves as the local value of the removed connection. A removal brings no value of its own,
    // so the description has to come from what this computer still holds.
    const TomlValue server = table({{"name", TomlValue("Web")},
                                    {"host", TomlValue("web.example")},
                                    {"port", TomlValue(qint64(2222))},
                                    {"protocol", TomlValue("sftp")}});
    // Unusable values fall back instead of failing. A theme is matched with case, so "Dark" reads
    // as System. A font size must be a positive float: 0.0 and the integer 13 both give the
    // default size, while 14.0 gives 14 px. A connection that is not a table shows its whole key,
    // and a password without a name shows the end of its key, never the password. A shortcut set
    // counts its entries, the empty one included, hence 3.
    const struct {
        SyncChange change;
        QString expected;
    } cases[] = {
        {change("setting/general/row_spacing", TomlValue(4.0)), QStringLiteral("Row spacing")},
        {change("setting/general/theme", TomlValue("dark")), QStringLiteral("Theme: Dark")},
        {change("setting/general/theme", TomlValue("Dark")), QStringLiteral("Theme: System")},
        {change("setting/general/language", TomlValue("de")),
         QStringLiteral("Language: ") + Loc::languageName(QStringLiteral("de"))},
        {change("setting/general/something_new", TomlValue(true)), QStringLiteral("something_new")},
        {change("setting/panels/left_default_sort_order", TomlValue("asc")),
         QStringLiteral("Left panel default sort")},
        {change("font/linux", table({{"family", TomlValue("")}, {"size", TomlValue(0.0)}})),
         QStringLiteral("(system), default size")},
        {change("font/linux", table({{"family", TomlValue("Mono")}, {"size", TomlValue(qint64(13))}})),
         QStringLiteral("Mono, default size")},
        {change("font/linux", table({{"family", TomlValue("Mono")}, {"size", TomlValue(13.5)}})),
         QStringLiteral("Mono, 13.5 px")},
        {change("font/linux", table({{"family", TomlValue("Mono")}, {"size", TomlValue(14.0)}})),
         QStringLiteral("Mono, 14 px")},
        {change("connection/web", TomlValue(), server), QStringLiteral("Web — SFTP web.example:2222")},
        {change("connection/web", TomlValue("not a table")), QStringLiteral("connection/web")},
        {change("terminal/t", table({{"name", TomlValue("T")},
                                     {"host", TomlValue("h")},
                                     {"protocol", TomlValue("telnet")},
                                     {"port", TomlValue(qint64(23))}})),
         QStringLiteral("T — Telnet h:23")},
        {change("connection-category/work", TomlValue("Work")), QStringLiteral("Category “Work”")},
        {change("terminal-category/work", TomlValue(qint64(1))), QStringLiteral("Category “work”")},
        {change("password/web", table({{"name", TomlValue("Web")}, {"password", TomlValue("hunter2")}})),
         QStringLiteral("Web")},
        {change("password/web", table({{"password", TomlValue("hunter2")}})), QStringLiteral("web")},
        {change("favorite/local:~/Docs", table({{"name", TomlValue("Docs")}, {"path", TomlValue("~/Docs")}})),
         QStringLiteral("Docs — ~/Docs")},
        {change("favorite/ftp:web:/srv", table({{"name", TomlValue("Srv")},
                                                {"path", TomlValue("/srv")},
                                                {"location_type", TomlValue("ftp")},
                                                {"connection_name", TomlValue("Web")}})),
         QStringLiteral("Srv — Web: /srv")},
        {change("shortcuts/ctrl",
                table({{"a", TomlValue("F1")}, {"b", TomlValue("F2")}, {"c", TomlValue("")}})),
         QStringLiteral("Shortcut set (changed: 3)")},
        {change("mystery/thing", TomlValue("x")), QStringLiteral("mystery/thing")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncTexts::describe(c.change), c.expected) << c.change.key().toStdString();

    // Only the number format changes: the decimal sign becomes a comma while the words stay
    // English, because the interface language is set separately from the locale.
    LocaleScope polish("pl_PL");
    EXPECT_EQ(SyncTexts::describe(
                  change("font/linux", table({{"family", TomlValue("Mono")}, {"size", TomlValue(13.5)}}))),
              QStringLiteral("Mono, 13,5 px"));
}

TEST(SyncTextsTest, TitlesKindsLabelsAndThemes) {
    LanguageScope english("en");
    EXPECT_EQ(SyncTexts::categoryTitle(SyncCategory::Favorites), QStringLiteral("Favorite paths"));
    // A value outside the known categories is shown as its number.
    EXPECT_EQ(SyncTexts::categoryTitle(SyncCategory(42)), QStringLiteral("42"));
    EXPECT_EQ(SyncTexts::kindText(SyncChangeKind::LocalNewer), QStringLiteral("Newer here"));
    EXPECT_EQ(SyncTexts::kindText(SyncChangeKind::Deleted), QStringLiteral("Removed"));
    EXPECT_TRUE(SyncTexts::kindHint(SyncChangeKind::Added).isEmpty());
    EXPECT_TRUE(SyncTexts::kindHint(SyncChangeKind::LocalNewer)
                    .startsWith(QStringLiteral("Changed on this computer")));
    // Spaces and colons are stripped from both ends, so a label written for a form field can be
    // used in running text.
    EXPECT_EQ(SyncTexts::label(QStringLiteral("  Row spacing :  ")), QStringLiteral("Row spacing"));
    EXPECT_EQ(SyncTexts::label(QStringLiteral(":Both:")), QStringLiteral("Both"));
    EXPECT_EQ(SyncTexts::themeName(QStringLiteral("light")), QStringLiteral("Light"));
    EXPECT_EQ(SyncTexts::themeName(QString()), QStringLiteral("System"));
    // The number of keys is pinned, so a new setting label means changing 39 here as well.
    EXPECT_EQ(SyncTexts::settingLabelKeys().size(), 39);
    for (const QString& key : SyncTexts::settingLabelKeys())
        EXPECT_FALSE(SyncTexts::label(Loc::tr(key)).isEmpty()) << key.toStdString();
    LanguageScope polish("pl");
    EXPECT_EQ(SyncTexts::categoryTitle(SyncCategory::Favorites), QStringLiteral("Ulubione ścieżki"));
}

TEST(SyncTextsTest, SummaryAndNotes) {
    LanguageScope english("en");
    SyncPackage package;
    package.categories = {QStringLiteral("connections"), QStringLiteral("language")};
    package.entries = {
        entry("connection/a", "connections"),       entry("connection/b", "connections"),
        entry("connection/c", "connections"),       entry("connection-category/x", "connections"),
        entry("connection/d", "connections", true), entry("setting/general/language", "language")};
    // Of the six entries only connections a, b and c are counted. The connection category and the
    // deleted connection are left out, and the language is listed without a number.
    EXPECT_EQ(SyncTexts::summary(package), QStringLiteral("• FTP/SFTP servers: 3\n• Language"));

    SyncState state = SyncState::createNew();
    SyncPackage incoming;
    // Each entry meets a different rule on a Linux machine: terminals are not selected, the font
    // is meant for Windows, and what/ever has an unknown key although its category is a known one.
    // The last connection is ordinary and adds no note.
    incoming.entries = {entry("password/a", "passwords"), entry("terminal/t", "terminals"),
                        entry("font/windows", "font", false, QStringList{QStringLiteral("windows")}),
                        entry("what/ever", "connections"), entry("connection/a", "connections")};
    const QSet<SyncCategory> selected{SyncCategory::Connections, SyncCategory::Font, SyncCategory::Passwords};
    const SyncPlan plan =
        SyncPlan::create(incoming, state, {}, selected, QStringLiteral("linux"), std::nullopt);
    EXPECT_EQ(
        SyncTexts::notes(plan, false, 2),
        QStringLiteral("Skipped because they are not selected on the Synchronization tab: Server passwords, "
                       "Terminals.\nItems from another system skipped: 1.\nItems from a newer version of "
                       "QuillBarrow skipped: 1.\nPasswords the keychain did not release were skipped: 2."));
    // With the flag set, server passwords leave the list of unselected categories and get a
    // closing line of their own. That line replaces the one with the count, so the 2 no longer
    // appears.
    EXPECT_EQ(
        SyncTexts::notes(plan, true, 2),
        QStringLiteral("Skipped because they are not selected on the Synchronization tab: Terminals.\nItems "
                       "from another system skipped: 1.\nItems from a newer version of QuillBarrow skipped: "
                       "1.\nServer passwords were skipped — the keychain could not be read."));
    // With nothing skipped and a count of 0, the notes are an empty string, with no leftover
    // heading or line break.
    SyncPackage plain;
    plain.entries = {entry("connection/a", "connections")};
    EXPECT_EQ(
        SyncTexts::notes(
            SyncPlan::create(plain, state, {}, selected, QStringLiteral("linux"), QByteArray("k")), false, 0),
        QString());
}

TEST(SyncTextsTest, LocalTimeOneHourEastOfUtc) {
    // Declared first so that it runs last: the C library rereads the restored zone.
    struct ZoneReread {
        ~ZoneReread() { tzset(); }
    } reread;
    // The sign in Etc zone names is reversed, so GMT-1 lies one hour ahead of UTC. The zone has no
    // summer time, which keeps the expected hours fixed.
    test::ScopedEnvironment zone("TZ", QByteArray("Etc/GMT-1"));
    // Makes the C library read the changed variable; without it, a zone read earlier could stay in
    // use.
    tzset();
    EXPECT_EQ(SyncTexts::localTime(QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC)),
              QStringLiteral("2024-03-01 13:00"));
    // 12:00 at two hours east of UTC is 10:00 UTC, which is 11:00 in the test zone. The offset of
    // the input has to be taken into account, not just its clock time.
    EXPECT_EQ(SyncTexts::localTime(QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::OffsetFromUTC, 2 * 3600)),
              QStringLiteral("2024-03-01 11:00"));
}

} // namespace
} // namespace qb
