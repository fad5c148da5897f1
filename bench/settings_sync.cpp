// Settings sync: the costs that users wait for.
//   --encrypt ITERATIONS ROUNDS      seconds of the best SyncFiles::encrypt (key derivation included)
//   --write-package FILE ENTRIES     writes a package text of ENTRIES connection entries (about 840 bytes
//   each)
//   --parse FILE ROUNDS              seconds of the best SyncPackage::parse of FILE
// Without a mode (as bench/run-all starts it): track, plan and apply of 1,000 and 5,000
// connections between two computers' states, key derivation excluded; goal under 500 ms
// at 5,000, growing linearly. bench/settings_sync.sh runs the modes against openssl kdf
// and Python's tomllib.

#include "BenchLine.h"

#include "core/sync/SyncCategories.h"
#include "core/sync/SyncFiles.h"
#include "core/sync/SyncItems.h"
#include "core/sync/SyncPackage.h"
#include "core/sync/SyncPlan.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using namespace qb;

// The processor time of the best round goes to cpuSeconds: on a loaded machine the
// wall-clock figure also counts time spent waiting for a processor.
double bestSeconds(int rounds, const std::function<void()>& work, double* cpuSeconds = nullptr) {
    // Larger than the time of a real round, so the first round always replaces it and sets
    // cpuSeconds too. With rounds at 0 or below, work never runs, 1e300 itself is returned and
    // cpuSeconds keeps the caller's value.
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        // std::clock counts the processor time of the whole process, so it is read as a difference
        // around the round.
        const std::clock_t cpu = std::clock();
        timer.start();
        work();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // The wall clock alone picks the best round. The processor time stored is the one of that
        // same round, even if another round used less, so the two figures describe the same run.
        if (seconds < best) {
            best = seconds;
            if (cpuSeconds)
                *cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
        }
    }
    return best;
}

// Two calls with the same count and different host prefixes give lists that match in every field
// set here except the host. For i = 21 both sides hold "Server 21", port 2221, Sftp and "Group 1",
// but one has host-21.example and the other old-21.example. That makes every connection differ
// between the two computers.
Settings settingsWith(int connections, const QString& host) {
    Settings settings = Settings::defaults();
    for (int i = 0; i < connections; ++i) {
        FtpConnectionInfo info;
        info.name = QStringLiteral("Server %1").arg(i);
        info.host = host + QString::number(i) + QStringLiteral(".example");
        info.username = QStringLiteral("user%1").arg(i);
        info.port = 2200 + i % 100;
        info.protocol = i % 2 ? ConnectionProtocol::Sftp : ConnectionProtocol::Ftp;
        info.initialPath = QStringLiteral("/srv/data/projects/%1/current/releases").arg(i);
        info.category = QStringLiteral("Group %1").arg(i % 20);
        settings.connections.append(info);
    }
    return settings;
}

// Plays the other computer: it has its own SyncState and home folder /home/b, while trackPlanApply
// uses /home/a for the local side.
SyncPackage packageOf(int connections) {
    const Settings settings = settingsWith(connections, QStringLiteral("host-"));
    const QList<SyncItem> items =
        SyncItems::fromSettings(settings, QStringLiteral("linux"), QStringLiteral("/home/b"), std::nullopt);
    SyncState state = SyncState::createNew();
    const QSet<SyncCategory> all(SyncCategories::all().cbegin(), SyncCategories::all().cend());
    state.track(items, all, 1000, std::nullopt);
    state.track(items, all, 1000, std::nullopt);
    return SyncPackage::create(state, items, all, QStringLiteral("1.0"), QStringLiteral("A"),
                               QStringLiteral("linux"), QDateTime::currentDateTimeUtc());
}

// What one import does, without files: track the local items, plan the package, apply every change.
double trackPlanApply(int connections, double& cpuSeconds) {
    // The package and the local settings are built once, before bestSeconds starts its timer, so
    // creating them is not in the figure. The rounds share them and must leave them unchanged.
    const SyncPackage package = packageOf(connections);
    const Settings local = settingsWith(connections, QStringLiteral("old-"));
    const QSet<SyncCategory> all(SyncCategories::all().cbegin(), SyncCategories::all().cend());
    return bestSeconds(
        3,
        [&] {
            // A new state for each round: track and apply work on it, and a state kept from the
            // round before would no longer be that of a first import.
            SyncState state = SyncState::createNew();
            const QList<SyncItem> items = SyncItems::fromSettings(local, QStringLiteral("linux"),
                                                                  QStringLiteral("/home/a"), std::nullopt);
            state.track(items, all, 2000, std::nullopt);
            const SyncPlan plan =
                SyncPlan::create(package, state, items, all, QStringLiteral("linux"), std::nullopt);
            const SyncApplyResult result = plan.apply(local, state, plan.changes(), QStringLiteral("linux"),
                                                      QStringLiteral("/home/a"), 3000);
            // Both sides hold the same names, so a correct import updates connections in place and
            // the count stays the same. More would mean that entries were added beside their
            // match. Unlike assert, this check also works with NDEBUG.
            if (result.settings.connections.size() != connections)
                std::abort();
        },
        &cpuSeconds);
}

