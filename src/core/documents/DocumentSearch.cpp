#include "core/documents/DocumentSearch.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qb {

namespace {

inline uchar asciiUpper(uchar c) {
    return c >= 'a' && c <= 'z' ? uchar(c - 32) : c;
}

bool equalsAt(const uchar* text, const uchar* pattern, qsizetype length, bool ignoreCase) {
    if (!ignoreCase)
        return std::memcmp(text, pattern, size_t(length)) == 0;
    for (qsizetype i = 0; i < length; ++i)
        if (asciiUpper(text[i]) != pattern[i])
            return false;
    return true;
}

// For ignoring case: the byte ORed into the text before comparing with the needle byte.
inline uchar foldBit(uchar upper, bool ignoreCase) {
    return ignoreCase && upper >= 'A' && upper <= 'Z' ? 0x20 : 0;
}
inline uchar foldedNeedle(uchar upper, bool ignoreCase) {
    return uchar(upper | foldBit(upper, ignoreCase));
}

// How common a byte is in ordinary text and source code, higher for more common.
// Candidates are sought at the pattern's two least common bytes: a first and last byte
// that are common letters let through a candidate every few dozen positions.
struct Commonness {
    uchar rank[256] = {};
    Commonness() {
        for (int c = 0; c < 256; ++c)
            rank[c] = c < 0x80 ? 20 : 1;
        for (const char c : QByteArrayView("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"))
            rank[uchar(c)] = 30;
        for (const char c : QByteArrayView(".,;()=_-\"'/:{}*<>"))
            rank[uchar(c)] = 60;
        for (int c = '0'; c <= '9'; ++c)
            rank[c] = 50;
        const char* letters = "etaoinsrhldcumfpgwybvkxjqz";
        for (int i = 0; letters[i]; ++i) {
            rank[uchar(letters[i])] = uchar(250 - i * 6);
            rank[uchar(letters[i] - 32)] = uchar((250 - i * 6) / 3);
        }
        rank[uchar(' ')] = 255;
        rank[uchar('\n')] = 120;
        rank[uchar('\t')] = 100;
        rank[0] = 40;
    }
};

// The two positions of the pattern whose bytes are least common (the same one twice
// for a pattern of one byte). Ignoring case, a letter counts as common as its
// lower-case form, since both forms are sought.
std::pair<qsizetype, qsizetype> rarePositions(const uchar* p, qsizetype m, bool ignoreCase) {
    static const Commonness table;
    const auto rank = [&](qsizetype i) {
        const uchar c = p[i];
        return table.rank[ignoreCase && c >= 'A' && c <= 'Z' ? c + 32 : c];
    };
    qsizetype first = 0;
    for (qsizetype i = 1; i < m; ++i)
        if (rank(i) < rank(first))
            first = i;
    qsizetype second = first == 0 ? m - 1 : 0;
    for (qsizetype i = 0; i < m; ++i)
        if (i != first && rank(i) < rank(second))
            second = i;
    return {first, second};
}

#if defined(__x86_64__)
// Candidates are positions whose bytes at the pattern's two rarest places match (both
// case forms of a letter when ignoring case); 32 positions are tested at once and only
// candidates are compared in full.
__attribute__((target("avx2"))) qsizetype findAvx2(const uchar* h, qsizetype n, const uchar* p, qsizetype m,
                                                   qsizetype from, bool ignoreCase, qsizetype* next) {
    const auto [a, b] = rarePositions(p, m, ignoreCase);
    const __m256i aBit = _mm256_set1_epi8(char(foldBit(p[a], ignoreCase)));
    const __m256i bBit = _mm256_set1_epi8(char(foldBit(p[b], ignoreCase)));
    const __m256i aByte = _mm256_set1_epi8(char(foldedNeedle(p[a], ignoreCase)));
    const __m256i bByte = _mm256_set1_epi8(char(foldedNeedle(p[b], ignoreCase)));
    qsizetype i = from;
    for (; i + m - 1 + 32 <= n; i += 32) {
        const __m256i x =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + a)), aBit);
        const __m256i y =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + b)), bBit);
        quint32 mask = quint32(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, aByte), _mm256_cmpeq_epi8(y, bByte))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (equalsAt(h + i + bit, p, m, ignoreCase))
                return i + bit;
            mask &= mask - 1;
        }
    }
    *next = i;
    return -1;
}

