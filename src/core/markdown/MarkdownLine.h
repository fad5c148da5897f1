#pragma once

#include "core/markdown/MarkdownKinds.h"
#include "core/markdown/MarkdownSpan.h"

#include <QList>
#include <QString>

namespace qb {

// One classified line of a markdown document with its spans sorted by start (an
// enclosing span before the spans it encloses). Immutable; copies share the span list.
class MarkdownLine {
public:
    MarkdownLine() = default;
    MarkdownLine(MarkdownLineKind kind, int level, int quoteDepth, QString fenceInfo,
                 QList<MarkdownSpan> spans)
        : kind_(kind), level_(level), quoteDepth_(quoteDepth), fenceInfo_(std::move(fenceInfo)),
          spans_(std::move(spans)) {}

    MarkdownLineKind kind() const { return kind_; }
    // 1 to 6 for a heading, 1 or 2 for a setext heading and its underline; else 0.
    int level() const { return level_; }
    int quoteDepth() const { return quoteDepth_; }
    // The info word of the fence a code line belongs to; null elsewhere.
    const QString& fenceInfo() const { return fenceInfo_; }
    const QList<MarkdownSpan>& spans() const { return spans_; }

    bool isCode() const {
        return kind_ >= MarkdownLineKind::FenceOpen && kind_ <= MarkdownLineKind::FenceClose;
    }
    bool isFrontMatter() const {
        return kind_ >= MarkdownLineKind::FrontMatterOpen && kind_ <= MarkdownLineKind::FrontMatterClose;
    }
    bool isTable() const {
        return kind_ >= MarkdownLineKind::TableHeader && kind_ <= MarkdownLineKind::TableRow;
    }

    QString toString() const;
    bool operator==(const MarkdownLine&) const = default;

private:
    MarkdownLineKind kind_ = MarkdownLineKind::Blank;
    int level_ = 0;
    int quoteDepth_ = 0;
    QString fenceInfo_;
    QList<MarkdownSpan> spans_;
};

} // namespace qb
