/*
 * Compiles a gitignore line and matches paths against it without a regular-expression engine.
 * parse trims the line, splits it on "/" and normalises the segments so that free depth and a
 * trailing slash are both spelled with "**"; it then builds the list of elements and the readable
 * expression side by side. matchesComponents walks those elements over the path's components,
 * keeping the set of positions reached so far, and Glob compares one segment with one component.
 * Elements and expression have to describe the same rule, so a change to one needs the same change
 * in the other.
 */
#include "core/qbignore/GitignorePattern.h"

#include "core/Exception.h"

#include <vector>

namespace qb {

namespace {

struct CharRange {
    char16_t low;
    char16_t high;
};

struct GlobToken {
    enum class Kind { Literal, AnyChar, Star, Class };
    Kind kind = Kind::Literal;
    char16_t character = 0;
    bool negated = false;
    std::vector<CharRange> ranges;

    bool accepts(QChar c) const {
        switch (kind) {
        case Kind::Literal:
            return c.unicode() == character;
        case Kind::AnyChar:
            return true;
        // Glob::matches handles a star before it asks accepts, so a star never matches through
        // here.
        case Kind::Star:
            return false;
        case Kind::Class: {
            bool inside = false;
            for (const CharRange& range : ranges) {
                if (c.unicode() >= range.low && c.unicode() <= range.high) {
                    inside = true;
                    break;
                }
            }
            return inside != negated;
        }
        }
        return false;
    }
};

// One segment between slashes, matched against one whole path component (components
// hold no "/", so neither "*" nor a negated class can reach into a neighbour).
struct Glob {
    std::vector<GlobToken> tokens;

    // The iterative algorithm: on a mismatch only the most recent star takes one more
    // character, so the cost is at most text length times token count, never more.
    bool matches(QStringView text) const {
        const qsizetype n = text.size();
        const qsizetype count = qsizetype(tokens.size());
        qsizetype i = 0;
        qsizetype p = 0;
        qsizetype starToken = -1;
        qsizetype starText = 0;
        while (i < n) {
            if (p < count && tokens[p].kind == GlobToken::Kind::Star) {
                starToken = p++;
                starText = i;
            } else if (p < count && tokens[p].accepts(text[i])) {
                ++i;
                ++p;
            } else if (starToken >= 0) {
                // The last star takes one more character and the tokens after it start again.
                // "*ab" on "aab": the star first takes nothing, "a" matches and "b" fails on the
                // second "a"; the star then takes the first "a" and the rest matches.
                p = starToken + 1;
                i = ++starText;
            } else {
                return false;
            }
        }
        while (p < count && tokens[p].kind == GlobToken::Kind::Star)
            ++p;
        return p == count;
    }
};

// An element is either a "**" or a glob; plainStar marks a segment that was just "*", which ends
// differently when it comes last.
struct Element {
    bool doubleStar = false;
    bool plainStar = false;
    Glob glob;
};

// Rules whose answer needs no components: the path is not empty, or it has a slash.
enum class Shortcut { None, AnyNonEmpty, ContainsSlash };

const QString doubleStar = QStringLiteral("**");

[[noreturn]] void throwInvalid(const QString& original) {
    throw ArgumentException(QStringLiteral("original"),
                            QStringLiteral("Niepoprawny wzorzec gitignore: '") + original + QStringLiteral("'."));
}

[[noreturn]] void throwUnescaped(const QString& original) {
    throw ArgumentException(QStringLiteral("original"), QStringLiteral("Niepoprawny wzorzec gitignore: '") +
                                                            original +
                                                            QStringLiteral("' (ukośnik odwrotny bez znaku do ucieczki)."));
}

// The escaping of the regular-expression spelling: the metacharacters and white space.
void appendEscaped(QString& out, QChar c) {
    switch (c.unicode()) {
    case '\\': case '*': case '+': case '?': case '|': case '{': case '[': case '(': case ')':
    case '^': case '$': case '.': case '#': case ' ':
        out += QLatin1Char('\\');
        out += c;
        return;
    case '\t':
        out += QLatin1String("\\t");
        return;
    case '\n':
        out += QLatin1String("\\n");
        return;
    case '\r':
        out += QLatin1String("\\r");
        return;
    case '\f':
        out += QLatin1String("\\f");
        return;
    default:
        out += c;
    }
}

std::vector<CharRange> parseClass(QStringView content, const QString& original) {
    std::vector<CharRange> ranges;
    for (qsizetype i = 0; i < content.size();) {
        // A "-" makes a range only between two characters: "a-c-e" gives a to c, then "-" and "e"
        // alone, and in "a-" both stand for themselves.
        if (i + 2 < content.size() && content[i + 1] == QLatin1Char('-')) {
            const char16_t low = content[i].unicode();
            const char16_t high = content[i + 2].unicode();
            if (low > high)
                throw ArgumentException(QStringLiteral("pattern"),
                                        QStringLiteral("Range out of order in character class: '") + original +
                                            QStringLiteral("'."));
            ranges.push_back({low, high});
            i += 3;
        } else {
            ranges.push_back({content[i].unicode(), content[i].unicode()});
            ++i;
        }
    }
    return ranges;
}

// Writes one segment twice, as tokens for matching and as text added to expression; the two must
// stay in step. original serves only the error messages.
Glob translateSegmentGlob(const QString& segment, const QString& original, QString& expression) {
    Glob glob;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const QChar c = segment[i];
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= segment.size())
                throwUnescaped(original);
            ++i;
            appendEscaped(expression, segment[i]);
            glob.tokens.push_back({GlobToken::Kind::Literal, segment[i].unicode(), false, {}});
        } else if (c == QLatin1Char('*')) {
            expression += QLatin1String("[^/]*");
            if (glob.tokens.empty() || glob.tokens.back().kind != GlobToken::Kind::Star)
                glob.tokens.push_back({GlobToken::Kind::Star, 0, false, {}});
        } else if (c == QLatin1Char('?')) {
            expression += QLatin1String("[^/]");
            glob.tokens.push_back({GlobToken::Kind::AnyChar, 0, false, {}});
        } else if (c == QLatin1Char('[')) {
            qsizetype j = i + 1;
            bool negated = false;
            if (j < segment.size() && (segment[j] == QLatin1Char('!') || segment[j] == QLatin1Char('^'))) {
                negated = true;
                ++j;
            }
            const qsizetype contentStart = j;
            // A "]" straight after the opening is a member, not the end: in "[]a]" the search
            // starts at 2, finds 3, and the content is "]a".
            if (j < segment.size() && segment[j] == QLatin1Char(']'))
                ++j;
            const qsizetype close = segment.indexOf(QLatin1Char(']'), j);
            // Without a closing bracket the "[" stands for itself and the scan goes on at the next
            // character, so "[!a" is three literals.
            if (close < 0) {
                expression += QLatin1String("\\[");
                glob.tokens.push_back({GlobToken::Kind::Literal, u'[', false, {}});
                continue;
            }
            const QStringView content = QStringView(segment).mid(contentStart, close - contentStart);
            expression += QLatin1Char('[');
            if (negated)
                expression += QLatin1Char('^');
            expression += content.toString().replace(QLatin1String("\\"), QLatin1String("\\\\"));
            expression += QLatin1Char(']');
            glob.tokens.push_back({GlobToken::Kind::Class, 0, negated, parseClass(content, original)});
            i = close;
        } else {
            appendEscaped(expression, c);
            glob.tokens.push_back({GlobToken::Kind::Literal, c.unicode(), false, {}});
        }
    }
    return glob;
}

} // namespace

