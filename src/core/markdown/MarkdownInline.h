#pragma once

#include "core/markdown/MarkdownSpan.h"

#include <QList>
#include <QStringView>
#include <optional>
#include <vector>

namespace qb {

// Turns a range of one markdown line into inline spans: markup to dim or hide
// (delimiters, brackets, escapes, comments), styled runs, links, wiki links, images,
// tags, HTML and entities with their targets. The result is a flat list of possibly
// overlapping spans over the line's own indices, in the order found. Nothing continues
// onto the next line. One pass left to right; emphasis runs are matched afterwards,
// which costs the square of their number, so callers bound the line length.
class MarkdownInline {
public:
    // Appends the spans of the characters [first, end) of text. Characters outside the
    // range are looked at only as the neighbours of an emphasis run.
    static void parse(QStringView text, int first, int end, QList<MarkdownSpan>& spans);

    static bool isAsciiPunctuation(QChar c);

private:
    // One run of emphasis characters waiting for its partner; [start, end) is what is
    // left of it: a closer gives up characters from its left end, an opener from its right.
    struct Delimiter {
        int runLength = 0;
        int start = 0;
        int end = 0;
        QChar character;
        bool canOpen = false;
        bool canClose = false;
    };
    using Delimiters = std::vector<Delimiter>;

    struct Link {
        int labelEnd = 0; // the ']'
        int end = 0;      // after the ')'
        int destinationStart = 0;
        int destinationEnd = 0;
    };

    // Each recogniser returns the index after what it recognised, or i for nothing.
    static int step(QStringView text, int i, int first, int end, QList<MarkdownSpan>& spans,
                    Delimiters& delimiters);
    static int comment(QStringView text, int i, int end, QList<MarkdownSpan>& spans);
    static int codeSpan(QStringView text, int i, int end, QList<MarkdownSpan>& spans);
    // The index of the next run of exactly count backticks at or after from, or -1.
    static int matchBackticks(QStringView text, int from, int end, int count);
    static int angleBracket(QStringView text, int i, int end, QList<MarkdownSpan>& spans);
    static int htmlTag(QStringView text, int i, int close, QList<MarkdownSpan>& spans);
    static bool isSchemeUrl(QStringView content);
    static bool isEmail(QStringView content);
    static int image(QStringView text, int i, int end, QList<MarkdownSpan>& spans);
    static int bracket(QStringView text, int i, int end, QList<MarkdownSpan>& spans);
    // The index of the "]]" that closes the "[[" at p, or -1.
    static int wikiClose(QStringView text, int p, int end);
    static int wikiLink(QStringView text, int open, int close, QList<MarkdownSpan>& spans);
    static std::optional<Link> tryLink(QStringView text, int p, int end);
    // How deep brackets may nest inside a link label; real labels nest a level or two.
    static constexpr int kMaxLabelNesting = 32;
    static int labelEnd(QStringView text, int from, int end);
    static int skipWhite(QStringView text, int i, int end);
    static int tag(QStringView text, int i, int first, int end, QList<MarkdownSpan>& spans);
    static int entity(QStringView text, int i, int end, QList<MarkdownSpan>& spans);
    static int bareUrl(QStringView text, int i, int first, int end, QList<MarkdownSpan>& spans);
    static int addDelimiter(QStringView text, int i, int end, Delimiters& delimiters);
    static void processEmphasis(Delimiters& delimiters, QList<MarkdownSpan>& spans);
    static bool matches(const Delimiter& opener, const Delimiter& closer);
};

} // namespace qb
