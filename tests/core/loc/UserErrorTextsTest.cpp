// The error texts a user reads when an archive, a volume command or a disc burn fails:
// each failure is made for real and its text taken in English and in Polish. The English
// one must hold no Polish letters and differ from the Polish one, so a text that skips
// the catalog shows up even when its Polish has no accented letter ("Brak programu X.").
#include "core/archives/ArchiveFileSystem.h"
#include "core/burning/DiscBurnException.h"
#include "core/burning/XorrisoDiscBurner.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/volumes/VolumeActions.h"
#include "support/LanguageScope.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Each test gets its own temporary directory, which holds the archives, the scripts and the burn
// source.
class UserErrorTextsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.isValid()); }

    QString path(const QString& name) const { return temp_.filePath(name); }

    // ASSERT_TRUE returns from this helper only, which is why it must return void. The file is
    // closed when out goes out of scope, so callers may open or run it straight away.
    void write(const QString& file, const QByteArray& bytes) const {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    // A zip made by Info-ZIP holding one stored (uncompressed) file of 4000 bytes.
    QByteArray storedZip() const {
        // The file stays in the directory after the zip is made. The burn case uses it as its
        // source, so storedZip() has to run first.
        const QString source = path(QStringLiteral("notes.txt"));
        write(source, QByteArray(4000, 'q'));
        const QString zip = path(QStringLiteral("made.zip"));
        QProcess process;
        // -0 stores without compressing, -X leaves out extra file attributes and -j drops the
        // directory from the entry name. Together they keep the data in one plain run close to the
        // start of the zip.
        process.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-0"),
                                              QStringLiteral("-X"), QStringLiteral("-j"), zip, source});
        process.waitForFinished(60'000);
        QFile in(zip);
        // An unreadable zip becomes an empty array, which the size check in the test turns into a
        // failure.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Gives the message of the failure, or a text in brackets if there was none. The file is
    // written again on each call, so a case can run once for each language.
    QString openArchive(const QString& name, const QByteArray& bytes) const {
        const QString file = path(name);
        write(file, bytes);
        try {
            auto archive = ArchiveFileSystem::open(std::make_shared<LocalFileSystem>(), file, std::nullopt,
                                                   {}, CancellationToken::none(), temp_.path());
            archive->close(false, CancellationToken::none());
        } catch (const Exception& error) {
            return error.message();
        }
        // The opening bracket is the mark the test looks for to tell an unexpected success from a
        // real message.
        return QStringLiteral("(opened)");
    }

    // Runs a single command without arguments. A bare program name has to be found through PATH.
    static QString runVolumeCommand(const QString& program) {
        try {
            SystemProcessRunner runner;
            VolumeActions::runFirst(runner, {VolumeActions::request(program, {}, 120)},
                                    CancellationToken::none());
        } catch (const Exception& error) {
            return error.message();
        }
        return QStringLiteral("(succeeded)");
    }

    QTemporaryDir temp_;
};

TEST_F(UserErrorTextsTest, ArchiveVolumeAndBurnFailuresSpeakTheChosenLanguage) {
    for (const char* tool : {"zip", "xorriso"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    }
    const QByteArray zip = storedZip();
    // More than 4000 bytes means that the data was stored whole with headers around it. It also
    // rules out an empty result before byte 2000 is touched.
    ASSERT_GT(zip.size(), 4000);
    QByteArray damaged = zip;
    // The data starts after a 30-byte header and the 9 letters of "notes.txt", so offset 2000 lies
    // well inside it. 'q' (0x71) becomes 0x2B while the headers stay intact, leaving only the
    // checksum to disagree.
    damaged[2000] = char(damaged[2000] ^ 0x5A);

    // A program on PATH that fails without a word.
    const QString bin = path(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    // Writes a shell script into bin, makes it executable for its owner and returns its full path.
    const auto script = [&](const QString& name, const QByteArray& body) {
        const QString file = bin + QLatin1Char('/') + name;
        write(file, "#!/bin/sh\n" + body);
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file;
    };
    script(QStringLiteral("qb-silent-failure"), "exit 3\n");
    // The burner's fake drive, failing at the write itself.
    const QString xorriso =
        script(QStringLiteral("xorriso"), "for a in \"$@\"; do [ \"$a\" = -commit ] && exit 5; done\n"
                                          "exec " QB_FAKE_XORRISO " \"$@\"\n");
    test::ScopedEnvironment drive("QB_FAKE_DRIVE_TARGET", path(QStringLiteral("disc.iso")).toUtf8());
    // bin goes in front of the old PATH, so the silent script is found by name while sh and the
    // other tools stay reachable.
    test::ScopedEnvironment pathVariable("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    // Only DiscBurnException is turned into text. Another exception type leaves the lambda and
    // fails the test.
    const auto burn = [&]() -> QString {
        XorrisoDiscBurner burner(std::make_shared<SystemProcessRunner>(), xorriso);
        DiscBurnRequest request;
        request.drive = DiscDrive{QStringLiteral("/dev/sr-fake"), QStringLiteral("QuillBarrow Fake Burner")};
        request.sourcePaths = {path(QStringLiteral("notes.txt"))};
        request.label = QStringLiteral("QB");
        try {
            burner.burn(request, {}, CancellationToken::none());
        } catch (const DiscBurnException& error) {
            return error.message();
        }
        return QStringLiteral("(burned)");
    };

    struct Case {
        const char* what;
        std::function<QString()> fail;
    };
    // Each entry is run twice, so it must fail the same way again. Half of the zip lacks the
    // directory at its end, while the damaged copy keeps its full length.
    const QList<Case> cases{
        {"a truncated zip",
         [&] { return openArchive(QStringLiteral("truncated.zip"), zip.left(zip.size() / 2)); }},
        {"a zip too short to be one", [&] { return openArchive(QStringLiteral("short.zip"), "PK\x05\x06"); }},
        {"a zip whose data fails its checksum",
         [&] { return openArchive(QStringLiteral("damaged.zip"), damaged); }},
        {"a file of no archive format", [&] { return openArchive(QStringLiteral("notes.qbx"), "text"); }},
        {"a missing volume program", [&] { return runVolumeCommand(QStringLiteral("qb-no-such-program")); }},
        {"a volume program failing without a word",
         [&] { return runVolumeCommand(QStringLiteral("qb-silent-failure")); }},
        {"a burn failing without a word", burn},
    };
    static const QRegularExpression polishLetters(QStringLiteral("[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]"));
    for (const Case& c : cases) {
        QString english;
        {
            // The failure has to happen inside the scope, while the language is set. The block
            // ends before the Polish one begins, so the two scopes don't overlap.
            test::LanguageScope language("en");
            english = c.fail();
        }
        QString polish;
        {
            test::LanguageScope language("pl");
            polish = c.fail();
        }
        EXPECT_FALSE(english.isEmpty()) << c.what;
        // Catches "(opened)", "(succeeded)" and "(burned)", which would mean that nothing failed.
        EXPECT_FALSE(english.startsWith(QLatin1Char('('))) << c.what << ": " << english.toStdString();
        EXPECT_FALSE(english.contains(polishLetters)) << c.what << ": " << english.toStdString();
        EXPECT_NE(english.toStdString(), polish.toStdString()) << c.what;
    }
}

} // namespace
} // namespace qb