// Fills a SyncPackage directly instead of going through settings and SyncState, so the text
// depends only on the entry count. The numbered values vary from entry to entry, so the text isn't
// one block repeated.
QString packageText(int entries) {
    SyncPackage package;
    package.deviceId = QStringLiteral("0123456789abcdef0123456789abcdef");
    package.categories = {QStringLiteral("connections")};
    for (int i = 0; i < entries; ++i) {
        const TomlTablePtr value = TomlTable::create();
        value->set("name", QStringLiteral("Server number %1").arg(i));
        value->set("host", QStringLiteral("server-%1.internal.example.com").arg(i));
        value->set("port", qint64(22 + i % 1000));
        value->set("username", QStringLiteral("deploy-user-%1").arg(i));
        value->set("use_tls", i % 2 == 0);
        value->set("protocol", i % 3 ? "sftp" : "ftp");
        value->set("initial_path",
                   QStringLiteral("/var/www/sites/customer-%1/releases/current/public").arg(i));
        value->set("ssh_key_path", QStringLiteral("~/.ssh/keys/customer-%1-deploy-ed25519").arg(i));
        value->set("passive_mode", true);
        // The dash is outside ASCII, so writing and parsing also meet multi-byte UTF-8.
        value->set("category", QStringLiteral("Customers \u2014 group %1").arg(i % 50));
        // Quotes and backslashes need escaping in a TOML basic string. Three repeats make this the
        // longest value of an entry.
        value->set("notes",
                   QStringLiteral("Maintenance window Sunday 02:00-04:00 UTC; contact ops \"on call\" "
                                  "before restarting services. Path: C:\\\\deploy\\\\%1. ")
                       .repeated(3));
        package.entries.append(SyncPackageEntry{QStringLiteral("connection/server number %1").arg(i),
                                                QStringLiteral("connections"),
                                                {1700000000000 + i, i % 7, package.deviceId},
                                                false,
                                                std::nullopt,
                                                TomlValue(value)});
    }
    return package.toToml();
}

} // namespace

// A mode needs exactly two values after it; any other command line runs the track, plan and apply
// benchmark.
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--encrypt") == 0) {
        const int iterations = std::atoi(argv[2]);
        // Built before the timing, so only encrypt is measured.
        const QString text = packageText(10);
        std::printf("%.6f\n", bestSeconds(std::atoi(argv[3]), [&] {
                        SyncFiles::encrypt(text, QStringLiteral("correct horse battery staple"), iterations);
                    }));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--write-package") == 0) {
        QFile out(QString::fromLocal8Bit(argv[2]));
        // Exit code 2 tells the caller that the file could not be opened.
        if (!out.open(QIODevice::WriteOnly))
            return 2;
        out.write(packageText(std::atoi(argv[3])).toUtf8());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--parse") == 0) {
        QFile in(QString::fromLocal8Bit(argv[2]));
        if (!in.open(QIODevice::ReadOnly))
            return 2;
        // Reading and decoding happen before the timing, which leaves parse alone in the figure.
        const QString text = QString::fromUtf8(in.readAll());
        qsizetype entries = 0;
        const double seconds =
            bestSeconds(std::atoi(argv[3]), [&] { entries = SyncPackage::parse(text).entries.size(); });
        // Goes to stderr so that stdout holds nothing but the seconds.
        std::fprintf(stderr, "%lld entries\n", static_cast<long long>(entries));
        std::printf("%.6f\n", seconds);
        return 0;
    }
    // These stay in seconds and are multiplied by 1000 where they are printed, while small and
    // large are turned into milliseconds at once.
    double smallCpu = 0;
    double largeCpu = 0;
    const double small = trackPlanApply(1000, smallCpu) * 1000;
    const double large = trackPlanApply(5000, largeCpu) * 1000;
    std::printf(
        "track, plan and apply: 1,000 connections %.1f ms (processor %.1f ms), 5,000 connections %.1f ms "
        "(processor %.1f ms), x%.2f for x5\n",
        small, smallCpu * 1000, large, largeCpu * 1000, large / small);
    // Both conditions must hold. Linear growth gives a ratio of 5, and 7.5 leaves half as much
    // again for noise: 40 ms and 240 ms pass with 6, while 40 ms and 320 ms fail with 8 although
    // 320 is under 500.
    qb::bench::printLine("settings sync track+plan+apply (1,000 / 5,000 items)",
                         qb::bench::milliseconds(small) + " / " + qb::bench::milliseconds(large) +
                             " (processor " + qb::bench::milliseconds(smallCpu * 1000) + " / " +
                             qb::bench::milliseconds(largeCpu * 1000) + ")",
                         "-", qb::bench::number(large / small, 2) + " for 5x items", "under 500 ms, linear",
                         large < 500 && large / small < 7.5);
    // A missed goal shows only in the printed line, not in the exit code.
    return 0;
}
