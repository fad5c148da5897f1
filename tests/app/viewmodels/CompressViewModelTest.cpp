/*
 * Drives CompressViewModel without a window: a test builds a model, changes it through setters
 * that take list indexes, and reads back the name, labels, password state, options and signals.
 * Two helpers look up format and level positions at run time, while encryption methods are given
 * as 0 and 1. Call order matters throughout, because choosing a format rewrites the target name,
 * narrows the levels and can switch encryption off. The fixture selects English, since several
 * checks compare labels with literal text, and the last test enters German in an inner scope.
 */
#include "app/viewmodels/CompressViewModel.h"
#include "core/Exception.h"
#include "core/archives/ArchiveFormats.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

using namespace qb;

namespace {

// Returns the position in the creatable list, which is what setSelectedFormatIndex() takes. An
// unknown key records a failure and yields -1, but ADD_FAILURE does not stop the test, so the
// caller goes on with -1.
int formatIndex(const char* key) {
    const QList<ArchiveFormat>& formats = ArchiveFormats::creatable();
    for (int i = 0; i < formats.size(); ++i)
        if (formats.at(i).key == QLatin1String(key))
            return i;
    ADD_FAILURE() << "no creatable format " << key;
    return -1;
}

// Looks the level up among those offered for the format selected now, so choose the format first.
// A level that is not offered gives -1, and an index found under one format need not fit another.
int levelIndex(const CompressViewModel& model, ArchiveCompressionLevel level) {
    return int(model.offeredLevels().indexOf(level));
}

class CompressViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
    test::LanguageScope english{"en"};
};

} // namespace

