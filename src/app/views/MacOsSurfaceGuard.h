#pragma once

#include <QObject>
#include <QPointer>

class QTimer;
class QWidget;

namespace qb {

class IMacOsWindowing;

// After a resize, a scale change or the first showing, a Metal-backed window can keep
// drawing at its old size until something asks for a redraw. The guard probes the
// surface every 16 ms and asks for a redraw while it is stale, at most 60 times per
// episode; a window whose surface state is unknown (every non-macOS window) is never
// touched. One guard per window, a child of it; a hidden (closed) window is not probed.
class MacOsSurfaceGuard : public QObject {
    Q_OBJECT

public:
    static constexpr int probeDelayMs = 16;
    static constexpr int maxRedrawsPerEpisode = 60;

    // Missing arguments are argument errors naming "window" and "windowing"; a second
    // call for the same window returns its existing guard.
    static MacOsSurfaceGuard* attach(QWidget* window, IMacOsWindowing* windowing);
    static MacOsSurfaceGuard* find(QWidget* window);

    int redrawCount() const { return redrawCount_; }
    bool probePending() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MacOsSurfaceGuard(QWidget* window, IMacOsWindowing* windowing);
    void startEpisode();
    void requestProbe();
    void probe();

    QPointer<QWidget> window_;
    IMacOsWindowing* windowing_;
    QTimer* timer_;
    int redrawCount_ = 0;
};

} // namespace qb
