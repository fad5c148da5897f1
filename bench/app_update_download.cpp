// The updater's two long steps, driven by bench/app_update_download.sh against its
// peers in the same run: --download fetches and verifies a channel's newest package
// from a feed (signature, size and SHA-256, written to the install root's downloads)
// and prints the seconds the download took; --install unpacks a package into an
// install root through the archive reader and prints the seconds.
#include "app/services/ReleaseFeedUpdates.h"
#include "core/updates/AppInstallRoot.h"

#include <QCoreApplication>
#include <QDir>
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

qb::Task<int> downloadAsync(QString feed, QString key, QString root) {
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
        // The verified package waits in the downloads until it is installed, and the
        // updater drops it when it goes: the script compares a link to it, whatever
        // the updater names it.
        const QStringList kept = QDir(root + QStringLiteral("/downloads")).entryList(QDir::Files | QDir::Hidden);
        const QString linked = root + QStringLiteral("/downloaded");
        if (kept.size() != 1 || ::link(QFile::encodeName(root + QStringLiteral("/downloads/") + kept[0]).constData(),
                                       QFile::encodeName(linked).constData()) != 0) {
            std::fprintf(stderr, "no single download to keep: %s\n", qPrintable(kept.join(QLatin1Char(' '))));
            co_return 4;
        }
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
