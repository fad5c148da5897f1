// The updater's two long steps, driven by bench/app_update_download.sh against its
// peers in the same run: --download fetches and verifies a channel's newest package
// from a feed (signature, size and SHA-256, written to the install root's downloads)
// and prints the seconds the download took; --install unpacks a package into an
// install root through the archive reader and prints the seconds.
#include "app/services/ReleaseFeedUpdates.h"
#include "core/updates/AppInstallRoot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace qb;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QCoro::Task<int> downloadAsync(QString feed, QString key, QString root) {
    ReleaseFeedSettings settings;
    settings.channel = QStringLiteral("linux-x64");
    settings.publicKeyPem = readAll(key);
    settings.installRoot = root;
    settings.runningVersion = QStringLiteral("0.0.1");
    ReleaseFeedUpdates updates(feed, settings);
    try {
        auto checking = updates.checkAsync(CancellationToken::none());
        const std::optional<AppUpdateInfo> update = co_await std::move(checking);
        if (!update) {
            std::fprintf(stderr, "no update\n");
            co_return 2;
        }
        QElapsedTimer timer;
        timer.start();
        auto downloading = updates.downloadAsync(*update, {}, CancellationToken::none());
        co_await std::move(downloading);
        std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
        // The updater drops its download when it goes; the script compares a link to it.
        const QString kept = root + QStringLiteral("/downloads/") +
                             QStringLiteral("quillbarrow-%1-linux-x64.tar.xz.part").arg(*update->version);
        ::link(QFile::encodeName(kept).constData(), QFile::encodeName(root + QStringLiteral("/downloaded")).constData());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        co_return 3;
    }
    co_return 0;
}

int install(const QString& package, const QString& version, const QString& root) {
    QElapsedTimer timer;
    timer.start();
    try {
        AppInstallRoot(root).installArchive(package, version, CancellationToken::none());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 3;
    }
    std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--download") == 0)
        return QCoro::waitFor(downloadAsync(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                            QString::fromLocal8Bit(argv[4])));
    if (argc == 5 && std::strcmp(argv[1], "--install") == 0)
        return install(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    std::fprintf(stderr, "usage: %s --download <feed base> <public key pem> <root>\n"
                         "       %s --install <package> <version> <root>\n",
                 argv[0], argv[0]);
    return 1;
}
