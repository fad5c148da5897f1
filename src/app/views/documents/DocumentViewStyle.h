#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPen>
#include <QString>
#include <QVector>

class QPainter;
class QPointF;
class QWidget;

namespace qb {

// One line of monospaced text with colour runs, drawn cell by cell on the style's grid
// so that runs line up with rectangles computed from CharWidth.
class DocumentText {
public:
    DocumentText() = default;
    DocumentText(QString text, QColor colour) : text_(std::move(text)), colour_(colour) {}

    const QString& text() const { return text_; }
    // Draws count characters from start in colour instead of the text's own colour.
    void setColour(qsizetype start, qsizetype count, QColor colour);
    QColor colourAt(qsizetype index) const;
    // Draws with the top-left corner of the first cell at topLeft.
    void draw(QPainter& painter, const QPointF& topLeft, double charWidth, double ascent) const;

private:
    struct Run {
        qsizetype start;
        qsizetype count;
        QColor colour;
    };
    QString text_;
    QColor colour_;
    QVector<Run> runs_;
};

// The font, cell measures and colours shared by the drawn document views. The colours
// follow the view's palette (Base, Text and Highlight), with fixed fallbacks for roles
// that are missing or fully transparent; dark means a Base darker than the middle.
class DocumentViewStyle {
public:
    static constexpr double FontSize = 12;

    // A missing control raises ArgumentNullException ("control").
    static DocumentViewStyle create(const QWidget* control);
    // The font of the monospaced family at a size in device-independent pixels.
    static QFont font(double size);
    // The colour of role in the control's palette, or fallback when it is invalid or
    // fully transparent.
    static QColor find(const QWidget* control, QPalette::ColorRole role, const QColor& fallback);

    void updateColors(const QWidget* control);
    // A missing (null) text raises ArgumentNullException ("text").
    DocumentText text(const QString& text, const QColor& brush) const;

    const QFont& typeface() const { return font_; }
    double charWidth() const { return charWidth_; }
    double rowHeight() const { return rowHeight_; }
    double ascent() const { return ascent_; }
    bool isDark() const { return dark_; }
    QColor background() const { return background_; }
    QColor textBrush() const { return text_; }
    QColor gutter() const { return gutter_; }
    QColor placeholder() const { return placeholder_; }
    QColor selection() const { return selection_; }
    QColor inactiveSelection() const { return inactiveSelection_; }
    QColor edited() const { return edited_; }
    QPen caretPen() const { return caretPen_; }
    QPen outlinePen() const { return outlinePen_; }

private:
    QFont font_;
    double charWidth_ = 1;
    double rowHeight_ = 1;
    double ascent_ = 0;
    bool dark_ = false;
    QColor background_;
    QColor text_;
    QColor gutter_;
    QColor placeholder_;
    QColor selection_;
    QColor inactiveSelection_;
    QColor edited_;
    QPen caretPen_;
    QPen outlinePen_;
};

} // namespace qb
