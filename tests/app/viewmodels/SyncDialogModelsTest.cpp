/*
 * Checks the view models behind the password prompt and the import list of a settings sync,
 * together with the system names they display. Password tests set the fields and read the error,
 * the texts and whether the input can be accepted. Import tests build a model from a package and a
 * list of changes, toggle its rows and read which changes remain chosen. Signal spies record the
 * propertyChanged names, and their exact order is part of what is tested. Language tests change
 * the current language first and then call retranslate, which makes the models announce their new
 * texts.
 */
#include "app/viewmodels/LanTexts.h"
#include "app/viewmodels/SyncImportGroupViewModel.h"
#include "app/viewmodels/SyncImportItemViewModel.h"
#include "app/viewmodels/SyncImportViewModel.h"
#include "app/viewmodels/SyncPassphraseViewModel.h"
#include "app/viewmodels/SyncTexts.h"
#include "core/loc/Loc.h"
#include "core/sync/SyncPackage.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

namespace qb {
namespace {

using test::LanguageScope;

// Kind and category are taken as given and not derived from the key, so a caller has to keep the
// three consistent. The entry has a value and is not flagged as deleted even when the kind is
// Deleted; the import model is tested on the kind alone.
SyncChange change(const char* key, SyncCategory category, SyncChangeKind kind) {
    return SyncChange{
        SyncPackageEntry{
            QString::fromLatin1(key), QStringLiteral("x"), {}, false, std::nullopt, TomlValue("v")},
        kind, category, TomlValue()};
}

// Everything but the device name is fixed. The export time is in UTC, so the text shown for it
// depends on the zone of the machine running the test.
SyncPackage package(const QString& deviceName) {
    SyncPackage out;
    out.deviceName = deviceName;
    out.platform = QStringLiteral("linux");
    out.appVersion = QStringLiteral("1.4.0");
    out.exportedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
    return out;
}

// The first argument of propertyChanged is the property name. Names are kept in the order of
// emission with repeats, so comparing the list also catches an extra or a doubled signal.
QStringList namesOf(const QSignalSpy& spy) {
    QStringList names;
    for (const QList<QVariant>& call : spy)
        names.append(call.at(0).toString());
    return names;
}

} // namespace

TEST(SyncPassphraseViewModelTest, ExportRules) {
    LanguageScope english("en");
    const QString tooShort = QStringLiteral("The password must have at least 8 characters.");
    const QString mismatch = QStringLiteral("The passwords do not match.");
    // A passphrase of 1 to 7 characters is reported as too short, while an empty one gives no
    // error yet still cannot be accepted. A mismatch is reported only once the confirmation is at
    // least as long as the passphrase: "xyz" against "Abcdefgh" is 3 of 8 and stays quiet,
    // "abcdefgh" is 8 of 8 and is reported, and "x" against an empty passphrase is 1 against 0 and
    // is reported too.
    struct Case {
        const char* passphrase;
        const char* confirmation;
        QString error;
        bool canAccept;
    } cases[] = {
        {"", "", QString(), false},
        {"1234567", "", tooShort, false},
        {"1234567", "1234567", tooShort, false},
        {"12345678", "", QString(), false},
        {"Abcdefgh", "Abc", QString(), false},
        {"Abcdefgh", "xyz", QString(), false},
        {"Abcdefgh", "abcdefgh", mismatch, false},
        {"Abcdefgh", "Abcdefghi", mismatch, false},
        {"", "x", mismatch, false},
        {"Abcdefgh", "Abcdefgh", QString(), true},
    };
    for (const Case& c : cases) {
        // Names the pair in the failure output, since all cases share the same expectations below.
        SCOPED_TRACE(std::string(c.passphrase) + " / " + c.confirmation);
        SyncPassphraseViewModel model;
        model.setRequiresConfirmation(true);
        model.setPassphrase(QString::fromUtf8(c.passphrase));
        model.setConfirmation(QString::fromUtf8(c.confirmation));
        EXPECT_EQ(model.errorText(), c.error.isNull() ? QString(QLatin1String("")) : c.error);
        EXPECT_EQ(model.hasError(), !c.error.isEmpty());
        EXPECT_EQ(model.canAccept(), c.canAccept);
    }
    // Counted in UTF-16 code units as typed: four surrogate pairs are eight.
    SyncPassphraseViewModel emoji;
    emoji.setRequiresConfirmation(true);
    emoji.setPassphrase(QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600"));
    emoji.setConfirmation(emoji.passphrase());
    EXPECT_TRUE(emoji.canAccept());
}

TEST(SyncPassphraseViewModelTest, ImportShowsTheInitialErrorUntilTheFirstCharacter) {
    LanguageScope english("en");
    // Confirmation is not switched on, which puts the model in import mode: there is no hint and
    // no minimum length, so a single character can be accepted.
    SyncPassphraseViewModel model;
    model.setFileName(QStringLiteral("home.qbsync"));
    model.setInitialError(QStringLiteral("Wrong password, or the file has been modified."));
    EXPECT_EQ(model.prompt(), QStringLiteral("Enter the password that was used to encrypt home.qbsync."));
    EXPECT_TRUE(model.hint().isEmpty());
    EXPECT_FALSE(model.hasHint());
    EXPECT_TRUE(model.hasError());
    EXPECT_FALSE(model.canAccept());
    // The spy is attached after the setup calls, so the list below holds only what typing the
    // first character emits.
    QSignalSpy changed(&model, &SyncPassphraseViewModel::propertyChanged);
    model.setPassphrase(QStringLiteral("x"));
    EXPECT_FALSE(model.hasError());
    EXPECT_TRUE(model.canAccept());
    EXPECT_EQ(namesOf(changed), (QStringList{QStringLiteral("Passphrase"), QStringLiteral("CanAccept"),
                                             QStringLiteral("ErrorText"), QStringLiteral("HasError")}));
    // The confirmation is neither shown nor compared.
    model.setConfirmation(QStringLiteral("something else"));
    EXPECT_TRUE(model.canAccept());
    // The initial error is hidden by typing, not discarded. Emptying the field brings it back.
    model.setPassphrase(QString());
    EXPECT_TRUE(model.hasError());
}

TEST(SyncPassphraseViewModelTest, TextsAndNoticeFollowTheModeAndTheLanguage) {
    LanguageScope english("en");
    SyncPassphraseViewModel model;
    model.setRequiresConfirmation(true);
    model.setFileName(QStringLiteral("a.qbsync"));
    EXPECT_EQ(model.title(), QStringLiteral("Settings File Password"));
    EXPECT_TRUE(model.prompt().startsWith(QStringLiteral("Enter the password that will encrypt a.qbsync.")));
    EXPECT_TRUE(model.hint().startsWith(QStringLiteral("At least 8 characters.")));
    EXPECT_TRUE(model.keychainNotice().isEmpty());
    model.setHasKeychainNotice(true);
    EXPECT_TRUE(model.keychainNotice().startsWith(QStringLiteral("After OK, macOS")));

    // Five characters are below the minimum of 8, so an error is on display when the language
    // changes and its translation can be compared.
    model.setPassphrase(QStringLiteral("short"));
    QSignalSpy changed(&model, &SyncPassphraseViewModel::propertyChanged);
    // Switching the language alone does not refresh the model here; retranslate sends the
    // notifications. CanAccept and HasError are missing from the expected list because a language
    // cannot change them.
    Loc::instance().setLanguage(QStringLiteral("de"));
    model.retranslate();
    EXPECT_EQ(namesOf(changed),
              (QStringList{QStringLiteral("Title"), QStringLiteral("Prompt"), QStringLiteral("Hint"),
                           QStringLiteral("ErrorText"), QStringLiteral("KeychainNotice")}));
    EXPECT_NE(model.title(), QStringLiteral("Settings File Password"));
    EXPECT_NE(model.errorText(), QStringLiteral("The password must have at least 8 characters."));

    model.clearSecrets();
    EXPECT_TRUE(model.passphrase().isEmpty());
    EXPECT_TRUE(model.confirmation().isEmpty());
}

TEST(SyncImportViewModelTest, GroupsFollowThePlanAndALocalNewerRowStartsUnchecked) {
    LanguageScope english("en");
    const QList<SyncChange> changes{
        change("connection/a", SyncCategory::Connections, SyncChangeKind::Added),
        change("connection/b", SyncCategory::Connections, SyncChangeKind::LocalNewer),
        change("terminal/t", SyncCategory::Terminals, SyncChangeKind::Updated),
        change("setting/general/theme", SyncCategory::Theme, SyncChangeKind::Deleted),
    };
    // Four changes give three groups, in the order in which their categories first occur in the
    // list. Both connections share the first group.
    SyncImportViewModel model(package(QStringLiteral("Desk")), changes, QStringLiteral("Note one"));
    ASSERT_EQ(model.groups().size(), 3);
    EXPECT_EQ(model.groups()[0]->category(), SyncCategory::Connections);
    EXPECT_EQ(model.groups()[0]->title(), QStringLiteral("FTP/SFTP servers"));
    EXPECT_EQ(model.groups()[1]->category(), SyncCategory::Terminals);
    EXPECT_EQ(model.groups()[2]->category(), SyncCategory::Theme);
    const QList<SyncImportItemViewModel*>& rows = model.groups()[0]->items();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0]->isChecked());
    EXPECT_FALSE(rows[0]->hasHint());
    EXPECT_FALSE(rows[1]->isChecked());
    EXPECT_TRUE(rows[1]->hint().startsWith(QStringLiteral("Changed on this computer later")));
    EXPECT_TRUE(model.hasNotes());

