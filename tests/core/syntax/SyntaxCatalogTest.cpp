/*
 * Runs SyntaxCatalog::load on real folders. A load first seeds the user folder from the
 * application folder, then reads the definitions there and returns the one whose extension fits
 * the file name, along with the folder and a line for each problem. The fixture gives each test
 * its own pair of folders under a temporary root. Further tests cover a user folder that can't be
 * made, cancellation, two processes seeding at once and the definitions shipped with the program.
 */
#include "core/syntax/SyntaxCatalog.h"

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "support/PeerProcesses.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qb;

namespace {

// Makes a small valid definition for one extension. The two-argument arg() fills both places in
// one pass, so a percent sign in the name is not taken for a placeholder.
QByteArray definitionText(const QString& name, const QString& extension) {
    return QStringLiteral(R"({ "version": 1, "name": "%1", "extensions": ["%2"],
  "styles": { "s": { "light": "#000000", "dark": "#ffffff" } },
  "rules": [ { "pattern": "[a-z]+", "style": "s" } ] })")
        .arg(name, extension)
        .toUtf8();
}

class SyntaxCatalogTest : public testing::Test {
protected:
    // Only the application folder is created. The user folder stays absent until write or load
    // makes it.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        application = root.filePath(QStringLiteral("app"));
        user = root.filePath(QStringLiteral("config/user/syntax"));
        ASSERT_TRUE(QDir().mkpath(application));
    }

    // Creates the folder with its parents on first use. A failed ASSERT in here returns from this
    // helper only, and the test carries on.
    void write(const QString& folder, const QString& name, const QByteArray& content) {
        QDir().mkpath(folder);
        ASSERT_TRUE(test::peer::writeFile(folder + QLatin1Char('/') + name, content));
    }

    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up
    // in the comparison.
    QStringList userFiles() const { return QDir(user).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir root;
    QString application;
    QString user;
};

// Ordinal order puts capitals before small letters: A00, B01, a02, a03, then a04 to a63, which
// makes 64 files. The limit counts files in that order, broken ones included.
TEST_F(SyntaxCatalogTest, ReadsSixtyFourFilesInOrdinalOrder) {
    // 70 files; the first in ordinal order is broken, the 2nd and 3rd list the same
    // extension, the 4th is one byte too large, and the 65th and later are never read.
    write(user, QStringLiteral("A00.json"), "{ broken");
    write(user, QStringLiteral("B01.json"), definitionText(QStringLiteral("First"), QStringLiteral(".PY")));
    write(user, QStringLiteral("a02.json"), definitionText(QStringLiteral("Second"), QStringLiteral(".py")));
    QByteArray large = definitionText(QStringLiteral("Large"), QStringLiteral(".big"));
    // Pads with spaces, which JSON allows after the document, so the size is the only reason to
    // refuse the file. The limit is 262144 bytes and the result is one more.
    large += QByteArray(SyntaxCatalog::maxFileSize + 1 - large.size(), ' ');
    ASSERT_EQ(large.size(), 262145);
    write(user, QStringLiteral("a03.json"), large);
    for (int i = 4; i < 64; ++i)
        write(user, QStringLiteral("a%1.json").arg(i, 2, 10, QLatin1Char('0')),
              definitionText(QStringLiteral("D%1").arg(i), QStringLiteral(".d%1").arg(i)));
    // Broken on purpose: if any of these six were read, it would add an error line and the count
    // of two below would fail.
    for (int i = 64; i < 70; ++i)
        write(user, QStringLiteral("a%1.json").arg(i), "{ also broken, never read");
    // The wrong suffix keeps this file out of the catalog, so it causes no error line.
    write(user, QStringLiteral("z.txt"), "not a definition");

    const SyntaxCatalogResult result =
        SyntaxCatalog::load(application, user, QStringLiteral("dir/main.py"), {});
    ASSERT_TRUE(result.definition);
    // B01 lists ".PY" and a02 lists ".py"; letter case is ignored and the earlier file wins,
    // without an error line for the clash.
    EXPECT_EQ(result.definition->name(), QStringLiteral("First"));
    EXPECT_EQ(result.directory, user);
    // Files with errors are skipped and reported under their names in reading order, and the load
    // still finds its definition.
    ASSERT_EQ(result.errors.size(), 2) << result.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(result.errors[0].startsWith(QStringLiteral("A00.json: ")));
    EXPECT_EQ(result.errors[1], QStringLiteral("a03.json: Syntax definition exceeds 256 KiB."));

    // a63.json is the 64th file, the last one within the limit.
    const auto last = SyntaxCatalog::load(application, user, QStringLiteral("x.d63"), {});
    ASSERT_TRUE(last.definition);
    EXPECT_EQ(last.definition->name(), QStringLiteral("D63"));
    // No match is a plain empty result. The second name, "py", has no dot and so does not match
    // the extension ".py".
    EXPECT_FALSE(SyntaxCatalog::load(application, user, QStringLiteral("x.none"), {}).definition);
    EXPECT_FALSE(SyntaxCatalog::load(application, user, QStringLiteral("py"), {}).definition);
}

