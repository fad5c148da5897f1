// The peer of the start-up benchmark: the least a Qt Widgets program of the same shape
// does before its first frame, that is a 1200 x 800 main window with a menu bar of
// eight menus and two lists side by side, each filled with the entries of the home
// folder. It notes its first frame the way the program does: the CLOCK_MONOTONIC time
// in nanoseconds appended to the file named by QUILLBARROW_STARTUP_TRACE, once both
// lists have painted.

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QTimer>

#include <time.h>

namespace {

class FirstFrame : public QObject {
public:
    FirstFrame(QWidget* left, QWidget* right) : left_(left), right_(right) {
        left->installEventFilter(this);
        right->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || done_)
            return false;
        leftPainted_ = leftPainted_ || watched == left_;
        rightPainted_ = rightPainted_ || watched == right_;
        if (leftPainted_ && rightPainted_) {
            done_ = true;
            QTimer::singleShot(0, this, [] {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                QFile file(qEnvironmentVariable("QUILLBARROW_STARTUP_TRACE"));
                if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                    file.write(QByteArray::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec) + '\n');
            });
        }
        return false;
    }

private:
    QObject* left_;
    QObject* right_;
    bool leftPainted_ = false;
    bool rightPainted_ = false;
    bool done_ = false;
};

QListWidget* listOf(const QString& path) {
    auto* list = new QListWidget;
    list->addItem(QStringLiteral(".."));
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries)
        list->addItem(entry.fileName() + QLatin1Char('\t') + QString::number(entry.size()) +
                      QLatin1Char('\t') + entry.lastModified().toString(Qt::ISODate));
    return list;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    for (const char* title :
         {"&File", "&Edit", "&View", "F&unctions", "&Language", "FTP/&SFTP", "&Terminal", "&Help"}) {
        QMenu* menu = window.menuBar()->addMenu(QString::fromLatin1(title));
        for (int i = 0; i < 8; ++i)
            menu->addAction(QStringLiteral("Item %1").arg(i));
    }
    auto* splitter = new QSplitter;
    QListWidget* left = listOf(QDir::homePath());
    QListWidget* right = listOf(QDir::homePath());
    splitter->addWidget(left);
    splitter->addWidget(right);
    window.setCentralWidget(splitter);
    window.resize(1200, 800);
    FirstFrame probe(left->viewport(), right->viewport());
    window.show();
    return application.exec();
}
