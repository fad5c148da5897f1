/*
 * Minifies the PHP files of a WordPress tree and lets the real php program judge the results. Each
 * minified file is written beside its original under a shared number; a PHP script then compares
 * the two token streams and prints the numbers that differ, and a second pass checks the syntax of
 * the minified copies. The number is also the position of the source path in a list, which is how
 * a reported difference is traced back to its file.
 */
#include "core/minification/PhpMinifier.h"

#include "support/PeerProcesses.h"
#include "support/ToolOutput.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// Unpacked from Debian's wordpress package by scripts/install-deps.
const QString wordpressRoot =
    QStringLiteral("/usr/local/lib/quillbarrow-test-peers/wordpress/usr/share/wordpress");

// Compares the token streams of each original and its minified copy once white space and
// comments are dropped; the open and close tags carry their own white space, and a cast
// token the blanks inside its parentheses, so they are compared without it. Prints the
// number of every pair that differs.
const char* const compareScript = R"PHP(<?php
$dir = $argv[1];
$count = (int)$argv[2];
function significant($code) {
    $out = [];
    foreach (token_get_all($code) as $t) {
        if (!is_array($t)) {
            $out[] = $t;
            continue;
        }
        if ($t[0] === T_WHITESPACE || $t[0] === T_COMMENT || $t[0] === T_DOC_COMMENT)
            continue;
        $text = $t[1];
        if ($t[0] === T_OPEN_TAG || $t[0] === T_CLOSE_TAG)
            $text = rtrim($text);
        elseif (str_ends_with(token_name($t[0]), '_CAST'))
            $text = str_replace([' ', "\t"], '', $text);
        $out[] = token_name($t[0]) . ':' . $text;
    }
    return $out;
}
for ($i = 0; $i < $count; $i++) {
    $a = significant(file_get_contents("$dir/$i.orig.php"));
    $b = significant(file_get_contents("$dir/$i.min.php"));
    if ($a !== $b)
        echo "$i\n";
}
echo "done\n";
)PHP";

TEST(PhpMinifierDifferentialTest, WordpressSourcesKeepTheirTokensAndStayValid) {
    const QString php = test::findTool(QStringLiteral("php"));
    ASSERT_FALSE(php.isEmpty()) << "php is missing: run scripts/install-deps";
    ASSERT_TRUE(QFileInfo(wordpressRoot).isDir())
        << "WordPress sources are missing: run scripts/install-deps";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());

    QStringList originals;
    QDirIterator files(wordpressRoot, {QStringLiteral("*.php")}, QDir::Files | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        originals.append(files.next());
    // Directory order can vary, so sorting keeps the numbering the same from run to run.
    originals.sort();
    // Without a lower bound, an empty or half-unpacked tree would pass with hardly anything
    // compared.
    ASSERT_GT(originals.size(), 500);

    const QRegularExpression refusalForm(QStringLiteral(" at line [1-9][0-9]*$"));
    const PhpMinifier minifier;
    QStringList minifiedNames;
    QByteArray lintList;
    int refused = 0;
    qint64 originalBytes = 0;
    qint64 minifiedBytes = 0;
    for (const QString& path : originals) {
        const QByteArray source = test::peer::readFile(path);
        const MinifyResult result = minifier.minify(source);
        // A refused file gets no number, so the written pairs run from 0 without gaps, which the
        // compare script needs because it loops up to a count.
        if (!result.isMinified()) {
            ++refused;
            EXPECT_TRUE(refusalForm.match(*result.refusal).hasMatch())
                << path.toStdString() << ": " << result.refusal->toStdString();
            continue;
        }
        // Taken before the path is appended, so it equals the position the path is about to get in
        // minifiedNames.
        const int index = static_cast<int>(minifiedNames.size());
        const QString base = work.filePath(QString::number(index));
        ASSERT_TRUE(test::peer::writeFile(base + QStringLiteral(".orig.php"), source));
        ASSERT_TRUE(test::peer::writeFile(base + QStringLiteral(".min.php"), *result.content));
        minifiedNames.append(path);
        // The zero byte ends each name, as xargs expects with -0, so blanks in the temporary path
        // cannot split it.
        lintList += (base + QStringLiteral(".min.php")).toUtf8() + '\0';
        originalBytes += source.size();
        minifiedBytes += result.content->size();
    }
    // Nearly every file of a well-kept code base is minified, and minifying saves bytes.
    EXPECT_LT(refused, originals.size() / 20);
    // At least a tenth must be saved overall: 1000 bytes have to shrink below 900. The totals
    // cover minified files only, as refused ones add to neither sum.
    EXPECT_LT(minifiedBytes, originalBytes * 9 / 10);

    const QString scriptPath = work.filePath(QStringLiteral("compare.php"));
    ASSERT_TRUE(test::peer::writeFile(scriptPath, compareScript));
    QString error;
    const auto compared = test::toolOutput(php,
                                           {QStringLiteral("-d"), QStringLiteral("memory_limit=1G"),
                                            scriptPath, work.path(), QString::number(minifiedNames.size())},
                                           &error, 600000);
    ASSERT_TRUE(compared.has_value()) << error.toStdString();
    QList<QByteArray> lines = compared->split('\n');
    // The script prints this word after its loop. A run that stopped early could otherwise look
    // like one that found no differences.
    ASSERT_TRUE(lines.contains("done")) << compared->toStdString();
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || line == "done")
            continue;
        ADD_FAILURE() << "token stream changed: " << minifiedNames.value(line.toInt()).toStdString();
    }

    const QString listPath = work.filePath(QStringLiteral("lint.list"));
    ASSERT_TRUE(test::peer::writeFile(listPath, lintList));
    // xargs starts one php per file, up to three at a time. The flag -n skips php.ini, so local
    // settings have no influence, and -l parses a file without running it.
    const auto linted =
        test::toolOutput(QStringLiteral("xargs"),
                         {QStringLiteral("-0"), QStringLiteral("-a"), listPath, QStringLiteral("-n1"),
                          QStringLiteral("-P3"), php, QStringLiteral("-n"), QStringLiteral("-l")},
                         &error, 900000);
    EXPECT_TRUE(linted.has_value()) << error.toStdString();
    if (linted) {
        // php prints this message once for each file it accepts, so a smaller count means that
        // some copy was rejected or not checked.
        EXPECT_EQ(linted->count("No syntax errors detected"), minifiedNames.size());
    }
}

} // namespace