// Seeding adds what is missing and leaves an existing user file as it is, so python.json keeps the
// user's text and its definition is the one found.
TEST_F(SyntaxCatalogTest, SeedingNeverReplacesAndCopiesOnlyDefinitionsAndReadme) {
    write(application, QStringLiteral("python.json"),
          definitionText(QStringLiteral("Shipped"), QStringLiteral(".py")));
    write(application, QStringLiteral("shell.json"),
          definitionText(QStringLiteral("Shell"), QStringLiteral(".sh")));
    write(application, QStringLiteral("README.md"), "# readme");
    // Needs a file system that tells letter case apart; elsewhere this would overwrite README.md.
    // Only the exact spelling README.md is copied, and likewise upper.JSON is passed over.
    write(application, QStringLiteral("Readme.md"), "# wrong case");
    write(application, QStringLiteral("notes.txt"), "notes");
    write(application, QStringLiteral("upper.JSON"), "{}");
    const QByteArray edited = definitionText(QStringLiteral("Mine"), QStringLiteral(".py"));
    write(user, QStringLiteral("python.json"), edited);

    const SyntaxCatalogResult result = SyntaxCatalog::load(application, user, QStringLiteral("a.py"), {});
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(result.definition);
    EXPECT_EQ(result.definition->name(), QStringLiteral("Mine"));
    EXPECT_EQ(test::peer::readFile(user + QStringLiteral("/python.json")), edited);
    EXPECT_EQ(userFiles(), (QStringList{"README.md", "python.json", "shell.json"}));
    EXPECT_EQ(test::peer::readFile(user + QStringLiteral("/README.md")), QByteArray("# readme"));
}

TEST_F(SyntaxCatalogTest, UnusableUserFolderFallsBackToTheApplicationFolder) {
    write(application, QStringLiteral("python.json"),
          definitionText(QStringLiteral("Shipped"), QStringLiteral(".py")));
    // A file where the user folder should be: it cannot be created.
    write(root.filePath(QStringLiteral("config")), QStringLiteral("blocked"), "x");
    // The path runs through a plain file, so creating the folder fails whatever the permissions
    // are.
    const QString blocked = root.filePath(QStringLiteral("config/blocked/syntax"));
    const SyntaxCatalogResult result = SyntaxCatalog::load(application, blocked, QStringLiteral("a.py"), {});
    // One line, starting with the folder's path, reports the failure. The result still names the
    // user folder as its directory even though the definition came from the application folder.
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].startsWith(blocked + QStringLiteral(": ")))
        << result.errors[0].toStdString();
    EXPECT_EQ(result.directory, blocked);
    ASSERT_TRUE(result.definition);
    EXPECT_EQ(result.definition->name(), QStringLiteral("Shipped"));
}

// Cancellation leaves load as an exception. It must not be caught along with the per-file problems
// and turned into an error line.
TEST_F(SyntaxCatalogTest, CancellationEndsTheLoadWithoutAnErrorLine) {
    write(application, QStringLiteral("python.json"),
          definitionText(QStringLiteral("Shipped"), QStringLiteral(".py")));
    CancellationSource source;
    source.cancel();
    EXPECT_THROW(SyntaxCatalog::load(application, user, QStringLiteral("a.py"), source.token()),
                 OperationCanceled);
}

