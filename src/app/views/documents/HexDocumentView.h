#pragma once

#include "app/viewmodels/HexEditorModel.h"
#include "app/views/documents/DrawnDocumentView.h"
#include "core/documents/DocumentSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QPointer>

namespace qb {

// The drawn hex editor control over a HexEditorModel: an offset column, sixteen bytes as
// hex digits and as characters per row, the selection in both panes, edited bytes in
// their own colour and the caret. It never waits for file data: rows whose pages are not
// in memory are drawn as placeholders and repainted once when the pages arrive on the
// loading thread (one pending repaint, however many pages come). A frame reads at most
// (visible rows + 1) x 16 bytes and draws three texts per row. drawnRows() holds one
// "offset  hex  characters" line per row, for checks that compare the drawing with other
// tools.
class HexDocumentView : public DrawnDocumentView {
    Q_OBJECT

public:
    struct Hit {
        qint64 offset = 0;
        bool textPane = false;
        bool lowNibble = false;
        bool operator==(const Hit&) const = default;
    };

    explicit HexDocumentView(QWidget* parent = nullptr);
    ~HexDocumentView() override;

    HexEditorModel* model() const { return model_; }
    // The view unhooks from the old model; set none before a model or its document goes.
    void setModel(HexEditorModel* model);

    int visibleRowCount() const;
    int offsetDigits() const;
    double hexStart() const;
    double hexX(int column) const;
    double textStart() const;
    double textX(int column) const;
    double totalWidth() const;
    Hit hitTest(const QPointF& point) const;

    ScrollState vertical() const override;
    ScrollState horizontal() const override;
    void scrollVertically(double oldValue, double newValue, double smallChange, double largeChange) override;
    void scrollHorizontally(double value) override;

    void copy(bool cut);
    void paste();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool hasModel() const override { return model_ != nullptr; }
    bool takesTab(const QKeyEvent& key) const override;
    bool handleKey(QKeyEvent* event) override;
    bool takesTyping() const override;
    void textInput(const QString& text) override;
    void press(QMouseEvent* event) override;
    void dragTo(const QPointF& point) override;
    void wheelRows(double steps) override;
    void viewportResized() override;
    double horizontalMaximum() const override;
    void drawCaret(QPainter& painter, qint64 topOffset, int rows);

    QPointer<HexEditorModel> model_;
    QList<EditedRange> editedRanges_;
    QByteArray rowBuffer_;
};

} // namespace qb
