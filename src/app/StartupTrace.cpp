#include "app/StartupTrace.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <time.h>

namespace qb {

namespace {

// The widget the rows are painted on.
QWidget* surfaceOf(QWidget* list) {
    auto* area = qobject_cast<QAbstractScrollArea*>(list);
    return area ? area->viewport() : list;
}

} // namespace

void StartupTrace::watch(MainWindow* window) {
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty() || !window)
        return;
    new StartupTrace(window, path);
}

StartupTrace::StartupTrace(MainWindow* window, QString path)
    : QObject(window), window_(window), path_(std::move(path)) {
    left_ = surfaceOf(window->leftPanelView()->visibleList());
    right_ = surfaceOf(window->rightPanelView()->visibleList());
    left_->installEventFilter(this);
    right_->installEventFilter(this);
    // A list's paint counts only after its panel has applied a listing. That may have
    // happened already: when every worker step of the start-up navigation finished before
    // it was awaited, the window constructor ran the whole restore and applied both
    // listings before anyone could connect.
    const MainWindowViewModel* vm = window->viewModel();
    leftListed_ = vm->leftPanel()->listing().generation() > 0;
    rightListed_ = vm->rightPanel()->listing().generation() > 0;
    connect(vm->leftPanel(), &FilePanelViewModel::directoryChanged, this, [this] {
        leftListed_ = true;
        leftPainted_ = false;
    });
    connect(vm->rightPanel(), &FilePanelViewModel::directoryChanged, this, [this] {
        rightListed_ = true;
        rightPainted_ = false;
    });
}

bool StartupTrace::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || done_ || !window_)
        return false;
    if (watched == left_ && leftListed_)
        leftPainted_ = true;
    else if (watched == right_ && rightListed_)
        rightPainted_ = true;
    if (leftPainted_ && rightPainted_) {
        done_ = true;
        // After the paint, once the frame has gone to the screen.
        QTimer::singleShot(0, this, &StartupTrace::write);
    }
    return false;
}

void StartupTrace::write() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QByteArray::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec) + '\n');
}

} // namespace qb