qsizetype findSse2(const uchar* h, qsizetype n, const uchar* p, qsizetype m, qsizetype from, bool ignoreCase,
                   qsizetype* next) {
    const auto [a, b] = rarePositions(p, m, ignoreCase);
    const __m128i aBit = _mm_set1_epi8(char(foldBit(p[a], ignoreCase)));
    const __m128i bBit = _mm_set1_epi8(char(foldBit(p[b], ignoreCase)));
    const __m128i aByte = _mm_set1_epi8(char(foldedNeedle(p[a], ignoreCase)));
    const __m128i bByte = _mm_set1_epi8(char(foldedNeedle(p[b], ignoreCase)));
    qsizetype i = from;
    for (; i + m - 1 + 16 <= n; i += 16) {
        const __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + a)), aBit);
        const __m128i y = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + b)), bBit);
        quint32 mask =
            quint32(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, aByte), _mm_cmpeq_epi8(y, bByte))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (equalsAt(h + i + bit, p, m, ignoreCase))
                return i + bit;
            mask &= mask - 1;
        }
    }
    *next = i;
    return -1;
}

bool hasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

bool allAscii(const char* data, qsizetype n) {
    quint64 bits = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        bits |= word;
    }
    for (; i < n; ++i)
        bits |= uchar(data[i]);
    return (bits & 0x8080808080808080ULL) == 0;
}

// The simple upper-case form of every character, by code point; a surrogate pair stays
// a pair and keeps its length.
void foldToUpper(char16_t* units, qsizetype count) {
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            units[i] = asciiUpper(uchar(unit));
            continue;
        }
        if (QChar::isHighSurrogate(unit) && i + 1 < count && QChar::isLowSurrogate(units[i + 1])) {
            const char32_t upper = QChar::toUpper(QChar::surrogateToUcs4(unit, units[i + 1]));
            if (QChar::requiresSurrogates(upper)) {
                units[i] = QChar::highSurrogate(upper);
                units[i + 1] = QChar::lowSurrogate(upper);
            }
            ++i;
            continue;
        }
        const char32_t upper = QChar::toUpper(char32_t(unit));
        if (!QChar::requiresSurrogates(upper))
            units[i] = char16_t(upper);
    }
}

// The ASCII characters that some other character turns into when folded (the dotless
// i to "I", the long s to "S"): a query holding none of them can match ASCII text only,
// so its matches are found among the bytes even where other characters lie around them.
const std::array<bool, 128>& asciiReachedFromBeyond() {
    static const std::array<bool, 128> reached = [] {
        std::array<bool, 128> result{};
        for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const char32_t upper = QChar::toUpper(c);
            if (upper < 0x80)
                result[upper] = true;
        }
        return result;
    }();
    return reached;
}

} // namespace

qsizetype DocumentSearch::indexOf(QByteArrayView haystack, QByteArrayView pattern, qsizetype from,
                                  bool asciiIgnoreCase) {
    const auto* h = reinterpret_cast<const uchar*>(haystack.data());
    const auto* p = reinterpret_cast<const uchar*>(pattern.data());
    const qsizetype n = haystack.size();
    const qsizetype m = pattern.size();
    if (m == 0 || from < 0 || from + m > n)
        return m == 0 && from <= n ? from : -1;
    if (m == 1 && !asciiIgnoreCase) {
        const void* found = std::memchr(h + from, p[0], size_t(n - from));
        return found ? static_cast<const uchar*>(found) - h : -1;
    }
    qsizetype i = from;
#if defined(__x86_64__)
    const qsizetype found = hasAvx2() ? findAvx2(h, n, p, m, from, asciiIgnoreCase, &i)
                                      : findSse2(h, n, p, m, from, asciiIgnoreCase, &i);
    if (found >= 0)
        return found;
#endif
    for (; i + m <= n; ++i)
        if (equalsAt(h + i, p, m, asciiIgnoreCase))
            return i;
    return -1;
}

namespace {

// Reads of 128 KiB stay in the processor's cache between the copy from the source and
// the search (1 MiB reads ran at a third of grep's speed); the reports still come per
// 1 MiB step of the document.
constexpr qint64 ReadSize = 128 << 10;

// Collects matches and reports them per 1 MiB step: step k covers the matches that start
// before start + k MiB, with the fraction of the document up to there.
class StepReports {
public:
    StepReports(const std::function<void(const SearchProgress&)>& progress, qint64 start, qint64 length)
        : progress_(progress), start_(start), length_(length), next_(start + DocumentSearch::StepSize) {}