// Parent and child load the same new folder at about the same time. Whoever comes second to a file
// must accept the one already there, and both must end up with a complete folder.
TEST_F(SyntaxCatalogTest, TwoProcessesSeedingAtOnceNeverLoseOrReplaceAFile) {
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("d%1.json").arg(i);
        names.append(name);
        write(application, name, definitionText(QStringLiteral("D%1").arg(i), QStringLiteral(".x%1").arg(i)));
    }
    write(application, QStringLiteral("README.md"), "# readme");
    names.append(QStringLiteral("README.md"));
    names.sort();
    // Overlap depends on timing, so the race is repeated, each round with a folder of its own.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        const QString folder = root.filePath(QStringLiteral("race/%1").arg(round));
        // The user's own copy of one file, which neither process may replace.
        write(folder, QStringLiteral("d3.json"), "mine");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 0;
            // No exception may leave the child's branch, or the child would go on running the
            // tests as a second copy. The exit codes tell the cases apart: 0 for a definition
            // found, 3 for none, 4 for an exception.
            try {
                code =
                    SyntaxCatalog::load(application, folder, QStringLiteral("a.x1"), {}).definition ? 0 : 3;
            } catch (...) {
                code = 4;
            }
            // _exit skips destructors and exit handlers. A normal return would let the child's
            // QTemporaryDir delete the root that the parent is still using.
            _exit(code);
        }
        const SyntaxCatalogResult mine = SyntaxCatalog::load(application, folder, QStringLiteral("a.x1"), {});
        int status = 0;
        // The child may still be copying when the parent's load returns, so the folder is examined
        // only after it has ended.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(mine.definition);
        // An exact match of names shows that no file is lost and that no temporary file is left
        // behind, hidden ones included.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
        for (const QString& name : names) {
            // d3.json must still hold the user's text; the other files must equal the
            // application's copy byte for byte, which rules out half-written ones.
            const QByteArray expected = name == QLatin1String("d3.json")
                                            ? QByteArray("mine")
                                            : test::peer::readFile(application + QLatin1Char('/') + name);
            EXPECT_EQ(test::peer::readFile(folder + QLatin1Char('/') + name), expected) << name.toStdString();
        }
    }
}

// Works on the definitions in the source tree. The file list is exact, so adding or removing a
// definition means changing it here, and a new one needs a sample as well.
TEST(SyntaxCatalogShippedTest, EveryShippedDefinitionParsesAndColours) {
    const QString folder = QStringLiteral(QB_SOURCE_ROOT "/src/app/syntax");
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"c-cpp.json", "javascript.json", "json.json", "php.json", "python.json",
                                  "shell.json"}));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/README.md")));
    const struct {
        const char* file;
        const char* sample;
        // A lower bound, so that a definition can gain rules without breaking the test.
        int minimumTokens;
    } samples[] = {
        {"a.c", "#include <x.h>\n/* c */ int main(void) { return 0x1F; } // end\n", 6},
        {"a.py", "@dec\ndef f(x):\n    return \"\"\"doc\"\"\" # c\n", 5},
        {"a.js", "const a = `t${b}`; // c\nlet n = 10n;\n", 5},
        {"a.json", "{ \"k\": [1, true, \"v\"] }", 4},
        {"a.sh", "#!/bin/sh\nif [ \"$x\" ]; then echo ${y}; fi # c\n", 6},
        {"a.php", "<?php $a = 'x'; // c\necho $a; ?>", 6},
    };
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // Not created here: the first load makes and seeds it, and the later loads find the files in
    // place.
    const QString user = temporary.filePath(QStringLiteral("syntax"));
    for (const auto& s : samples) {
        const SyntaxCatalogResult result = SyntaxCatalog::load(folder, user, QString::fromLatin1(s.file), {});
        ASSERT_TRUE(result.definition) << s.file;
        // load reports problems in files other than the matching one too, so an empty list vouches
        // for the whole folder.
        EXPECT_TRUE(result.errors.isEmpty())
            << s.file << ": " << result.errors.join(QLatin1Char('\n')).toStdString();
        const QList<SyntaxToken> tokens = result.definition->tokenize(QString::fromUtf8(s.sample), {});
        EXPECT_GE(tokens.size(), s.minimumTokens) << s.file;
    }
}

} // namespace
