#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace qb {

class MainWindow;

// Notes when the first window has shown both panels listed, for the start-up
// benchmark, which starts the real program and cannot see inside it. Only when the
// environment variable QUILLBARROW_STARTUP_TRACE names a file: once both panels have
// applied their first listing, the first frame that paints both lists appends one line
// to that file, the CLOCK_MONOTONIC time in nanoseconds, and the trace ends. Costs
// nothing otherwise.
class StartupTrace final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* variable = "QUILLBARROW_STARTUP_TRACE";

    // Nothing when the variable is not set; the trace lives as long as the window.
    static void watch(MainWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StartupTrace(MainWindow* window, QString path);
    void write();

    QPointer<MainWindow> window_;
    QWidget* left_ = nullptr;
    QWidget* right_ = nullptr;
    QString path_;
    bool leftListed_ = false;
    bool rightListed_ = false;
    bool leftPainted_ = false;
    bool rightPainted_ = false;
    bool done_ = false;
};

} // namespace qb
