#pragma once

#include "network/credentials/SecretServiceCredentialStore.h"
#include "support/PeerProcesses.h"
#include "support/ScopedEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace qb::test {

// A private session bus of our own, with or without an unlocked gnome-keyring on it,
// so that keychain tests never touch the user's keyring. The bus has no service
// directories: nothing is activated behind the test's back.
class SecretServiceSession {
public:
    explicit SecretServiceSession(bool withKeyring) {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
            (withKeyring &&
             QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())) {
            missing_ = QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed");
            return;
        }
        const QString config = home_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        peer::confine(bus_, SIGTERM);
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1"),
                    QStringLiteral("--nofork")});
        if (!bus_.waitForStarted() || !bus_.waitForReadyRead(5000)) {
            missing_ = QStringLiteral("dbus-daemon did not start");
            return;
        }
        address_ = bus_.readLine().trimmed();
        environment_.set("DBUS_SESSION_BUS_ADDRESS", address_);
        environment_.set("HOME", home_.path().toUtf8());
        environment_.set("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
        environment_.set("XDG_RUNTIME_DIR", home_.path().toUtf8());
        if (withKeyring) {
            // After the environment above: confine() takes the environment as it is now.
            peer::confine(keyring_, SIGTERM);
            keyring_.start(QStringLiteral("gnome-keyring-daemon"),
                           {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                            QStringLiteral("--foreground")});
            keyring_.waitForStarted();
            // Without an event loop the password only reaches the daemon when we wait for it.
            keyring_.write("test-keyring-password");
            keyring_.waitForBytesWritten(5000);
            keyring_.closeWriteChannel();
            waitForName("org.freedesktop.secrets");
        }
        // libsecret keeps one connection per process; drop it so the next call uses this bus.
        SecretServiceCredentialStore::disconnectService();
    }

    ~SecretServiceSession() {
        SecretServiceCredentialStore::disconnectService();
        peer::stopConfined(keyring_, 3000);
        peer::stopConfined(bus_, 3000);
    }

    // Empty when the session runs; otherwise why the test must be skipped.
    const QString& missing() const { return missing_; }
    const QTemporaryDir& home() const { return home_; }

    // secret-tool with this session's environment.
    QString secretTool(const QStringList& arguments, const QByteArray& input = {}) const {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), arguments);
        if (!input.isNull()) {
            tool.write(input);
            tool.closeWriteChannel();
        }
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

private:
    void waitForName(const char* name) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            QProcess ask;
            ask.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                       QStringLiteral("string:") + QLatin1String(name)});
            ask.waitForFinished(3000);
            if (ask.readAllStandardOutput().contains("boolean true"))
                return;
            QThread::msleep(50);
        }
        missing_ = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name: ") +
                   QString::fromUtf8(keyring_.readAllStandardError());
    }

    QTemporaryDir home_;
    QProcess bus_;
    QProcess keyring_;
    QByteArray address_;
    ScopedEnvironment environment_;
    QString missing_;
};

} // namespace qb::test
