#pragma once

#include "app/viewmodels/HexEditorModel.h"
#include "app/views/documents/PagedModelView.h"
#include "core/documents/DocumentSnapshot.h"

#include <QByteArray>
#include <QList>

namespace qb {

// The drawn hex editor control over a HexEditorModel: an offset column, sixteen bytes as
// hex digits and as characters per row, the selection in both panes, edited bytes in
// their own colour and the caret. It never waits for file data: rows whose pages are not
// in memory are drawn as placeholders and repainted once when the pages arrive on the
// loading thread (one pending repaint, however many pages come). A frame reads at most
// (visible rows + 1) x 16 bytes and draws three texts per row. drawnRows() holds one
// "offset  hex  characters" line per row, for checks that compare the drawing with other
// tools.
class HexDocumentView : public PagedModelView<HexEditorModel> {
    Q_OBJECT

public:
    struct Hit {
        qint64 offset = 0;
        bool textPane = false;
        bool lowNibble = false;
        bool operator==(const Hit&) const = default;
    };

    explicit HexDocumentView(QWidget* parent = nullptr);

    int visibleRowCount() const;
    int offsetDigits() const;
    double hexStart() const;
    double hexX(int column) const;
    double textStart() const;
    double textX(int column) const;
    double totalWidth() const;
    Hit hitTest(const QPointF& point) const;

    // The rows of the last frame as drawn ("offset  hex  characters"), with the caret on
    // its digit (or character, in the text pane) and the selection from its first byte to
    // its end in the active pane.
    AccessibleTextContent accessibleContent() const override;
    bool isAccessibleReadOnly() const override { return !model_ || model_->isReadOnly(); }

    ScrollState vertical() const override;
    ScrollState horizontal() const override;
    void scrollVertically(double oldValue, double newValue, double smallChange, double largeChange) override;
    void scrollHorizontally(double value) override;

private:
    void drawFrame(QPainter& painter) override;
    bool takesTab(const QKeyEvent& key) const override;
    bool handleKey(QKeyEvent* event) override;
    bool takesTyping() const override;
    void textInput(const QString& text) override;
    void press(QMouseEvent* event) override;
    void dragTo(const QPointF& point) override;
    void wheelRows(double steps) override;
    void fitModel() override;
    double horizontalMaximum() const override;
    void drawCaret(QPainter& painter, qint64 topOffset, int rows);

    QList<EditedRange> editedRanges_;
    QByteArray rowBuffer_;
};

} // namespace qb