    // The local newer connection is left out, and the other three, the removal included, start
    // checked: 4 - 1 = 3.
    QList<SyncChange> chosen = model.chosenChanges();
    ASSERT_EQ(chosen.size(), 3);
    EXPECT_EQ(chosen[0].key(), QStringLiteral("connection/a"));
    EXPECT_EQ(chosen[1].key(), QStringLiteral("terminal/t"));
    // Swapping the two connection rows keeps the count at 3 but puts connection/b first, which
    // shows that the choice is read from the current check marks.
    rows[1]->setIsChecked(true);
    rows[0]->setIsChecked(false);
    chosen = model.chosenChanges();
    ASSERT_EQ(chosen.size(), 3);
    EXPECT_EQ(chosen[0].key(), QStringLiteral("connection/b"));
    for (SyncImportGroupViewModel* group : model.groups())
        for (SyncImportItemViewModel* item : group->items())
            item->setIsChecked(false);
    EXPECT_TRUE(model.chosenChanges().isEmpty());
}

TEST(SyncImportViewModelTest, SourceLinesOfAFileAndOfAPairedComputer) {
    LanguageScope english("en");
    // The expected date goes through the same formatter as the model, so the test passes in any
    // time zone.
    const QString date = SyncTexts::localTime(package(QString()).exportedAt);
    // Without a source argument the model describes a file. The empty device name is shown as a
    // question mark.
    SyncImportViewModel unnamed(package(QString()), QList<SyncChange>{}, QString());
    EXPECT_EQ(unnamed.titleText(), QStringLiteral("Changes from the Settings File"));
    EXPECT_EQ(unnamed.sourceText(),
              QStringLiteral("File from ? (Linux), saved %1, QuillBarrow 1.4.0.").arg(date));
    EXPECT_FALSE(unnamed.hasNotes());
    EXPECT_TRUE(unnamed.groups().isEmpty());

    // For a paired computer the name comes from the label of the source and not from the package.
    // The package says Desk, the label is empty, and the quotes stay empty.
    SyncImportViewModel peer(package(QStringLiteral("Desk")), QList<SyncChange>{}, QString(),
                             SyncSource{SyncSourceKind::Peer, QString()});
    EXPECT_EQ(peer.titleText(), QStringLiteral("Changes from “”"));
    EXPECT_TRUE(peer.sourceText().startsWith(QStringLiteral("Settings from “” (Linux), fetched over")));
    EXPECT_EQ(SyncSource{}, (SyncSource{SyncSourceKind::File, QString()}));
    EXPECT_EQ((SyncSource{SyncSourceKind::Peer, QStringLiteral("Desk")}).toString(),
              QStringLiteral("SyncSource { Kind = Peer, Label = Desk }"));
}

