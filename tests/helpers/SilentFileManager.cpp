// A file manager on the session bus that takes every call and never answers it, as a
// hung one does. It owns org.freedesktop.FileManager1, prints "ready" once it does and
// "called <member>" for each call, and runs until it is killed.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>

#include <cstdio>

namespace {

class SilentObject final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        // Handled, and no reply is ever sent: the caller waits until its own limit.
        held_.append(message);
        std::printf("called %s\n", qPrintable(message.member()));
        std::fflush(stdout);
        return true;
    }

private:
    QList<QDBusMessage> held_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus\n");
        return 2;
    }
    SilentObject object;
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &object) ||
        !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
        std::fprintf(stderr, "cannot own the name\n");
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