// Choosing a format cuts a known archive extension from the current name and appends the new one.
// Extensions outside the creatable formats stay: data.7z becomes data.7z.zip.
TEST_F(CompressViewModelTest, NameFollowsTheFormatTable) {
    using Step = std::pair<const char*, const char*>; // format key (or "" for a typed name), expected name
    // The steps of a case share one model, so each starts from the name the step before left. In
    // the first case photos.tar.gz loses all of .tar.gz, not just .gz, and becomes photos.gz and
    // then photos.zip.
    const struct {
        const char* name;
        const char* defaultName;
        const char* typed;
        std::vector<Step> steps;
    } cases[] = {
        {"photos through tar_gz, gzip and zip",
         "photos",
         nullptr,
         {{"tar_gz", "photos.tar.gz"}, {"gzip", "photos.gz"}, {"zip", "photos.zip"}}},
        {"upper-case tgz cut without case", "x", "notes.TGZ", {{"zip", "notes.zip"}}},
        {"read-only extension kept", "x", "data.7z", {{"zip", "data.7z.zip"}}},
        {"only an extension gives the base name", "base", ".tar", {{"zip", "base.zip"}}},
        {"blank default name", "   ", nullptr, {{"tar", "archive.tar"}}},
        {"trimmed before cutting", "x", "  report.tar.xz  ", {{"tar_bz2", "report.tar.bz2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompressViewModel model(QString::fromUtf8(c.defaultName));
        // A null typed name leaves the name derived from defaultName in place, so the steps start
        // from that one.
        if (c.typed) {
            // Typed under another format, so that choosing the first one is a change.
            model.setSelectedFormatIndex(formatIndex("tar"));
            model.setTargetName(QString::fromUtf8(c.typed));
        }
        for (const auto& [key, expected] : c.steps) {
            model.setSelectedFormatIndex(formatIndex(key));
            EXPECT_EQ(model.targetName(), QString::fromUtf8(expected)) << key;
            EXPECT_EQ(model.archiveFormat().key, QString::fromLatin1(key));
        }
    }
    // Blank and null differ: blank text falls back to "archive", with zip as the first format,
    // while a null string is refused with an exception.
    EXPECT_EQ(CompressViewModel(QStringLiteral("  ")).targetName(), QStringLiteral("archive.zip"));
    // The braces matter. With parentheses the statement would declare a function called QString
    // and construct no model, so nothing could throw.
    EXPECT_THROW(CompressViewModel{QString()}, ArgumentNullException);
}

// The level in effect and the level the user picked are kept apart. Maximum is picked under zip,
// tar and tar_bz2 each force their single level, and going back to zip brings Maximum back without
// a new choice.
TEST_F(CompressViewModelTest, LevelsPerFormatAndTheRememberedChoice) {
    CompressViewModel model(QStringLiteral("photos"));
    EXPECT_EQ(model.levelLabels(), (QStringList{QStringLiteral("No compression"), QStringLiteral("Fastest"),
                                                QStringLiteral("Normal"), QStringLiteral("Maximum")}));
    EXPECT_EQ(model.compressionLevel(), ArchiveCompressionLevel::Normal);
    model.setSelectedLevelIndex(levelIndex(model, ArchiveCompressionLevel::Maximum));

    model.setSelectedFormatIndex(formatIndex("tar"));
    EXPECT_EQ(model.levelLabels(), QStringList{QStringLiteral("No compression")});
    EXPECT_FALSE(model.canChooseLevel());
    // The picked Maximum is not offered for tar, so the model reports the one level that is.
    EXPECT_EQ(model.compressionLevel(), ArchiveCompressionLevel::None);

    model.setSelectedFormatIndex(formatIndex("tar_bz2"));
    EXPECT_EQ(model.levelLabels(), QStringList{QStringLiteral("Normal")});
    EXPECT_EQ(model.compressionLevel(), ArchiveCompressionLevel::Normal);

    model.setSelectedFormatIndex(formatIndex("zip"));
    EXPECT_TRUE(model.canChooseLevel());
    EXPECT_EQ(model.compressionLevel(), ArchiveCompressionLevel::Maximum);
    // preferredLevel() holds the pick itself, which the two formats in between did not overwrite.
    EXPECT_EQ(model.preferredLevel(), ArchiveCompressionLevel::Maximum);
}

// An error text and a refused accept are separate results: an empty password or a confirmation
// still too short blocks accepting without showing an error.
TEST_F(CompressViewModelTest, PasswordRules) {
    const QString mismatch = Loc::tr(QStringLiteral("dialog.compress.password_mismatch"));
    const QString ascii = Loc::tr(QStringLiteral("dialog.compress.zipcrypto_ascii"));
    // With the password "secret", the confirmation "secre" is one character short and stays
    // silent, while "secreT" and "secret1" are long enough to be reported as a mismatch. The bytes
    // c3 a9 are é in UTF-8, which ZipCrypto refuses and AES-256 accepts.
    const struct {
        const char* name;
        int method; // 0 AES-256, 1 ZipCrypto
        const char* password;
        const char* confirmation;
        QString error;
        bool canAccept;
    } cases[] = {
        {"empty password", 0, "", "", QString(), false},
        {"confirmation one short", 0, "secret", "secre", QString(), false},
        {"same length, one differs", 0, "secret", "secreT", mismatch, false},
        {"longer and different", 0, "secret", "secret1", mismatch, false},
        {"identical", 0, "secret", "secret", QString(), true},
        {"ZipCrypto with é", 1, "caf\xc3\xa9", "caf\xc3\xa9", ascii, false},
        {"AES-256 with é", 0, "caf\xc3\xa9", "caf\xc3\xa9", QString(), true},
        {"ZipCrypto ASCII", 1, "plain", "plain", QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompressViewModel model(QStringLiteral("x"));
        // A new model starts with encryption off, so it is turned on before the password is
        // judged.
        model.setEncryptionEnabled(true);
        model.setSelectedEncryptionIndex(c.method);
        model.setPassword(QString::fromUtf8(c.password));
        model.setConfirmation(QString::fromUtf8(c.confirmation));
        EXPECT_EQ(model.passwordError(), c.error);
        EXPECT_EQ(model.hasPasswordError(), !c.error.isEmpty());
        EXPECT_EQ(model.canAccept(), c.canAccept);
    }
}

// The model keeps what was typed, but options() hands out a password only while encryption is in
// effect. Leaving zip turns encryption off, and the typed password and the method outlast that.
TEST_F(CompressViewModelTest, EncryptionOnlyForZipAndOptionsCarryNoStrayPassword) {
    CompressViewModel model(QStringLiteral("x"));
    EXPECT_TRUE(model.canEncrypt());
    EXPECT_FALSE(model.showsEncryptionNote());
    model.setPassword(QStringLiteral("typed"));
    model.setConfirmation(QStringLiteral("typed"));

    ArchiveOptions off = model.options();
    EXPECT_EQ(off.encryption, ArchiveEncryption::None);
    // The password was typed above, yet the options hold no value at all, not an empty string.
    EXPECT_FALSE(off.password.has_value());

    model.setEncryptionEnabled(true);
    model.setSelectedEncryptionIndex(1);
    ArchiveOptions on = model.options();
    EXPECT_EQ(on.encryption, ArchiveEncryption::ZipCrypto);
    EXPECT_EQ(on.password, QStringLiteral("typed"));

    // Created after the earlier setters, so the spy records just the signals of the format change
    // that follows.
    QSignalSpy changes(&model, &CompressViewModel::propertyChanged);
    model.setSelectedFormatIndex(formatIndex("tar_xz"));
    EXPECT_FALSE(model.encryptionEnabled());
    EXPECT_FALSE(model.isEncrypting());
    EXPECT_TRUE(model.showsEncryptionNote());
    EXPECT_TRUE(model.canAccept());
    EXPECT_EQ(model.options().encryption, ArchiveEncryption::None);
    EXPECT_FALSE(model.options().password.has_value());
    // ASSERT rather than EXPECT, because last() on an empty list is undefined behaviour.
    ASSERT_FALSE(changes.isEmpty());
    // The format index is announced last, so a listener that reacts to it runs after the
    // properties depending on it have been announced.
    EXPECT_EQ(changes.last().at(0).toString(), QStringLiteral("selectedFormatIndex"));
    QStringList names;
    for (const QList<QVariant>& change : changes)
        names.append(change.at(0).toString());
    EXPECT_TRUE(names.contains(QStringLiteral("encryptionEnabled")));
    // indexOf() gives the first position of each name, so this compares the first announcements:
    // the name comes before the encryption state.
    EXPECT_LT(names.indexOf(QStringLiteral("targetName")), names.indexOf(QStringLiteral("canEncrypt")));

    // Typed values survive the detour.
    model.setSelectedFormatIndex(formatIndex("zip"));
    model.setEncryptionEnabled(true);
    EXPECT_EQ(model.password(), QStringLiteral("typed"));
    EXPECT_EQ(model.encryptionMethod(), ArchiveEncryption::ZipCrypto);
    EXPECT_TRUE(model.canAccept());
}

// Being allowed to separate leaves the name editable; it is disabled once separate archives are
// actually chosen, as one name cannot serve several.
TEST_F(CompressViewModelTest, SeparateArchivesDisableTheName) {
    CompressViewModel model(QStringLiteral("x"));
    EXPECT_FALSE(model.canSeparate());
    model.setCanSeparate(true);
    EXPECT_TRUE(model.isTargetNameEnabled());
    model.setSeparateArchives(true);
    EXPECT_FALSE(model.isTargetNameEnabled());
}

// Format, level and encryption method must come through retranslate(), even when listeners change
// the selection while the label lists are replaced.
TEST_F(CompressViewModelTest, LanguageChangeKeepsTheThreeChoices) {
    CompressViewModel model(QStringLiteral("x"));
    model.setSelectedFormatIndex(formatIndex("tar_gz"));
    // Fastest is picked while tar_gz is selected, and the level is carried over to zip by value,
    // not by its position in the list.
    model.setSelectedLevelIndex(levelIndex(model, ArchiveCompressionLevel::Fastest));
    model.setSelectedFormatIndex(formatIndex("zip"));
    model.setSelectedEncryptionIndex(1);
    const QString name = model.targetName();
    // A window replacing its items drops its selection while the lists change.
    QObject::connect(&model, &CompressViewModel::formatLabelsChanged, &model,
                     [&model] { model.setSelectedFormatIndex(-1); });
    // Index 0 is "No compression" for zip, so if this handler's choice stuck, the Fastest check
    // below would fail.
    QObject::connect(&model, &CompressViewModel::levelLabelsChanged, &model,
                     [&model] { model.setSelectedLevelIndex(0); });
    {
        test::LanguageScope german("de");
        // Called while the German scope is alive, since the labels are rebuilt from the language
        // active at that moment.
        model.retranslate();
        EXPECT_EQ(model.selectedFormatIndex(), formatIndex("zip"));
        EXPECT_EQ(model.compressionLevel(), ArchiveCompressionLevel::Fastest);
        EXPECT_EQ(model.encryptionMethod(), ArchiveEncryption::ZipCrypto);
        EXPECT_EQ(model.targetName(), name);
        EXPECT_EQ(model.levelLabels().at(0), Loc::tr(QStringLiteral("archive.level.none")));
        // The check above compares with the current translation; this one also proves that it is
        // no longer the English text.
        EXPECT_NE(model.levelLabels().at(0), QStringLiteral("No compression"));
    }
}
