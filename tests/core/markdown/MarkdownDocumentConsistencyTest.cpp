#include "core/markdown/MarkdownDocument.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <random>

using namespace qb;

namespace {

// Lines that start, end and continue the constructs whose state crosses lines. Single
// fence lines are rare: outside a fence every one of them opens one, inside only some
// close it, so most of the text would soon be code. Whole fenced blocks come as pasted
// blocks instead, which also close a fence they land in.
const char* const fences[] = {"```", "```", "~~~", "```js", "> ```"};
const QStringList blocks[] = {
    {QStringLiteral("h | i"), QStringLiteral(":-|-"), QStringLiteral("1 | 2"), QStringLiteral("| 3 |")},
    {QStringLiteral("```c"), QStringLiteral("int x;"), QStringLiteral("```")},
    {QStringLiteral("~~~ sh"), QStringLiteral("ls"), QStringLiteral("~~~")},
    {QStringLiteral("````md"), QStringLiteral("````")},
    {QStringLiteral("~~~~ py"), QStringLiteral("x = 1"), QStringLiteral("~~~~")},
};
const char* const others[] = {
    // front matter, setext underlines and breaks
    "---",
    "...",
    "===",
    "-",
    "***",
    // table headers, delimiter rows and rows
    "a | b",
    "| x | y |",
    "c|d|e",
    "a | b",
    "| x | y |",
    "--- | ---",
    "|:-|-:|",
    "-|-",
    "-|-|:-:",
    "-|-",
    "| z",
    "x \\| y",
    "- a | b",
    "> a | b",
    "`c|d` [l](u)",
    "a | b",
    "-|-",
    "1 | 2",
    "| 3 | 4 | 5 |",
    // everything else
    "",
    "",
    "",
    "   ",
    "# Heading",
    "## h ##",
    "> quote *x*",
    "- item",
    "- [ ] task",
    "1. one",
    "Title",
    "Setext",
    "plain *words*",
    "    indented",
    "text __b__",
    "more text",
    "and more",
    "x",
    "y",
    "z",
    "",
    "- b",
};
const char editCharacters[] = "`~-=|#>*_ :[]()x.\\";

class Edits {
public:
    explicit Edits(QStringList& lines) : lines_(lines) {}

    // Applies one random edit and returns its first changed line.
    int apply() {
        const int count = int(lines_.size());
        const int choice = pick(100);
        const bool shrink = count > 3100;
        const bool grow = count < 2900;
        if ((choice < 15 && !grow) || shrink) {
            const int at = pick(count);
            lines_.removeAt(at);
            if (lines_.isEmpty())
                lines_.append(QString());
            return at;
        }
        if (choice < 30 || grow) {
            const int at = pick(count + 1);
            lines_.insert(at, poolLine());
            return at;
        }
        if (choice < 35) {
            const int at = pick(count + 1);
            const QStringList& block = blocks[pick(int(std::size(blocks)))];
            for (int k = 0; k < block.size(); ++k)
                lines_.insert(at + k, block[k]);
            return at;
        }
        if (choice < 40) {
            lines_[0] = lines_[0] == u"---" ? poolLine() : QStringLiteral("---");
            return 0;
        }
        const int at = pick(count);
        if (choice < 60) {
            lines_[at] = poolLine();
            return at;
        }
        QString& line = lines_[at];
        const QChar c = QChar::fromLatin1(editCharacters[pick(int(sizeof(editCharacters)) - 1)]);
        const int position = pick(int(line.size()) + 1);
        const int kind = pick(3);
        if (kind == 0 || line.isEmpty())
            line.insert(position, c);
        else if (kind == 1)
            line.remove(std::min(position, int(line.size()) - 1), 1);
        else
            line[std::min(position, int(line.size()) - 1)] = c;
        return at;
    }

    QString poolLine() {
        if (pick(100) < 1)
            return QString::fromUtf8(fences[pick(int(std::size(fences)))]);
        return QString::fromUtf8(others[pick(int(std::size(others)))]);
    }
    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

private:
    QStringList& lines_;
    std::mt19937 random_{38};
};

MarkdownDocument modelOf(const QStringList& lines) {
    return MarkdownDocument([&lines] { return int(lines.size()); }, [&lines](int i) { return lines.at(i); });
}

} // namespace

// After each of 5,000 random edits of a 3,000-line text, the model that was only told
// the first changed line answers every question as a model built fresh on the text.
TEST(MarkdownDocumentConsistency, IncrementalModelEqualsAFreshOneAfterEveryEdit) {
    QStringList lines;
    Edits edits(lines);
    while (lines.size() < 3000) {
        if (edits.pick(100) < 10)
            lines += blocks[edits.pick(int(std::size(blocks)))];
        else
            lines.append(edits.poolLine());
    }
    MarkdownDocument incremental = modelOf(lines);
    for (int i = 0; i < int(lines.size()); ++i)
        incremental.getBlockRange(i);

    int tables = 0;
    int blocks = 0;
    for (int edit = 0; edit < 5000; ++edit) {
        const int changed = edits.apply();
        incremental.invalidate(changed);
        const int count = int(lines.size());
        // Questions in scattered places first, so the caches hold partial knowledge.
        for (int k = 0; k < 3; ++k) {
            const int at = edits.pick(count);
            incremental.getTable(at);
            incremental.getBlockRange(at);
        }
        MarkdownDocument fresh = modelOf(lines);
        const bool backwards = edit % 2 == 1;
        for (int n = 0; n < count; ++n) {
            const int i = backwards ? count - 1 - n : n;
            const MarkdownLine line = incremental.getLine(i);
            ASSERT_EQ(line, fresh.getLine(i))
                << "edit " << edit << ", line " << i << ": " << lines[i].toStdString();
            const std::optional<MarkdownTable> table = incremental.getTable(i);
            ASSERT_EQ(table, fresh.getTable(i)) << "edit " << edit << ", line " << i;
            const std::pair<int, int> range = incremental.getBlockRange(i);
            ASSERT_EQ(range, fresh.getBlockRange(i)) << "edit " << edit << ", line " << i;
            tables += table ? 1 : 0;
            blocks += range.first != range.second ? 1 : 0;
        }
    }
    // The text kept every construct alive all along.
    EXPECT_GT(tables, 5000 * 30);
    EXPECT_GT(blocks, 5000 * 1000);
    std::printf("table lines %d, lines in blocks %d\n", tables, blocks);
}
