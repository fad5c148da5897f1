#pragma once

#include "app/services/ReleaseFeedUpdates.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace qb::test {

// A release feed made by scripts/make-release with a key pair of its own, served by
// `python3 -m http.server` on 127.0.0.1 (confined: it dies with the test), and an
// install root holding the running version 0.1.0 with current pointing at it.
class UpdateFeedFixture {
public:
    UpdateFeedFixture();
    ~UpdateFeedFixture();
    UpdateFeedFixture(const UpdateFeedFixture&) = delete;
    UpdateFeedFixture& operator=(const UpdateFeedFixture&) = delete;

    static QString sourceRoot();
    bool ready() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    // Publishes a release made of the stand-in program (or the given one); returns
    // the package path, empty on failure (see error()).
    QString publish(const QString& version, const QString& program = {}, int xzPreset = 0);
    // Signs the feed again with the fixture's key, or with another one.
    bool sign(bool otherKey = false);
    bool startServer();
    void stopServer();

    QString feedBase() const;
    QString channelDirectory() const { return work_.filePath(QStringLiteral("feed/linux-x64")); }
    QString rootPath() const { return work_.filePath(QStringLiteral("root")); }
    QString workPath() const { return work_.path(); }
    QString runningProgram() const;
    // Lines the server logged (one per request).
    QStringList requestLog() const;
    QByteArray publicKey() const;

    // Settings of an installed copy of 0.1.0 over this root, with a recording restart.
    ReleaseFeedSettings settings();
    int restarts() const { return *restarts_; }
    const QStringList& restartPrograms() const { return *restartPrograms_; }

private:
    QTemporaryDir work_;
    QString error_;
    QProcess server_;
    int port_ = 0;
    std::shared_ptr<int> restarts_ = std::make_shared<int>(0);
    std::shared_ptr<QStringList> restartPrograms_ = std::make_shared<QStringList>();
};

} // namespace qb::test