TEST(SyncImportViewModelTest, ALanguageChangeRereadsEveryTextButTheNotes) {
    LanguageScope english("en");
    // A local newer change is used because its row has a hint. An added row has none, so there
    // would be no translated hint to compare.
    SyncImportViewModel model(
        package(QStringLiteral("Desk")),
        QList<SyncChange>{change("connection/a", SyncCategory::Connections, SyncChangeKind::LocalNewer)},
        QStringLiteral("English note"));
    QSignalSpy top(&model, &SyncImportViewModel::propertyChanged);
    QSignalSpy group(model.groups()[0], &SyncImportGroupViewModel::propertyChanged);
    QSignalSpy item(model.groups()[0]->items()[0], &SyncImportItemViewModel::propertyChanged);
    const QString englishHint = model.groups()[0]->items()[0]->hint();
    Loc::instance().setLanguage(QStringLiteral("fr"));
    // One call on the top model has to reach the groups and their items, which is why each level
    // has its own spy. The notes arrive as finished text and cannot be translated again.
    model.retranslate();
    EXPECT_EQ(namesOf(top), (QStringList{QStringLiteral("TitleText"), QStringLiteral("SourceText")}));
    EXPECT_EQ(namesOf(group), QStringList{QStringLiteral("Title")});
    EXPECT_EQ(namesOf(item),
              (QStringList{QStringLiteral("KindText"), QStringLiteral("Text"), QStringLiteral("Hint")}));
    EXPECT_NE(model.titleText(), QStringLiteral("Changes from the Settings File"));
    EXPECT_NE(model.groups()[0]->items()[0]->hint(), englishHint);
    EXPECT_EQ(model.notesText(), QStringLiteral("English note"));
}

TEST(LanTextsTest, SystemNamesOfTheProtocolsTokens) {
    LanguageScope english("en");
    EXPECT_EQ(LanTexts::systemName(QStringLiteral("windows")), QStringLiteral("Windows"));
    EXPECT_EQ(LanTexts::systemName(QStringLiteral("macos")), QStringLiteral("macOS"));
    EXPECT_EQ(LanTexts::systemName(QStringLiteral("linux")), QStringLiteral("Linux"));
    // Tokens are matched with case, so "Windows" is not recognised although "windows" is. Empty,
    // unknown and absent values share the same fallback.
    for (const std::optional<QString>& other :
         {std::optional<QString>(QStringLiteral("Windows")), std::optional<QString>(QString()),
          std::optional<QString>(QStringLiteral("beos")), std::optional<QString>()})
        EXPECT_EQ(LanTexts::systemName(other), QStringLiteral("another system"));
}

} // namespace qb