    void add(const SearchMatch& match) {
        if (progress_)
            pending_.append(match);
    }
    // Everything before scanned has been searched: reports the steps that ends.
    void scannedTo(qint64 scanned) {
        if (!progress_)
            return;
        while (next_ < length_ && next_ <= scanned) {
            report(next_);
            next_ += DocumentSearch::StepSize;
        }
        if (scanned >= length_)
            report(length_);
    }
    // The maximum was reached: the step it was reached in still reports.
    void stopped() {
        if (progress_)
            report(std::min(next_, length_));
    }

private:
    void report(qint64 boundary) {
        if (reported_)
            return;
        QList<SearchMatch> step;
        qsizetype taken = 0;
        while (taken < pending_.size() && pending_[taken].offset < boundary)
            ++taken;
        step = pending_.first(taken);
        pending_.remove(0, taken);
        const double fraction =
            length_ == 0
                ? 1.0
                : std::min(1.0, double(boundary - start_) / double(std::max<qint64>(length_ - start_, 1)));
        progress_(SearchProgress{fraction, step});
        reported_ = boundary >= length_;
    }

    const std::function<void(const SearchProgress&)>& progress_;
    const qint64 start_;
    const qint64 length_;
    qint64 next_;
    QList<SearchMatch> pending_;
    bool reported_ = false;
};

} // namespace

qint32 DocumentSearch::findBytes(const DocumentSnapshot& snapshot, QByteArrayView pattern,
                                 qint32 maximumMatches,
                                 const std::function<void(const SearchProgress&)>& progress,
                                 const CancellationToken& token) {
    const qint64 length = snapshot.length();
    const qint64 p = pattern.size();
    if (p == 0 || length == 0)
        return 0;
    std::vector<char> buffer(static_cast<size_t>(p + ReadSize));
    StepReports reports(progress, 0, length);
    qint64 at = 0, allowed = 0;
    qint32 count = 0;
    while (at < length && count < maximumMatches) {
        token.throwIfCancelled();
        const qint64 wanted = std::min<qint64>(length - at, p + ReadSize);
        const qint32 got = std::max<qint32>(
            0, snapshot.copy(at, std::span<char>(buffer.data(), size_t(wanted)), SnapshotReadMode::Direct));
        const QByteArrayView bytes(buffer.data(), got);
        const qint64 limit = std::min(at + ReadSize, length);
        for (qsizetype k = 0; count < maximumMatches;) {
            const qsizetype found = indexOf(bytes, pattern, k);
            if (found < 0 || at + found >= limit)
                break;
            if (at + found >= allowed) {
                reports.add(SearchMatch{at + found, p});
                allowed = at + found + p;
                ++count;
                k = found + p;
            } else {
                // It overlaps the match the previous read reported: look again from that
                // match's end, so a match right after it is not lost.
                k = std::max<qsizetype>(found + 1, allowed - at);
            }
        }
        if (count < maximumMatches)
            reports.scannedTo(limit);
        at = limit;
    }
    if (count >= maximumMatches)
        reports.stopped();
    return count;
}

