#include "app/views/editor/LineStarts.h"

#include <algorithm>

namespace qb {

namespace {

// Appends the start of every line that begins inside [from, to) of `text`.
void scanStarts(const QString& text, qsizetype from, qsizetype to, QList<qsizetype>& out) {
    const QChar* data = text.constData();
    const qsizetype length = text.size();
    for (qsizetype i = from; i < to; ++i) {
        const char16_t c = data[i].unicode();
        if (c == u'\n') {
            out.append(i + 1);
        } else if (c == u'\r') {
            if (i + 1 < length && data[i + 1].unicode() == u'\n')
                ++i;
            out.append(i + 1);
        }
    }
}

} // namespace

LineStarts::LineStarts(const QString& text) {
    starts_.reserve(text.size() / 40 + 1);
    starts_.append(0);
    scanStarts(text, 0, text.size(), starts_);
}

int LineStarts::lineNumberAt(qsizetype offset) const {
    const auto it = std::upper_bound(starts_.cbegin(), starts_.cend(), offset);
    return int(std::max<qsizetype>(1, it - starts_.cbegin()));
}

TextLine LineStarts::line(const QString& text, int number) const {
    number = std::clamp(number, 1, lineCount());
    TextLine result;
    result.number = number;
    result.offset = starts_[number - 1];
    const qsizetype next = number < lineCount() ? starts_[number] : text.size();
    qsizetype end = next;
    if (number < lineCount()) {
        end = next - 1;
        if (text[end] == u'\n' && end > result.offset && text[end - 1] == u'\r')
            --end;
    }
    result.length = end - result.offset;
    result.delimiterLength = int(next - end);
    return result;
}

void LineStarts::shiftAfter(qsizetype offset, qsizetype delta) {
    if (delta == 0)
        return;
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    for (auto i = it; i != starts_.end(); ++i)
        *i += delta;
}

void LineStarts::update(const QString& text, qsizetype offset, qsizetype removedLength,
                        qsizetype insertedLength) {
    const qsizetype delta = insertedLength - removedLength;
    const qsizetype oldLength = text.size() - delta;
    // A CR just before the change may now pair with an inserted LF, and a CR LF pair may be
    // split or joined at the end of the removal: rescan from one line before to one after.
    int first = lineNumberAt(offset) - 1;
    if (first > 0 && starts_[first] == offset)
        --first;
    int last = lineNumberAt(std::min(offset + removedLength, oldLength)) - 1;
    if (last + 1 < lineCount())
        ++last;
    const qsizetype regionStart = starts_[first];
    const qsizetype regionEndOld = last + 1 < lineCount() ? starts_[last + 1] : oldLength;
    const qsizetype regionEndNew = regionEndOld + delta;

    QList<qsizetype> fresh;
    scanStarts(text, regionStart, regionEndNew, fresh);
    // A start found exactly at the region's end is the start of line last + 1, kept below.
    if (!fresh.isEmpty() && fresh.last() == regionEndNew && last + 1 < lineCount())
        fresh.removeLast();
    const qsizetype removeCount = last - first;
    const qsizetype tailFrom = first + 1 + removeCount;
    if (delta != 0) {
        for (qsizetype i = tailFrom; i < starts_.size(); ++i)
            starts_[i] += delta;
    }
    if (fresh.size() == removeCount) {
        std::copy(fresh.cbegin(), fresh.cend(), starts_.begin() + first + 1);
    } else {
        starts_.remove(first + 1, removeCount);
        starts_.insert(first + 1, fresh.size(), 0);
        std::copy(fresh.cbegin(), fresh.cend(), starts_.begin() + first + 1);
    }
}

} // namespace qb
