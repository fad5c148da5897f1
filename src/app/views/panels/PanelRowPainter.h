#pragma once

#include "app/views/panels/PanelRowState.h"

#include <QHash>
#include <QRectF>
#include <QStringList>
#include <array>
#include <optional>

class QFontMetricsF;
class QPainter;

namespace qb {

class PanelTableLayout;

// Draws list rows cell by cell from the panel's layout and keeps the trimmed cell texts
// of the rows last drawn, so a repaint after a cursor move or a scroll measures only
// rows whose texts, weight or widths changed. One per list control; UI thread only.
class PanelRowPainter {
public:
    // Draws one row in row coordinates: (0, 0) to (width, height). visibleWidth is where
    // the visible part of the row ends; the summary text runs up to it.
    void paint(QPainter& painter, const PanelTableLayout& layout, const PanelRowState& row, double width,
               double height, double visibleWidth);
    // Forget cached texts (layout change) or keep only rows first..last (after a scroll).
    void clear() { cache_.clear(); }
    void retain(int first, int last);
    int cachedRows() const { return static_cast<int>(cache_.size()); }
    // How many rows had their texts trimmed again; tests watch it to prove the cache.
    int rebuilds() const { return rebuilds_; }

    static std::optional<double> summaryWidth(const PanelTableLayout& layout, const PanelRowState& row,
                                              int column, double visibleWidth);
    static QString summaryText(const PanelRowState& row);
    // The whole text a cell draws before it is trimmed to its column: the summary row
    // runs its totals across the columns after the name, which then draw nothing.
    static QString cellText(const PanelRowState& row, int column);
    // The texts of the cells after the name that the row draws, in column order,
    // leaving out empty ones.
    static QStringList detailTexts(const PanelRowState& row);
    // A cell's text within room: trimmed with a trailing ellipsis, or, for a cell shown
    // whole, the text itself or the ellipsis alone.
    static QString shownText(const QFontMetricsF& metrics, const QString& text, double room, bool whole);

private:
    struct Cells {
        bool bold = false;
        double totalWidth = -1;
        double visibleWidth = -1;
        std::array<QString, 4> source;
        std::array<QString, 4> shown;
        std::array<double, 4> widths{};
        double textHeight = 0;
    };
    const Cells& ensureCells(const PanelTableLayout& layout, const PanelRowState& row, double visibleWidth);

    QHash<int, Cells> cache_;
    int rebuilds_ = 0;
};

} // namespace qb
