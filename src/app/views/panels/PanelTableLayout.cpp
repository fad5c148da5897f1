/*
 * Works out the column geometry, fonts, heights and colours that a file panel's painters read.
 * Each setter assigns its fields first and emits changed() last, so a slot connected directly
 * reads values that already belong together. The two fitting methods are const: they measure texts
 * and return widths, which take effect when a caller passes them to setColumnWidths. columnAt then
 * maps an x position back to a column through the stored offsets, so widths and offsets have to be
 * replaced together.
 */
#include "app/views/panels/PanelTableLayout.h"

#include "app/views/panels/PanelColors.h"
#include "core/loc/Loc.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {

QFont panelFont(const QString& family, double size, int weight) {
    QFont font(family);
    font.setStyle(QFont::StyleNormal);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setStretch(QFont::Unstretched);
    // Qt wants a pixel size above zero, so a size that rounds to 0 or less becomes 1. Halves round
    // away from zero: 12.5 gives 13.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return font;
}

constexpr int nameWidth = 320;
constexpr int narrowestName = 160;
// The cell's inner margins (4 on each side) and a little air; a caption also leaves room
// for the sort triangle.
constexpr double cellPadding = 10;
constexpr double sortRoom = 14;

} // namespace

PanelTableLayout::PanelTableLayout(QObject* parent) : QObject(parent) {
    const QString family = QFont().family();
    normalFont_ = panelFont(family, fontSize_, QFont::Normal);
    boldFont_ = panelFont(family, fontSize_, QFont::Bold);
    columnWidths_ = {320, 110, 170, 120};
    double offset = 0;
    // Each offset is the sum of the widths before it: 320, 110, 170, 120 give offsets 0, 320, 430,
    // 600 and a total of 720.
    for (int width : columnWidths_) {
        columnOffsets_.append(offset);
        offset += width;
    }
    totalWidth_ = offset;
}

void PanelTableLayout::setColumnWidths(const QList<int>& widths) {
    // The equality test also stops a loop in which a changed() listener sets the same widths
    // again.
    if (widths.isEmpty() || widths.size() != columnWidths_.size() || widths == columnWidths_) {
        return;
    }
    columnWidths_ = widths;
    QList<double> offsets;
    double offset = 0;
    for (int width : widths) {
        offsets.append(offset);
        offset += width;
    }
    columnOffsets_ = offsets;
    totalWidth_ = offset;
    Q_EMIT changed();
}

void PanelTableLayout::setFont(const QString& family, double size, double rowSpacing) {
    normalFont_ = panelFont(family, size, QFont::Normal);
    boldFont_ = panelFont(family, size, QFont::Bold);
    fontSize_ = size;
    QTextLayout probe(QStringLiteral("Ag"), normalFont_);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    probe.endLayout();
    // The height comes from a line laid out by QTextLayout; the font metrics step in if no line
    // could be made. Rounding up avoids clipping by a fraction of a pixel.
    textHeight_ = std::ceil(line.isValid() ? line.height() : QFontMetricsF(normalFont_).height());
    // A zero or negative spacing is ignored, so a row is never lower than its text.
    rowHeight_ = rowSpacing > 0 ? textHeight_ + rowSpacing : textHeight_;
    Q_EMIT changed();
}

void PanelTableLayout::setColors(const QColor& background, const QColor& accent, const QColor& foreground,
                                 const QColor& listLow, const QColor& baseLow) {
    backgroundColor_ = background;
    accentColor_ = accent;
    const QColor selectionAccent = PanelColors::selectionAccent(background, accent);
    background_ = background;
    alternateRow_ = listLow;
    foreground_ = foreground;
    cursor_ = PanelColors::blend(background, accent, 0.3);
    selection_ = PanelColors::blend(background, selectionAccent, 0.16);
    selectionAccent_ = selectionAccent;
    header_ = listLow;
    gridLine_ = baseLow;
    Q_EMIT changed();
}

QList<int> PanelTableLayout::fittedColumnWidths(double visibleWidth) const {
    // Cells are measured in bold because selected rows use it; a width fitted to the normal face
    // could be too narrow for them.
    const QFontMetricsF cell(boldFont_);
    const QFontMetricsF caption(normalFont_);
    const auto fit = [&](std::initializer_list<QString> texts, const char* captionKey) {
        double widest = caption.horizontalAdvance(Loc::tr(QString::fromLatin1(captionKey))) + sortRoom;
        for (const QString& text : texts)
            widest = std::max(widest, cell.horizontalAdvance(text));
        return static_cast<int>(std::ceil(widest + cellPadding));
    };
    const int size =
        fit({QStringLiteral("00000000000 B"), QStringLiteral("000000.00 KB"), QStringLiteral("<DIR>")},
            "file_table.size");
    const int modified = fit({QStringLiteral("0000-00-00 00:00")}, "file_table.modified");
    const int permissions = fit({QStringLiteral("drwxrwxrwx")}, "file_table.permissions");
    int name = nameWidth;
    // Permissions is not subtracted, so it may lie beyond the visible part. With Size 100 and
    // Modified 130, a visible width of 500 leaves 270 for Name, 350 leaves 120 which is raised to
    // 160, and 700 leaves 470 which is cut to 320.
    if (visibleWidth > 0)
        name = std::clamp(static_cast<int>(std::floor(visibleWidth)) - size - modified, narrowestName,
                          nameWidth);
    return {name, size, modified, permissions};
}

QList<int> PanelTableLayout::fittedItemColumnWidths(const QList<QStringList>& texts,
                                                    double visibleWidth) const {
    const QFontMetricsF cell(boldFont_);
    const QFontMetricsF caption(normalFont_);
    static const char* const captions[] = {"file_table.name", "panel.items.protocol", "panel.items.address",
                                           "panel.items.user"};
    QList<int> widths{nameWidth, 0, 0, 0};
    for (int column = 0; column < columnCount; ++column) {
        double widest = caption.horizontalAdvance(Loc::tr(QString::fromLatin1(captions[column]))) + sortRoom;
        // Columns without a list in texts are fitted to their caption alone.
        if (column < texts.size())
            for (const QString& text : texts[column])
                widest = std::max(widest, cell.horizontalAdvance(text));
        widths[column] = static_cast<int>(std::ceil(widest + cellPadding));
    }
    // Names of saved items are short as a rule: below the file list's narrowest Name the
    // column still keeps its own widest name.
    const int narrowest = std::min(narrowestName, widths[0]);
    widths[0] = nameWidth;
    if (visibleWidth > 0)
        widths[0] = std::clamp(static_cast<int>(std::floor(visibleWidth)) - widths[1] - widths[2] - widths[3],
                               narrowest, nameWidth);
    return widths;
}

std::optional<int> PanelTableLayout::columnAt(double x) const {
    if (x < 0) {
        return std::nullopt;
    }
    for (int i = 0; i < columnWidths_.size(); ++i) {
        // The right edge belongs to the next column: with the starting widths, x = 319.9 is column
        // 0 and x = 320 is column 1. At or past the total width no column matches.
        if (x < columnOffsets_[i] + columnWidths_[i]) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace qb
