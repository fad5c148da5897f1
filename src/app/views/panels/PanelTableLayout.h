#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QStringList>
#include <optional>

namespace qb {

// The drawing state one file panel shares between its header, its rows and its tiles:
// column geometry, the two fonts, text and row heights and the colours. Setters
// replace whole values and announce changed(), after which readers re-measure; a
// reader never sees a half-updated layout. UI thread only.
class PanelTableLayout : public QObject {
    Q_OBJECT

public:
    static constexpr int columnCount = 4;

    explicit PanelTableLayout(QObject* parent = nullptr);

    const QList<int>& columnWidths() const { return columnWidths_; }
    const QList<double>& columnOffsets() const { return columnOffsets_; }
    double totalWidth() const { return totalWidth_; }
    double rowHeight() const { return rowHeight_; }
    double textHeight() const { return textHeight_; }
    double fontSize() const { return fontSize_; }
    const QFont& normalFont() const { return normalFont_; }
    const QFont& boldFont() const { return boldFont_; }

    const QColor& backgroundColor() const { return backgroundColor_; }
    const QColor& accentColor() const { return accentColor_; }
    const QColor& alternateRowBrush() const { return alternateRow_; }
    const QColor& backgroundBrush() const { return background_; }
    const QColor& foregroundBrush() const { return foreground_; }
    const QColor& cursorBrush() const { return cursor_; }
    const QColor& selectionBrush() const { return selection_; }
    const QColor& selectionAccentBrush() const { return selectionAccent_; }
    const QColor& cursorFrameBrush() const { return cursorFrame_; }
    const QColor& headerBrush() const { return header_; }
    const QColor& gridLineBrush() const { return gridLine_; }

    // Ignored unless there is one width per column; no event when nothing changes.
    // Widths are taken as given: the view model keeps its own minimum.
    void setColumnWidths(const QList<int>& widths);
    void setFont(const QString& family, double size, double rowSpacing);
    void setColors(const QColor& background, const QColor& accent, const QColor& foreground,
                   const QColor& listLow, const QColor& baseLow);
    std::optional<int> columnAt(double x) const;
    // Widths at which the usual texts of the Size, Modified and Permissions columns (up
    // to eleven-digit sizes, a date with its time, in the bold face of selected rows) and
    // their captions fit this layout's font. The Name column keeps its 320 but gives way,
    // down to 160, so that Size and Modified stay inside a visible width (0: unknown).
    QList<int> fittedColumnWidths(double visibleWidth) const;
    // The same for a saved-connections or terminals list: Protocol, Address and User as
    // wide as their widest text (texts[column], in the bold face of group rows) and their
    // captions; the Name column gives way as above, and further down to its own widest
    // name, so that Address stays visible.
    QList<int> fittedItemColumnWidths(const QList<QStringList>& texts, double visibleWidth) const;

Q_SIGNALS:
    void changed();

private:
    QList<int> columnWidths_;
    QList<double> columnOffsets_;
    double totalWidth_ = 0;
    double rowHeight_ = 22;
    double textHeight_ = 16;
    double fontSize_ = 12;
    QFont normalFont_;
    QFont boldFont_;
    QColor backgroundColor_{0xFF, 0xFF, 0xFF};
    QColor accentColor_{0x00, 0x78, 0xD7};
    QColor alternateRow_{0, 0, 0, 0x19};
    QColor background_{Qt::white};
    QColor foreground_{Qt::black};
    QColor cursor_{0xAD, 0xD8, 0xE6};
    QColor selection_{0xD3, 0xD3, 0xD3};
    QColor selectionAccent_{0x80, 0x80, 0x80};
    QColor cursorFrame_{0xFF, 0x8C, 0x00};
    QColor header_{0, 0, 0, 0x19};
    QColor gridLine_{0, 0, 0, 0x33};
};

} // namespace qb
