/*
 * Sorts single markdown lines into block kinds and works out what a line means for the one below
 * it. classify tries the constructs in a fixed order and the first match wins; advance then folds
 * that result into the state to pass in with the following line. The other methods are scanners
 * over one line that hand indices to each other: blanks and quote markers are skipped first, then
 * a list marker, then heading hashes. Nothing is kept between calls, so a caller goes down the
 * text in order or restarts from a state it stored.
 */
#include "core/markdown/MarkdownBlocks.h"

#include <climits>

namespace qb {

namespace {

constexpr char16_t Backtick = u'`';
constexpr char16_t Tilde = u'~';

// Narrower than QChar::isSpace, which the blank-line test and trimmedCell use: only these two
// characters separate the parts of a marker.
bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}
// QChar::isDigit would also accept the digits of other scripts, which do not number a list item
// here.
bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
int length(QStringView text) {
    return int(text.size());
}

// The line without trailing white space, as the front-matter markers are compared.
QStringView trimmedEnd(QStringView text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    return text.first(end);
}

// True for an empty line as well, so classify reports it as Blank.
bool isWhiteSpaceOnly(QStringView text) {
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The first and after-last character that is not a space or tab; start == end for a
// line of spaces.
std::pair<int, int> cellBounds(QStringView text) {
    const int start = MarkdownBlocks::skipSpaces(text, 0);
    int end = length(text);
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return {start, end};
}

// Narrows [start, end) to the text of the cell. A cell of white space comes back with start ==
// end, which delimiterCells takes as "not a delimiter row".
std::pair<int, int> trimmedCell(QStringView text, int start, int end) {
    while (start < end && text[start].isSpace())
        ++start;
    while (end > start && text[end - 1].isSpace())
        --end;
    return {start, end};
}

} // namespace

// The order of the tests is the precedence of the constructs. Open blocks come first because they
// reinterpret whatever the line holds; the tests that follow them rely on the earlier ones having
// failed.
MarkdownClassification MarkdownBlocks::classify(const MarkdownBlockState& state, int lineIndex,
                                                QStringView text) {
    MarkdownClassification result;
    if (state.inFence()) {
        // Inside a fence nothing but the closing run counts: blank lines, headings,
        // pipes and front-matter markers are all code.
        const int afterQuotes = skipQuoteMarkers(text, 0, state.fenceQuote, result.quoteDepth);
        // At most fenceQuote markers were skipped, so further '>' characters belong to the code:
        // with fenceQuote 1, "> > x" has depth 1 and its code starts at index 2.
        result.kind = isFenceClose(text, afterQuotes, state.fenceChar, state.fenceLength)
                          ? MarkdownLineKind::FenceClose
                          : MarkdownLineKind::Code;
        return result;
    }
    // Only trailing white space is ignored here. An indented "---" does not close the front
    // matter.
    if (state.frontMatter) {
        const QStringView trimmed = trimmedEnd(text);
        result.kind = trimmed == u"---" || trimmed == u"..." ? MarkdownLineKind::FrontMatterClose
                                                             : MarkdownLineKind::FrontMatter;
        return result;
    }
    if (lineIndex == 0 && trimmedEnd(text) == u"---") {
        result.kind = MarkdownLineKind::FrontMatterOpen;
        return result;
    }
    if (isWhiteSpaceOnly(text)) {
        result.kind = MarkdownLineKind::Blank;
        return result;
    }
    // While a table is open, a pipe outranks other syntax: "# a | b" is a row of two cells. A line
    // without cells falls through to the tests below, and the kind they give it ends the table in
    // advance.
    if (state.inTable()) {
        const int cells = countCells(text);
        if (cells > 0) {
            result.kind = MarkdownLineKind::TableRow;
            result.cells = cells;
            return result;
        }
    }
    // The counts must agree: "a | b" above "--- | ---" gives 2 and 2. The check for a positive
    // count matters because delimiterCells returns 0 for a line that is no delimiter row, which
    // would otherwise equal a missing header's 0.
    if (state.headerCells > 0 && delimiterCells(text) == state.headerCells) {
        result.kind = MarkdownLineKind::TableDelimiter;
        result.cells = state.headerCells;
        return result;
    }
    int depth = 0;
    const int a = skipQuoteMarkers(text, skipSpaces(text, 0), INT_MAX, depth);
    // Tested before the thematic break, since "---" fits both: below a plain paragraph line it is
    // an underline, elsewhere a break.
    if (depth == 0 && state.paragraph) {
        const int level = setextLevel(text);
        if (level > 0) {
            result.kind = MarkdownLineKind::SetextUnderline;
            result.level = level;
            return result;
        }
    }
    result.quoteDepth = depth;
    // Tested before the list marker, or "- - -" would be read as a bullet followed by text.
    if (isThematicBreak(text, a)) {
        result.kind = MarkdownLineKind::ThematicBreak;
        return result;
    }
    if (fenceOpen(text, a, result.fenceChar, result.fenceLength, result.fenceInfo)) {
        result.kind = MarkdownLineKind::FenceOpen;
        return result;
    }
    int markerEnd = 0;
    int taskStart = -1;
    bool taskDone = false;
    // b equals a exactly when there is no list marker, because a marker moves the index by at
    // least one. Looking for hashes at b lets a list item hold a heading, as in "- # Title".
    const int b = listMarker(text, a, markerEnd, taskStart, taskDone);
    int afterHashes = 0;
    const int level = atxLevel(text, b, afterHashes);
    if (level > 0) {
        result.kind = MarkdownLineKind::Heading;
        result.level = level;
        return result;
    }
    result.kind = MarkdownLineKind::Paragraph;
    // Quoted lines and list items report no cells and no paragraph, so the line after them cannot
    // turn them into a table header or a setext heading.
    result.paragraph = depth == 0 && b == a;
    result.cells = result.paragraph ? countCells(text) : 0;
    return result;
}

// Starts from a copy, so a case lists only the fields its kind changes. headerCells and paragraph
// describe the previous line alone, which is why each case sets them again.
MarkdownBlockState MarkdownBlocks::advance(const MarkdownBlockState& state, int lineIndex,
                                           const MarkdownClassification& c) {
    MarkdownBlockState next = state;
    switch (c.kind) {
    case MarkdownLineKind::Paragraph:
        next.tableStart = -1;
        next.tableColumns = 0;
        next.headerCells = c.cells;
        next.paragraph = c.paragraph;
        break;
    case MarkdownLineKind::FenceOpen:
        next.fenceChar = c.fenceChar;
        next.fenceLength = c.fenceLength;
        next.fenceInfo = c.fenceInfo;
        next.fenceQuote = c.quoteDepth;
        next.fenceStart = lineIndex;
        next.tableStart = -1;
        next.tableColumns = 0;
        next.headerCells = 0;
        next.paragraph = false;
        break;
    // Lines within an open block: the fence, front matter and table fields stay as copied, which
    // keeps the block open.
    case MarkdownLineKind::Code:
    case MarkdownLineKind::FrontMatter:
    case MarkdownLineKind::TableRow:
        next.headerCells = 0;
        next.paragraph = false;
        break;
    case MarkdownLineKind::FenceClose:
        next.fenceChar = QChar();
        next.fenceLength = 0;
        next.fenceQuote = 0;
        next.fenceStart = -1;
        next.fenceInfo = QString();
        next.headerCells = 0;
        next.paragraph = false;
        break;
    case MarkdownLineKind::FrontMatterOpen:
        next.frontMatter = true;
        next.headerCells = 0;
        next.paragraph = false;
        break;
    case MarkdownLineKind::FrontMatterClose:
        next.frontMatter = false;
        next.headerCells = 0;
        next.paragraph = false;
        break;
    // The header is the line above the delimiter row, so tableStart points one line back.
    case MarkdownLineKind::TableDelimiter:
        next.tableStart = lineIndex - 1;
        next.tableColumns = c.cells;
        next.headerCells = 0;
        next.paragraph = false;
        break;
    // These kinds end an open table. classify itself reports a header line as Paragraph, since
    // only the line after it can make it a header.
    case MarkdownLineKind::Blank:
    case MarkdownLineKind::Heading:
    case MarkdownLineKind::SetextUnderline:
    case MarkdownLineKind::ThematicBreak:
    case MarkdownLineKind::TableHeader:
        next.tableStart = -1;
        next.tableColumns = 0;
        next.headerCells = 0;
        next.paragraph = false;
        break;
    }
    return next;
}

// Returns the text length when only blanks are left, so comparing the result with the length tests
// for "nothing more on this line".
int MarkdownBlocks::skipSpaces(QStringView text, int i) {
    const int n = length(text);
    while (i < n && isSpaceOrTab(text[i]))
        ++i;
    return i;
}

// p moves only past a complete marker, so blanks looked at in vain are not consumed. For ">  > a"
// the first marker ends at 2, the second at 5, and the result is 5 with depth 2.
int MarkdownBlocks::skipQuoteMarkers(QStringView text, int i, int max, int& depth) {
    depth = 0;
    const int n = length(text);
    int p = i;
    while (depth < max) {
        int j = skipSpaces(text, p);
        if (j >= n || text[j] != u'>')
            break;
        ++depth;
        ++j;
        if (j < n && isSpaceOrTab(text[j]))
            ++j;
        p = j;
    }
    return p;
}

// Takes up to three leading blanks, then one unbroken run of a single character; one character is
// enough. "== =" fails because something follows the run.
int MarkdownBlocks::setextLevel(QStringView text) {
    const int n = length(text);
    const int j = skipSpaces(text, 0);
    if (j >= 4 || j >= n)
        return 0;
    const QChar c = text[j];
    if (c != u'=' && c != u'-')
        return 0;
    int k = j;
    while (k < n && text[k] == c)
        ++k;
    if (skipSpaces(text, k) != n)
        return 0;
    return c == u'=' ? 1 : 2;
}

// Expects i on the first marker character. Blanks may stand between the characters, but a
// different character rules the line out: "* * *" counts 3, "**a" fails.
bool MarkdownBlocks::isThematicBreak(QStringView text, int i) {
    const int n = length(text);
    if (i >= n)
        return false;
    const QChar c = text[i];
    if (c != u'*' && c != u'-' && c != u'_')
        return false;
    int count = 0;
    for (int k = i; k < n; ++k) {
        if (text[k] == c)
            ++count;
        else if (!isSpaceOrTab(text[k]))
            return false;
    }
    return count >= 3;
}

// The outputs are reset first, so a failed call leaves the caller with a null character, length 0
// and null info.
bool MarkdownBlocks::fenceOpen(QStringView text, int i, QChar& fenceChar, int& fenceLength, QString& info) {
    fenceChar = QChar();
    fenceLength = 0;
    info = QString();
    const int n = length(text);
    if (i >= n || (text[i] != Backtick && text[i] != Tilde))
        return false;
    const QChar c = text[i];
    int k = i;
    while (k < n && text[k] == c)
        ++k;
    if (k - i < 3)
        return false;
    const QStringView rest = text.sliced(k).trimmed();
    // A later backtick makes the line inline code, as in "```a```". Tilde fences have no such
    // limit.
    if (c == Backtick && rest.contains(Backtick))
        return false;
    qsizetype wordEnd = 0;
    while (wordEnd < rest.size() && !isSpaceOrTab(rest[wordEnd]))
        ++wordEnd;
    // Strips attribute syntax from the first word: "{.cpp}" becomes "cpp". If nothing is left,
    // info stays null, which is how MarkdownDocument tells that there is no word to store.
    QStringView word = rest.first(wordEnd);
    auto trimmable = [](QChar ch) { return ch == u'{' || ch == u'}' || ch == u'.'; };
    while (!word.isEmpty() && trimmable(word.front()))
        word = word.sliced(1);
    while (!word.isEmpty() && trimmable(word.back()))
        word.chop(1);
    fenceChar = c;
    fenceLength = k - i;
    if (!word.isEmpty())
        info = word.toString();
    return true;
}

// The closing run may be longer than the opening one but not shorter, and only blanks may follow:
// a fence of 3 is closed by "````" but not by "``` x".
bool MarkdownBlocks::isFenceClose(QStringView text, int i, QChar fenceChar, int fenceLength) {
    const int n = length(text);
    if (fenceChar.isNull())
        return false;
    const int j = skipSpaces(text, i);
    int k = j;
    while (k < n && text[k] == fenceChar)
        ++k;
    // A run of none never closes, even for a nonsensical zero fence length.
    if (k == j || k - j < fenceLength)
        return false;
    return skipSpaces(text, k) == n;
}

int MarkdownBlocks::listMarker(QStringView text, int i, int& markerEnd, int& taskStart, bool& taskDone) {
    markerEnd = i;
    taskStart = -1;
    taskDone = false;
    const int n = length(text);
    if (i < 0 || i >= n)
        return i;
    const QChar c = text[i];
    int end = 0;
    if (c == u'*' || c == u'+' || c == u'-') {
        end = i + 1;
    } else if (isAsciiDigit(c)) {
        int k = i;
        while (k < n && isAsciiDigit(text[k]))
            ++k;
        // At most nine digits, then '.' or ')'. For "12. text" end is 3 and the content starts at
        // 4.
        if (k - i > 9 || k >= n || (text[k] != u'.' && text[k] != u')'))
            return i;
        end = k + 1;
    } else {
        return i;
    }
    // A marker needs a blank or the end of the line behind it, so "-x" and "**bold**" stay text.
    if (end < n && !isSpaceOrTab(text[end]))
        return i;
    markerEnd = end;
    const int content = skipSpaces(text, end);
    // The box must be followed by a blank or the line end, which keeps a link such as "[x](y)"
    // from being a task. For "- [x] done" taskStart is 2 and the content index 6.
    if (content + 2 < n && text[content] == u'[' &&
        (text[content + 1] == u' ' || text[content + 1] == u'x' || text[content + 1] == u'X') &&
        text[content + 2] == u']' && (content + 3 == n || isSpaceOrTab(text[content + 3]))) {
        taskStart = content;
        taskDone = text[content + 1] != u' ';
        return skipSpaces(text, content + 3);
    }
    return content;
}

int MarkdownBlocks::atxLevel(QStringView text, int i, int& afterHashes) {
    afterHashes = i;
    const int n = length(text);
    if (i < 0)
        return 0;
    int k = i;
    while (k < n && text[k] == u'#')
        ++k;
    const int run = k - i;
    // "#tag" and a run of seven are text; "##" alone is a heading without text.
    if (run < 1 || run > 6 || (k < n && !isSpaceOrTab(text[k])))
        return 0;
    afterHashes = k;
    return run;
}

int MarkdownBlocks::countCells(QStringView text) {
    const auto [start, end] = cellBounds(text);
    if (start >= end)
        return 0;
    int pipes = 0;
    int lastPipe = -1;
    // A backslash takes the next character with it, so "\|" separates nothing. The step of 2 can
    // pass end, hence the test with < and not !=.
    for (int k = start; k < end;) {
        if (text[k] == u'\\') {
            k += 2;
        } else {
            if (text[k] == u'|') {
                ++pipes;
                lastPipe = k;
            }
            ++k;
        }
    }
    if (pipes == 0 || end - start == 1)
        return 0;
    // Outer pipes enclose cells and do not separate them: "| a | b |" has 3 pipes, so 3 + 1 - 1 -
    // 1 = 2. lastPipe is compared, not the last character, because that one may be an escaped
    // pipe.
    const int leading = text[start] == u'|' ? 1 : 0;
    const int trailing = lastPipe == end - 1 ? 1 : 0;
    return pipes + 1 - leading - trailing;
}

// Must follow the same escape and outer-pipe rules as countCells, so that both agree on the number
// of cells. "| a | b |" gives (1, 4) and (5, 8); a line without pipes gives a single cell.
QList<std::pair<int, int>> MarkdownBlocks::splitCells(QStringView text) {
    QList<std::pair<int, int>> cells;
    const auto [start, end] = cellBounds(text);
    int k = start;
    if (k < end && text[k] == u'|')
        ++k;
    int cellStart = k;
    int lastPipe = -1;
    while (k < end) {
        if (text[k] == u'\\') {
            k += 2;
        } else if (text[k] == u'|') {
            cells.append({cellStart, k});
            lastPipe = k;
            ++k;
            cellStart = k;
        } else {
            ++k;
        }
    }
    const bool endedWithPipe = lastPipe >= 0 && lastPipe == end - 1;
    if (!endedWithPipe || cells.isEmpty())
        cells.append({std::min(cellStart, end), end});
    return cells;
}

// Each cell must be dashes with an optional colon at either end: "| :-- | :-: | --: |" returns 3
// with Left, Center and Right. Alignments are appended while scanning, so the list may have grown
// even when 0 is returned.
int MarkdownBlocks::delimiterCells(QStringView text, QList<MarkdownAlignment>* alignments) {
    // Without a pipe the line is not a delimiter row, which leaves "---" to the underline and
    // thematic break tests.
    if (countCells(text) == 0)
        return 0;
    const QList<std::pair<int, int>> cells = splitCells(text);
    for (const auto& [cellStart, cellEnd] : cells) {
        const auto [s, e] = trimmedCell(text, cellStart, cellEnd);
        if (s >= e)
            return 0;
        int j = s;
        const bool left = text[j] == u':';
        if (left)
            ++j;
        const int dashes = j;
        while (j < e && text[j] == u'-')
            ++j;
        if (j == dashes)
            return 0;
        bool right = false;
        if (j < e && text[j] == u':' && e - s > 1) {
            right = true;
            ++j;
        }
        if (j != e)
            return 0;
        if (alignments) {
            alignments->append(left && right ? MarkdownAlignment::Center
                               : right       ? MarkdownAlignment::Right
                               : left        ? MarkdownAlignment::Left
                                             : MarkdownAlignment::None);
        }
    }
    return int(cells.size());
}

} // namespace qb
