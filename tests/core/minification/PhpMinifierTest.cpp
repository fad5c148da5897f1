#include "core/minification/PhpMinifier.h"

#include "core/Exception.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

struct MinifyCase {
    const char* name;
    QByteArray input;
    QByteArray expected;
};

void PrintTo(const MinifyCase& c, std::ostream* os) {
    *os << c.name;
}

class PhpMinifierCases : public testing::TestWithParam<MinifyCase> {};

TEST_P(PhpMinifierCases, MinifiesAsExpected) {
    const MinifyCase& c = GetParam();
    const MinifyResult result = PhpMinifier().minify(c.input);
    ASSERT_TRUE(result.isMinified()) << result.refusal->toStdString();
    EXPECT_EQ(*result.content, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PhpMinifierCases,
    testing::Values(
        MinifyCase{"echo", "<?php echo 1 ; ?>", "<?php echo 1;?>"},
        MinifyCase{"crlf after tag", "<?php\r\n$a = 1;", "<?php $a=1;"},
        MinifyCase{"short echo tag", "<?=$x?>", "<?=$x?>"},
        MinifyCase{"tag in upper case", "<?PHP  echo 1;", "<?PHP echo 1;"},
        MinifyCase{"tag at the end", "a<?php", "a<?php"},
        MinifyCase{"plus plus", "<?php $a = $b + +$c;", "<?php $a=$b+ +$c;"},
        MinifyCase{"minus minus", "<?php $a - -1;", "<?php $a- -1;"},
        MinifyCase{"question minus", "<?php $a ? -1 : 2;", "<?php $a? -1:2;"},
        MinifyCase{"not", "<?php $a = !$b;", "<?php $a=!$b;"},
        MinifyCase{"number dot number", "<?php 1 . 5;", "<?php 1 . 5;"},
        MinifyCase{"concatenation", "<?php $a . $b;", "<?php $a.$b;"},
        MinifyCase{"shift and less", "<?php $a < <<<X\nx\nX;\n", "<?php $a< <<<X\nx\nX;\n"},
        MinifyCase{"names keep a space", "<?php function  f ( $x ) { return  $x ; }",
                   "<?php function f($x){return$x;}"},
        MinifyCase{"namespace separator", "<?php new \\A\\B ;  use \\C;", "<?php new \\A\\B;use \\C;"},
        MinifyCase{"cast", "<?php ( int ) $x;", "<?php (int)$x;"},
        MinifyCase{"cast upper case", "<?php (\tSTRING ) $x;", "<?php (STRING)$x;"},
        MinifyCase{"not a cast: line break", "<?php (int\n) $x;", "<?php (int\n)$x;"},
        MinifyCase{"not a cast: comment", "<?php ( /* c */ int) $x;", "<?php (\nint)$x;"},
        MinifyCase{"line comment ends at closing tag", "<?php // note ?>text", "<?php ?>text"},
        MinifyCase{"hash comment", "<?php $a = 1; # note\n$b = 2;", "<?php $a=1;$b=2;"},
        MinifyCase{"block comment", "<?php $a /* x */ = 1;", "<?php $a=1;"},
        MinifyCase{"closing tag with one line break", "<?php echo 1; ?>\ntext", "<?php echo 1;?>text"},
        MinifyCase{"closing tag with crlf", "<?php echo 1; ?>\r\ntext", "<?php echo 1;?>text"},
        MinifyCase{"closing tag with two line breaks", "<?php echo 1; ?>\n\ntext", "<?php echo 1;?>\n\ntext"},
        MinifyCase{"heredoc keeps its line break", "<?php $a = <<<EOT\n  x $y {$z['}']}\n  EOT;\n$b = 1;",
                   "<?php $a=<<<EOT\n  x $y {$z['}']}\n  EOT;\n$b=1;"},
        MinifyCase{"heredoc closing label in a call", "<?php f(<<<'EOT'\nx\nEOT, 2);",
                   "<?php f(<<<'EOT'\nx\nEOT,2);"},
        MinifyCase{"heredoc label prefix is not the end", "<?php $a = <<<EOT\nEOTX\nEOT;\n",
                   "<?php $a=<<<EOT\nEOTX\nEOT;\n"},
        MinifyCase{"attribute keeps its line break", "<?php #[A]\nfunction f() {}",
                   "<?php #[A]\nfunction f(){}"},
        MinifyCase{"nested attribute brackets", "<?php #[A([1, 2])]\nclass C {}",
                   "<?php #[A([1,2])]\nclass C{}"},
        MinifyCase{"array brackets keep no line break", "<?php $a = [1]\n;", "<?php $a=[1];"},
        MinifyCase{"xml declaration", "<?xml version=\"1.0\"?>\n<?php echo 1;",
                   "<?xml version=\"1.0\"?>\n<?php echo 1;"},
        MinifyCase{"strings unchanged", "<?php $a = 'a  b' . \"c  {$d[\"e  f\"]}  g\" . `ls  -l`;",
                   "<?php $a='a  b'.\"c  {$d[\"e  f\"]}  g\".`ls  -l`;"},
        MinifyCase{"binary string prefix", "<?php $a = b 'x';", "<?php $a=b 'x';"},
        MinifyCase{"halt compiler", "<?php __HALT_COMPILER(); \x01\x02 <?  ?>",
                   "<?php __HALT_COMPILER(); \x01\x02 <?  ?>"},
        MinifyCase{"halt compiler variable", "<?php $__halt_compiler = 1 ;", "<?php $__halt_compiler=1;"},
        MinifyCase{"no php", "plain <b>text</b>\n", "plain <b>text</b>\n"}, MinifyCase{"empty", "", ""},
        MinifyCase{"trailing white space dropped", "<?php echo 1;  // end\n\n", "<?php echo 1;"},
        MinifyCase{"trailing heredoc line break kept", "<?php $a = <<<X\nx\nX\n", "<?php $a=<<<X\nx\nX\n"},
        MinifyCase{"two blocks", "a<?php  $x = 1 ?>b<?= $x ?>c", "a<?php $x=1?>b<?=$x?>c"},
        MinifyCase{"utf-8 names", "<?php $zażółć = 1 ; echo  $zażółć;", "<?php $zażółć=1;echo$zażółć;"}));

struct RefusalCase {
    const char* name;
    QByteArray input;
    QString reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PhpMinifierRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(PhpMinifierRefusals, RefusesWithReasonAndLine) {
    const RefusalCase& c = GetParam();
    const MinifyResult result = PhpMinifier().minify(c.input);
    EXPECT_FALSE(result.isMinified());
    EXPECT_FALSE(result.content.has_value());
    EXPECT_EQ(result.refusal.value_or(QString()), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PhpMinifierRefusals,
    testing::Values(RefusalCase{"short open tag", "<? echo 1; ?>",
                                QStringLiteral("short open tag <? at line 1")},
                    RefusalCase{"short open tag later", "text\n\n<?php echo 1; ?>\n<? x",
                                QStringLiteral("short open tag <? at line 4")},
                    RefusalCase{"no white space after tag", "<?phpinfo();",
                                QStringLiteral("open tag <?php without whitespace at line 1")},
                    RefusalCase{"unterminated string", "<?php\n\n$a = 'abc;\n",
                                QStringLiteral("unterminated string at line 3")},
                    RefusalCase{"unterminated double quote", "<?php $a = \"abc {$x}",
                                QStringLiteral("unterminated string at line 1")},
                    RefusalCase{"closing tag in embedded code", "<?php $a = \"{$x ?> }\";",
                                QStringLiteral("unterminated string at line 1")},
                    RefusalCase{"closing tag after embedded comment", "<?php $a = \"{$x // ?>\n}\";",
                                QStringLiteral("unterminated string at line 1")},
                    RefusalCase{"unterminated comment", "<?php\n$a = 1;\n/* open\n\n",
                                QStringLiteral("unterminated comment at line 3")},
                    RefusalCase{"unterminated heredoc", "<?php\n$a = <<<EOT\nabc\n",
                                QStringLiteral("unterminated or invalid heredoc at line 2")},
                    RefusalCase{"heredoc without line break", "<?php $a = <<<EOT abc",
                                QStringLiteral("unterminated or invalid heredoc at line 1")},
                    RefusalCase{"nowdoc with mismatched quote", "<?php $a = <<<'EOT\"\nx\nEOT;",
                                QStringLiteral("unterminated or invalid heredoc at line 1")}));

TEST(PhpMinifierTest, DeeplyNestedEmbeddedCodeIsRefusedInsteadOfExhaustingTheStack) {
    QByteArray input = "<?php $a = ";
    for (int i = 0; i < 100000; ++i)
        input += "\"{$a[";
    const MinifyResult result = PhpMinifier().minify(input);
    EXPECT_EQ(result.refusal.value_or(QString()), QStringLiteral("unterminated string at line 1"));
}

TEST(PhpMinifierTest, NameAndExtensions) {
    PhpMinifier minifier;
    EXPECT_EQ(minifier.name(), QStringLiteral("PHP"));
    EXPECT_EQ(minifier.extensions(),
              (QStringList{".php", ".phtml", ".php3", ".php4", ".php5", ".php7", ".php8"}));
}

TEST(PhpMinifierTest, OutputLongerThanInputGrowsTheBuffer) {
    // Each cast in parentheses around a comment gains a line break while losing nothing else.
    QByteArray input = "<?php ";
    QByteArray expected = "<?php ";
    for (int i = 0; i < 1000; ++i) {
        input += "(/**/int)";
        expected += "(\nint)";
    }
    const MinifyResult result = PhpMinifier().minify(input);
    ASSERT_TRUE(result.isMinified());
    EXPECT_EQ(*result.content, expected);
}

} // namespace