// When shortcut is set, elements stays empty, so matching must return before it looks at
// elements.front(). Copies of a pattern share one Compiled, which is const once parse is done.
struct GitignorePattern::Compiled {
    Shortcut shortcut = Shortcut::None;
    std::vector<Element> elements;
};

GitignorePattern GitignorePattern::parse(const QString& original) {
    GitignorePattern pattern;
    QString text = original;
    const bool escapedSpace = text.size() >= 2 && text.endsWith(QLatin1String("\\ "));
    if (!escapedSpace) {
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
    }
    // The pattern returns without compiled_, which is what isRule() tests. "\#" and "\!" at the
    // start pass this and the next test, and the backslash makes the character a literal later.
    if (text.isEmpty() || text.front() == QLatin1Char('#'))
        return pattern;
    if (text.front() == QLatin1Char('!')) {
        pattern.ignores_ = false;
        text.remove(0, 1);
    }
    QStringList segments = text.split(QLatin1Char('/'));
    pattern.directoryOnly_ = text.endsWith(QLatin1Char('/')) && text != QLatin1String("/");

    // A single name (with or without a trailing slash) matches at any depth; a slash
    // anywhere else anchors the pattern at the root.
    if (!segments.front().isEmpty() &&
        (segments.size() == 1 || (segments.size() == 2 && segments[1].isEmpty())) && segments.front() != doubleStar)
        segments.prepend(doubleStar);
    // An empty first segment comes from a leading slash: "/foo" becomes just foo, anchored. "!"
    // alone leaves one empty segment, and removing it leaves none, which is the error below.
    if (segments.front().isEmpty())
        segments.removeFirst();
    if (segments.isEmpty())
        throwInvalid(original);
    // A trailing slash turns into "**", so "foo/" is **, foo, ** and needs a slash after foo: it
    // matches "foo/" and "foo/x" but not "foo".
    if (segments.back().isEmpty())
        segments.back() = doubleStar;
    // Going backwards keeps the indexes still to visit valid after a removal.
    for (qsizetype i = segments.size() - 1; i > 0; --i) {
        if (segments[i] == doubleStar && segments[i - 1] == doubleStar)
            segments.removeAt(i);
    }

    auto compiled = std::make_shared<Compiled>();
    const QString star = QStringLiteral("*");
    if (segments == QStringList{doubleStar}) {
        compiled->shortcut = pattern.directoryOnly_ ? Shortcut::ContainsSlash : Shortcut::AnyNonEmpty;
    } else if (segments == QStringList{doubleStar, star}) {
        compiled->shortcut = Shortcut::AnyNonEmpty;
    } else if (segments == QStringList{doubleStar, star, doubleStar}) {
        compiled->shortcut = Shortcut::ContainsSlash;
    }
    if (compiled->shortcut != Shortcut::None) {
        pattern.expression_ = compiled->shortcut == Shortcut::AnyNonEmpty ? QStringLiteral(".") : QStringLiteral("/");
        pattern.compiled_ = std::move(compiled);
        return pattern;
    }

    QString expression;
    bool slashNeeded = false;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        const bool first = i == 0;
        const bool last = i == segments.size() - 1;
        Element element;
        if (segment == doubleStar) {
            element.doubleStar = true;
            if (first) {
                expression += QLatin1String("^(?:.+/)?");
            } else if (last) {
                expression += QLatin1Char('/');
            } else {
                expression += QLatin1String("(?:/.+)?");
                slashNeeded = true;
            }
        } else {
            if (first)
                expression += QLatin1Char('^');
            if (slashNeeded)
                expression += QLatin1Char('/');
            if (segment == star) {
                expression += QLatin1String("[^/]+");
                element.plainStar = true;
                // One character and then a star, because a segment of "*" does not match an empty
                // component.
                element.glob.tokens.push_back({GlobToken::Kind::AnyChar, 0, false, {}});
                element.glob.tokens.push_back({GlobToken::Kind::Star, 0, false, {}});
            } else {
                element.glob = translateSegmentGlob(segment, original, expression);
            }
            slashNeeded = true;
        }
        compiled->elements.push_back(std::move(element));
    }
    if (segments.back() == star)
        expression += QLatin1String("/?$");
    else if (segments.back() != doubleStar)
        expression += QLatin1String("(?:/|$)");
    pattern.expression_ = expression;
    pattern.compiled_ = std::move(compiled);
    return pattern;
}