qint32 DocumentSearch::findText(const DocumentSnapshot& snapshot, const TextCodec& codec,
                                const QString& query, qint32 maximumMatches,
                                const std::function<void(const SearchProgress&)>& progress,
                                const CancellationToken& token) {
    const qint64 length = snapshot.length();
    const qsizetype q = query.size();
    if (q == 0 || length == 0)
        return 0;
    std::vector<char16_t> folded(query.utf16(), query.utf16() + q);
    foldToUpper(folded.data(), q);
    const bool queryAscii = std::all_of(folded.begin(), folded.end(), [](char16_t c) { return c < 0x80; });
    QByteArray asciiQuery;
    if (queryAscii) {
        asciiQuery.resize(q);
        for (qsizetype i = 0; i < q; ++i)
            asciiQuery[i] = char(folded[size_t(i)]);
    }
    const bool byteCodec =
        codec.codecKind() == TextCodecKind::SingleByte || codec.codecKind() == TextCodecKind::Utf8;
    // In UTF-8 and the single-byte code pages an ASCII byte is always the character it
    // stands for, never part of another; so an ASCII query that no other character
    // folds into is sought among the bytes of every step, whatever else they hold.
    const bool bytesSuffice =
        byteCodec && queryAscii &&
        std::none_of(folded.begin(), folded.end(), [](char16_t c) { return asciiReachedFromBeyond()[c]; });
    const qint64 maxEncoded = qint64(q) * (codec.codecKind() == TextCodecKind::SingleByte ? 1 : 4);
    const qint64 readSize = maxEncoded + ReadSize + 16;
    // Buffers allocated once per search.
    std::vector<char> bytes(static_cast<size_t>(readSize));
    std::vector<char16_t> characters(size_t(readSize + 1));
    std::vector<qint32> offsets(size_t(readSize + 2));
    const std::boyer_moore_horspool_searcher searcher(folded.begin(), folded.end());

    const qint64 textStart = std::min<qint64>(codec.preambleLength(), length);
    StepReports reports(progress, textStart, length);
    qint64 at = textStart, allowed = textStart;
    qint32 count = 0;
    while (at < length && count < maximumMatches) {
        token.throwIfCancelled();
        const qint64 wanted = std::min(length - at, readSize);
        const qint32 n = std::max<qint32>(
            0, snapshot.copy(at, std::span<char>(bytes.data(), size_t(wanted)), SnapshotReadMode::Direct));
        const bool more = at + n < length;
        const QByteArrayView read(bytes.data(), n);
        // Only whole characters are decoded; what follows the last start at or below
        // n - 4 is read again by the next step.
        qsizetype end = n;
        if (more) {
            end = 0;
            for (qsizetype position = n - 4; position >= 1; --position) {
                if (codec.isBoundary(read, position, at)) {
                    end = position;
                    break;
                }
            }
        }
        const qint64 limit = more ? at + ReadSize : length;
        if (bytesSuffice || (byteCodec && allAscii(bytes.data(), end))) {
            // Plain ASCII: character i is byte i.
            const QByteArrayView range(bytes.data(), end);
            if (queryAscii) {
                for (qsizetype v = 0; v <= end - q && count < maximumMatches;) {
                    const qsizetype found = indexOf(range, asciiQuery, v, true);
                    if (found < 0 || at + found >= limit)
                        break;
                    if (at + found < allowed) {
                        // It overlaps the previous read's last match: look again from its end.
                        v = std::max<qsizetype>(found + 1, allowed - at);
                        continue;
                    }
                    v = found + q;
                    reports.add(SearchMatch{at + found, q});
                    allowed = at + found + q;
                    ++count;
                }
            }
        } else {
            const qsizetype characterCount =
                codec.decode(QByteArrayView(bytes.data(), end), characters.data(), offsets.data());
            foldToUpper(characters.data(), characterCount);
            const char16_t* first = characters.data();
            const char16_t* last = first + characterCount;
            for (qsizetype v = 0; v <= characterCount - q && count < maximumMatches;) {
                const char16_t* hit = std::search(first + v, last, searcher);
                if (hit == last)
                    break;
                const qsizetype i = hit - first;
                const qint64 found = at + offsets[size_t(i)];
                if (found >= limit)
                    break;
                if (found < allowed) {
                    // It overlaps the previous read's last match: look again from its end.
                    for (v = i + 1; v < characterCount && at + offsets[size_t(v)] < allowed;)
                        ++v;
                    continue;
                }
                v = i + q;
                const qint64 matchEnd = at + offsets[size_t(v)];
                reports.add(SearchMatch{found, matchEnd - found});
                allowed = matchEnd;
                ++count;
            }
        }
        if (count < maximumMatches)
            reports.scannedTo(limit);
        if (!more)
            break;
        // The next read begins at the first character start at or after the limit, sought
        // among the 4 bytes before it and the 12 from it. A whole read already holds them
        // (it reaches 16 bytes past the limit or to the end); only a short one, from a
        // file shortened meanwhile, reads them again.
        const qint64 from = std::max(textStart, limit - 4);
        char probe[16];
        QByteArrayView window;
        if (n == wanted) {
            const qint64 windowEnd = std::min<qint64>(limit + 12, at + n);
            window = QByteArrayView(bytes.data() + (from - at), windowEnd - from);
        } else {
            const qint32 got = std::max<qint32>(
                0, snapshot.copy(from, std::span<char>(probe, std::min<qint64>(16, length - from)),
                                 SnapshotReadMode::Direct));
            window = QByteArrayView(probe, got);
        }
        qint64 next = std::min(length, from + window.size());
        for (qint64 position = limit - from; position < window.size(); ++position) {
            if (codec.isBoundary(window, position, from)) {
                next = from + position;
                break;
            }
        }
        at = next;
    }
    if (count >= maximumMatches)
        reports.stopped();
    return count;
}

std::optional<QByteArray> DocumentSearch::parseHex(const QString& text) {
    QString digits;
    qsizetype start = 0;
    const auto isSeparator = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char(',') ||
               c == QLatin1Char(';') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSeparator(text[i]))
            continue;
        QStringView part = QStringView(text).mid(start, i - start);
        start = i + 1;
        if (part.isEmpty())
            continue;
        if (part.size() > 1 && (part.startsWith(QLatin1String("0x")) || part.startsWith(QLatin1String("0X"))))
            part = part.mid(2);
        if (part.isEmpty())
            return std::nullopt;
        for (const QChar c : part)
            if (!std::isxdigit(c.unicode() < 0x80 ? int(c.unicode()) : 0) || c.unicode() >= 0x80)
                return std::nullopt;
        digits += part;
    }
    if (digits.isEmpty() || digits.size() % 2 != 0)
        return std::nullopt;
    return QByteArray::fromHex(digits.toLatin1());
}

} // namespace qb