// Keeps empty components: "a//b" gives a, empty, b, and an empty path gives one empty component.
// The views point into path, whose text has to outlive them.
QList<QStringView> GitignorePattern::splitComponents(QStringView path) {
    QList<QStringView> components;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == QLatin1Char('/')) {
            components.append(path.mid(start, i - start));
            start = i + 1;
        }
    }
    return components;
}

bool GitignorePattern::matches(QStringView relativePath) const {
    return matchesComponents(relativePath, splitComponents(relativePath));
}

// components has to be splitComponents(relativePath): the shortcuts look at the path and the walk
// at the components.
bool GitignorePattern::matchesComponents(QStringView relativePath, const QList<QStringView>& components) const {
    if (!compiled_)
        return false;
    switch (compiled_->shortcut) {
    case Shortcut::AnyNonEmpty:
        return !relativePath.isEmpty();
    case Shortcut::ContainsSlash:
        return relativePath.contains(QLatin1Char('/'));
    case Shortcut::None:
        break;
    }

    // reachable[p]: the elements so far can end just before component p (the next
    // element starts there). A skipped run of components must spell a non-empty text,
    // as ".+" does in the expression: one empty component alone cannot be skipped.
    const qsizetype m = components.size();
    const auto& elements = compiled_->elements;
    std::vector<char> reachable(size_t(m) + 1, 0);
    size_t index = 0;
    if (elements.front().doubleStar) {
        // A leading "**" may skip k components for k below m, so at least one is left for the next
        // element.
        for (qsizetype k = 0; k < m; ++k)
            reachable[k] = k != 1 || !components[0].isEmpty();
        index = 1;
    } else {
        reachable[0] = 1;
    }
    std::vector<char> next(size_t(m) + 1, 0);
    for (; index < elements.size(); ++index) {
        const Element& element = elements[index];
        const bool last = index + 1 == elements.size();
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        if (element.doubleStar && last) {
            // "/" and anything below: the previous segment must be followed by a slash.
            for (qsizetype p = 0; p < m; ++p) {
                if (reachable[p] && p > 0)
                    return true;
            }
            return false;
        }
        if (element.doubleStar) {
            bool reachedTwoBefore = false;
            for (qsizetype q = 0; q < m; ++q) {
                if (q >= 2 && reachable[q - 2])
                    reachedTwoBefore = true;
                const bool value = reachable[q] || reachedTwoBefore ||
                                   (q >= 1 && reachable[q - 1] && !components[q - 1].isEmpty());
                next[q] = value;
                any = any || value;
            }
        } else {
            for (qsizetype p = 0; p < m; ++p) {
                if (reachable[p] && element.glob.matches(components[p])) {
                    next[p + 1] = 1;
                    any = true;
                }
            }
        }
        // Stopping here is what lets the last line return true: some position has survived each
        // element.
        if (!any)
            return false;
        reachable.swap(next);
    }
    // The whole path must be used up, save for a trailing slash, which shows as one empty last
    // component.
    if (elements.back().plainStar)
        return reachable[m] || (m >= 2 && reachable[m - 1] && components[m - 1].isEmpty());
    // How much of the path is left does not matter: "build" on "build/x.o" stops at position 1 and
    // still takes what lies below.
    return true;
}

} // namespace qb
