/*
 * Checks what a computer answers when a paired one pulls its settings: mostly whole exchanges with
 * a running server, with direct calls for the exporter's slots, request parsing and status tokens.
 * A test first sets the fixture's members (peers, clock, key, limits) and saved settings, then
 * starts the server and talks to it. A successful pull brings a sync_response and then the
 * package; a refused one brings a single error, or nothing at all without the sync key. Log lines,
 * served events and the stored peer are compared as well, since a pull leaves traces in all three.
 */
#include "network/lan/LanExport.h"

#include "core/configuration/SettingsStore.h"
#include "core/sync/SettingsSync.h"
#include "core/sync/SyncPackage.h"
#include "network/credentials/ConnectionPasswords.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/LanServerTestSupport.h"
#include "support/ManualTimeProvider.h"
#include "support/PeerProcesses.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qb {
namespace {

using test::lan::Exchange;

// Given to the keychain when a password is saved and to ConnectionPasswords when the cache is
// filled, so that both mean the same entries.
const QString ftp = QStringLiteral("QuillBarrow FTP");

// Builds a version 1 request with the wanted items exactly as given, unknown or malformed ones
// included, so that tests can also send what the server has to refuse. Extra fields follow version
// and want.
QByteArray syncRequest(const QStringList& want, std::vector<LanMessage::Field> extra = {}) {
    std::vector<LanMessage::Field> fields{{QStringLiteral("version"), 1}, {QStringLiteral("want"), want}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    return LanMessage::create(QStringLiteral("sync_request"), fields).raw();
}

// The package's TOML as Python's own reader sees it: its categories and its entry keys.
QJsonObject readWithTomllib(const QByteArray& toml) {
    QProcess python;
    test::peer::confine(python);
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys,tomllib\n"
                                 "d=tomllib.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                 "print(json.dumps({'categories':d['categories'],"
                                 "'device_name':d['device_name'],"
                                 "'keys':[e['key'] for e in d.get('entries',[])],"
                                 "'passwords':[e['value']['password'] for e in d.get('entries',[])"
                                 " if e['category']=='passwords']}))\n")});
    // Declared right after the process is started, so it is destroyed on each way out of the
    // function, including the early returns, and while the QProcess declared before it still
    // exists.
    test::peer::ConfinedStop stop(python, 1000);
    if (!python.waitForStarted(10000))
        return {};
    python.write(toml);
    // The script reads its input to the end before it parses. Without this it would go on waiting
    // for more, and the wait below would run out after 30 s.
    python.closeWriteChannel();
    // A text that tomllib rejects ends the script with an exception and a nonzero exit code. The
    // caller then gets an empty object, in which each lookup yields an undefined value.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// A value that is missing or is no array turns into an empty array, so an absent key reads as an
// empty list here and not as an error.
QStringList strings(const QJsonValue& value) {
    QStringList result;
    for (const QJsonValue& item : value.toArray())
        result.append(item.toString());
    return result;
}

// The server fixture plus settings worth exporting. prepareSettings has to run before startServer
// in a test that needs them; responseOf is meant for exchanges that are expected to succeed.
class LanExportTest : public test::lan::ServerFixture {
protected:
    // Five saved connections with passwords in the keychain, three of them in the sealed
    // cache that reading without prompts relies on, and a dark theme.
    void prepareSettings() {
        // Starts from the loaded settings and not from an empty object, so that saving the
        // sections keeps what the fixture had already set in them.
        Settings current = settings->load();
        for (int i = 1; i <= 5; ++i) {
            FtpConnectionInfo connection;
            connection.name = QStringLiteral("server-%1").arg(i);
            connection.host = QStringLiteral("host%1.example").arg(i);
            connection.username = QStringLiteral("ann");
            current.connections.append(connection);
            credentials->setPassword(ftp, connection.name, QStringLiteral("secret-%1").arg(i), {});
        }
        current.general.theme = QStringLiteral("dark");
        settings->saveSections(current, SettingsSync::sections());
        const ConnectionPasswords passwords(credentials, ftp);
        ConnectionPasswords::Changes cached;
        // Only server-1 to server-3 go into the sealed cache; the passwords of server-4 and
        // server-5 exist in the keychain alone. That is where the token partial and the skipped
        // count of 2 come from in the first test: 5 connections less 3 cached passwords.
        for (int i = 1; i <= 3; ++i)
            cached.insert(QStringLiteral("server-%1").arg(i), QStringLiteral("secret-%1").arg(i));
        SyncSecrets::remember(passwords, cached, settings->configDirectory(), syncKey, {});
    }

    LanMessage responseOf(const Exchange& exchange) {
        EXPECT_EQ(exchange.answers,
                  (QStringList{QStringLiteral("sync_response"), QStringLiteral("package")}));
        // If no frame arrived, a message of type none is parsed in place of the first one. The
        // list is then not read past its end, and the failed expectation above tells what went
        // wrong.
        return LanMessage::parse(
            exchange.frames.value(0, LanMessage::create(QStringLiteral("none"), {}).raw()));
    }
};

TEST_F(LanExportTest, ServesTheWantedCategoriesWithThePasswordsItCanReadAndRecordsThePull) {
    prepareSettings();
    // The fixture leaves sharing off for this peer, so a test that expects passwords in the
    // package has to switch it on before the server starts.
    peers[0].sharePasswords = true;
    // This clock stands still unless a test advances it, so the second request further down
    // arrives with no time passed and falls inside the interval between two pulls.
    time = &clock;
    startServer();
    // The last wanted item is well formed but names no known category, and has to be left out
    // without failing the request. The name has two spaces in a row on purpose: it is stored with
    // one.
    const Exchange exchange =
        talk(paired, {syncRequest({QStringLiteral("connections"), QStringLiteral("passwords"),
                                   QStringLiteral("theme"), QStringLiteral("from_a_later_version")},
                                  {{QStringLiteral("name"), QStringLiteral("Laptop  B")},
                                   {QStringLiteral("port"), 28218}})});
    EXPECT_EQ(exchange.greeting, QStringLiteral("welcome"));
    EXPECT_TRUE(exchange.closedInOrder);
    const LanMessage response = responseOf(exchange);
    EXPECT_EQ(response.token(QStringLiteral("passwords"), 32), QStringLiteral("partial"));
    EXPECT_EQ(response.integer(QStringLiteral("skipped"), 0, 100), 2);

    const QJsonObject package = readWithTomllib(exchange.frames.value(1));
    EXPECT_EQ(
        strings(package.value(QStringLiteral("categories"))),
        (QStringList{QStringLiteral("connections"), QStringLiteral("passwords"), QStringLiteral("theme")}));
    EXPECT_EQ(package.value(QStringLiteral("device_name")).toString(), QStringLiteral("Serwer"));
    const QStringList keys = strings(package.value(QStringLiteral("keys")));
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(keys.contains(QStringLiteral("connection/server-%1").arg(i)))
            << keys.join(' ').toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("setting/general/theme"))) << keys.join(' ').toStdString();
    EXPECT_EQ(
        strings(package.value(QStringLiteral("passwords"))),
        (QStringList{QStringLiteral("secret-1"), QStringLiteral("secret-2"), QStringLiteral("secret-3")}));

    {
        // The block holds the mutex for these reads only and releases it before the next request
        // goes out. ASSERT_EQ leaves the test if no event came, so index 0 exists in the lines
        // below it.
        std::lock_guard lock(servedMutex);
        ASSERT_EQ(servedEvents.size(), 1);
        EXPECT_TRUE(servedEvents[0].passwordsSent);
        EXPECT_EQ(servedEvents[0].peer.key, QString::fromLatin1(paired->fingerprint().toHex()));
        EXPECT_EQ(servedEvents[0].peer.name, QStringLiteral("Laptop B"))
            << "the entry as stored after the pull";
    }
    // Name and port are the ones the request carried, the name after its spaces were cleaned up.
    // lastServed marks a completed pull; the test of malformed requests relies on it staying
    // unset.
    const std::optional<LanPeer> stored = store()->find(paired->fingerprint());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stored->port, 28218);
    EXPECT_EQ(stored->name, QStringLiteral("Laptop B"));
    EXPECT_TRUE(stored->lastServed);
    const QString shortKey = LanWire::shortForm(paired->fingerprint());
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("served %1 (passwords: partial)").arg(shortKey)});

    // Too soon for the same computer: the slot is refused before any work.
    clearLog();
    const Exchange again = talk(paired, {syncRequest({QStringLiteral("theme")})});
    EXPECT_EQ(again.answers, QStringList{QStringLiteral("error busy")});
    EXPECT_EQ(logLines(),
              QStringList{QStringLiteral("server: request from %1 refused (busy)").arg(shortKey)});
}

TEST_F(LanExportTest, ThePackageIsTheSettingsExportOfTheWantedCategories) {
    prepareSettings();
    startServer();
    const Exchange exchange =
        talk(paired, {syncRequest({QStringLiteral("connections"), QStringLiteral("theme")})});
    const LanMessage response = responseOf(exchange);
    EXPECT_EQ(response.token(QStringLiteral("passwords"), 32), QStringLiteral("none"));
    EXPECT_EQ(response.integer(QStringLiteral("skipped"), 0, 100), 0);
    SyncPackage served = SyncPackage::parse(QString::fromUtf8(exchange.frames.value(1)));

    // These values have to agree with those the served package was made with, the version and
    // device name below included, since a difference that reaches the TOML fails the comparison.
    SyncContext context;
    context.platform = QStringLiteral("linux");
    context.homeDirectory = dir.path();
    const SyncPackage direct =
        SettingsSync::exportPackage(*settings, {SyncCategory::Connections, SyncCategory::Theme}, context,
                                    QStringLiteral("1.0.0"), QStringLiteral("Serwer"));
    // The two exports are made at different moments, so the time of one is copied to the other.
    // The rest has to be equal as text, the order of entries included.
    served.exportedAt = direct.exportedAt;
    EXPECT_EQ(served.toToml(), direct.toToml());
    EXPECT_FALSE(servedEvents.value(0).passwordsSent);
}

// The passwords are asked for, saved and partly cached, but sharing is off for this pairing. That
// holds back one category and does not fail the request: the connections still go out and the
// token gives the reason.
TEST_F(LanExportTest, PasswordsStayHomeWhenThePairingDoesNotShareThem) {
    prepareSettings();
    startServer();
    const Exchange exchange =
        talk(paired, {syncRequest({QStringLiteral("connections"), QStringLiteral("passwords")})});
    const LanMessage response = responseOf(exchange);
    EXPECT_EQ(response.token(QStringLiteral("passwords"), 32), QStringLiteral("not_shared"));
    EXPECT_EQ(response.integer(QStringLiteral("skipped"), 0, 100), 0);
    const QJsonObject package = readWithTomllib(exchange.frames.value(1));
    EXPECT_EQ(strings(package.value(QStringLiteral("categories"))),
              QStringList{QStringLiteral("connections")});
    EXPECT_TRUE(strings(package.value(QStringLiteral("passwords"))).isEmpty());
    // Says more than the empty list above: with sharing off, the keychain must not even be asked.
    EXPECT_EQ(credentials->passwordReads(), 0);
}

TEST_F(LanExportTest, AKeychainThatCannotAnswerSendsThePackageWithoutPasswords) {
    prepareSettings();
    peers[0].sharePasswords = true;
    // Has to come after prepareSettings, which saves its passwords through the same object.
    credentials->setUnavailable(true);
    startServer();
    const Exchange exchange =
        talk(paired, {syncRequest({QStringLiteral("connections"), QStringLiteral("passwords")})});
    const LanMessage response = responseOf(exchange);
    EXPECT_EQ(response.token(QStringLiteral("passwords"), 32), QStringLiteral("unavailable"));
    const QJsonObject package = readWithTomllib(exchange.frames.value(1));
    // The category is missing from the list, not present with nothing in it; the reason travels in
    // the response's token.
    EXPECT_EQ(strings(package.value(QStringLiteral("categories"))),
              QStringList{QStringLiteral("connections")});
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("served %1 (passwords: unavailable)")
                                          .arg(LanWire::shortForm(paired->fingerprint()))})
        << "a failing keychain is not logged as a failed read";
}

// An unknown item is dropped, which leaves an empty set of categories. That is still a valid
// request: it gets a response with the token none and a package without entries, not bad_request.
TEST_F(LanExportTest, AnEmptyWantGetsAnEmptyPackage) {
    startServer();
    const Exchange exchange = talk(paired, {syncRequest({QStringLiteral("unknown_thing")})});
    const LanMessage response = responseOf(exchange);
    EXPECT_EQ(response.token(QStringLiteral("passwords"), 32), QStringLiteral("none"));
    const QJsonObject package = readWithTomllib(exchange.frames.value(1));
    EXPECT_TRUE(strings(package.value(QStringLiteral("categories"))).isEmpty());
    EXPECT_TRUE(strings(package.value(QStringLiteral("keys"))).isEmpty());
}

TEST_F(LanExportTest, WithoutTheSyncKeyTheConnectionClosesWithoutAnAnswer) {
    // The greeting does not depend on the key, so the client is welcomed first and the connection
    // ends only once the request is in, with no error frame, log line or served event.
    keyAvailable = false;
    startServer();
    const Exchange exchange = talk(paired, {syncRequest({QStringLiteral("theme")})});
    EXPECT_EQ(exchange.greeting, QStringLiteral("welcome"));
    EXPECT_TRUE(exchange.answers.isEmpty());
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_TRUE(servedEvents.isEmpty());
}

TEST_F(LanExportTest, MalformedRequestsAreBadRequestsAndChangeNothing) {
    // Each refusal still counts as this computer's pull: the clock moves past the interval.
    time = &clock;
    startServer();
    QStringList seventeen;
    // Repeats one valid item, so each item would pass by itself and it is the list as a whole that
    // has to be refused.
    for (int i = 0; i < 17; ++i)
        seventeen.append(QStringLiteral("theme"));
    const QString shortKey = LanWire::shortForm(paired->fingerprint());
    const std::optional<LanPeer> peer = store()->find(paired->fingerprint());
    ASSERT_TRUE(peer);
    const QString peerKey = peer->key();
    struct Case {
        const char* name;
        QByteArray request;
    };
    // Each case breaks one rule and keeps the other fields valid, so the answer can be traced to
    // that rule. 65536 is one above the largest port number, and Theme differs from a valid item
    // only by its capital letter.
    const std::vector<Case> cases{
        {"17 wanted items", syncRequest(seventeen)},
        {"a 65-character name",
         syncRequest({QStringLiteral("theme")}, {{QStringLiteral("name"), QString(65, 'n')}})},
        {"no want",
         LanMessage::create(QStringLiteral("sync_request"), {{QStringLiteral("version"), 1}}).raw()},
        {"a want item that is no token", syncRequest({QStringLiteral("Theme")})},
        {"port 65536", syncRequest({QStringLiteral("theme")}, {{QStringLiteral("port"), 65536}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        // The probe at the end of the previous round took a slot for this same computer, which
        // starts its interval anew. Without another 3 s the next request would be answered with
        // busy.
        clock.advance(LanTimeouts::seconds(3));
        const Exchange exchange = talk(paired, {c.request});
        EXPECT_EQ(exchange.answers, QStringList{QStringLiteral("error bad_request")});
        EXPECT_EQ(logLines(), QStringList{QStringLiteral("serving %1: bad request").arg(shortKey)});
        // The server gives up its one serving just after the answer has gone out; under
        // load the next request could otherwise meet it still held and be told "busy".
        clock.advance(LanTimeouts::seconds(3));
        bool free = false;
        for (int attempt = 0; attempt < 500 && !free; ++attempt) {
            // The returned slot is a temporary, so a successful probe gives the export free again
            // at the end of this statement. A try that fails because the export is taken does not
            // count as a pull, so the loop can repeat it with the clock standing still, up to 500
            // times 10 ms apart.
            free = settingsExport()->tryBegin(peerKey) != nullptr;
            if (!free)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(free) << "the serving was never given up";
    }
    const std::optional<LanPeer> stored = store()->find(paired->fingerprint());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, QStringLiteral("Laptop"));
    // A refused request may take up the interval, but it must not be recorded as a pull, nor may
    // its name replace the stored one.
    EXPECT_FALSE(stored->lastServed);
}

TEST_F(LanExportTest, ASettingsLockHeldElsewhereMakesTheServingBusy) {
    // The serving waits this long for the settings lock before it gives up, and the test waits
    // along with it, hence the short limit.
    timeouts.exportLock = LanTimeouts::seconds(0.5);
    prepareSettings();
    startServer();
    // Kept until the end of the test, so the lock is taken during the whole exchange.
    const auto held = settings->acquireWriteLock();
    const Exchange exchange = talk(paired, {syncRequest({QStringLiteral("theme")})});
    EXPECT_EQ(exchange.answers, QStringList{QStringLiteral("error busy")});
    // Not the wording for a refused slot, which reads "server: request from ... refused (busy)".
    // Here the serving had begun and failed at the lock, though the client sees the same error
    // busy.
    EXPECT_EQ(logLines(),
              QStringList{
                  QStringLiteral("serving %1 refused: busy").arg(LanWire::shortForm(paired->fingerprint()))});
    EXPECT_TRUE(servedEvents.isEmpty());
}

TEST_F(LanExportTest, ServingSwitchedOffIsRefused) {
    // Unlike a missing sync key, this is told to the client with an error of its own.
    serving = false;
    startServer();
    const Exchange exchange = talk(paired, {syncRequest({QStringLiteral("theme")})});
    EXPECT_EQ(exchange.answers, QStringList{QStringLiteral("error not_serving")});
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("server: request from %1 refused (not_serving)")
                                          .arg(LanWire::shortForm(paired->fingerprint()))});
}

// Asks the exporter for slots directly, with no server between, so that the clock and the slots
// held are the only things that decide.
TEST_F(LanExportTest, OneServingAtATimeAndThreeSecondsPerComputer) {
    time = &clock;
    auto exporter = settingsExport();
    const QString first = QString::fromLatin1(paired->fingerprint().toHex());
    const QString second = QString::fromLatin1(stranger->fingerprint().toHex());
    auto slot = exporter->tryBegin(first);
    ASSERT_TRUE(slot);
    EXPECT_FALSE(exporter->tryBegin(second)) << "another serving runs";
    slot->dispose();
    // A slot may be disposed twice; the second call must change nothing, and the export has to be
    // free for the next computer.
    slot->dispose();
    auto other = exporter->tryBegin(second);
    EXPECT_TRUE(other) << "a refusal because the export was taken does not count as a pull";
    // Frees the export first, so that the refusal below can only come from the interval of the
    // first computer and not from a slot still held.
    other.reset();
    EXPECT_FALSE(exporter->tryBegin(first.toUpper())) << "the same computer within 3 s, in any letter case";
    // Exactly 3 s is enough: the interval is over at its end, not after it.
    clock.advance(LanTimeouts::seconds(3));
    EXPECT_TRUE(exporter->tryBegin(first));
}

TEST_F(LanExportTest, ReadsTheRequestFields) {
    const auto parse = [](std::vector<LanMessage::Field> fields) {
        return LanExport::parse(LanMessage::create(QStringLiteral("sync_request"), fields));
    };
    const LanExport::Request full =
        parse({{QStringLiteral("want"), QStringList{QStringLiteral("theme"), QStringLiteral("fonts_of_later"),
                                                    QStringLiteral("passwords")}},
               {QStringLiteral("name"), QStringLiteral("")},
               {QStringLiteral("port"), 28219}});
    // fonts_of_later is dropped in silence because it names no known category; the two known items
    // stay.
    EXPECT_EQ(full.want, (QSet<SyncCategory>{SyncCategory::Theme, SyncCategory::Passwords}));
    EXPECT_EQ(full.deviceName, QStringLiteral("?")) << "an empty name is cleaned to ?";
    EXPECT_EQ(full.port, 28219);
    // Name and port may be left out: the name is then absent, which differs from the ? of a
    // cleaned one, and the port reads as 0. An empty want list is valid too, whereas a request
    // without the field is refused.
    const LanExport::Request bare = parse({{QStringLiteral("want"), QStringList{}}});
    EXPECT_TRUE(bare.want.isEmpty());
    EXPECT_EQ(bare.deviceName, std::nullopt);
    EXPECT_EQ(bare.port, 0);
}

TEST_F(LanExportTest, PasswordsStatusTokens) {
    const std::vector<std::pair<LanPasswordsStatus, QString>> tokens{
        {LanPasswordsStatus::None, QStringLiteral("none")},
        {LanPasswordsStatus::Included, QStringLiteral("included")},
        {LanPasswordsStatus::Partial, QStringLiteral("partial")},
        {LanPasswordsStatus::NotShared, QStringLiteral("not_shared")},
        {LanPasswordsStatus::Unavailable, QStringLiteral("unavailable")},
    };
    for (const auto& [status, token] : tokens) {
        EXPECT_EQ(LanExport::passwordsWireValue(status), token);
        EXPECT_EQ(LanExport::passwordsStatusOf(token), status);
    }
    EXPECT_EQ(LanExport::passwordsStatusOf(QStringLiteral("Partial")), std::nullopt);
    // A number outside the enum throws, while an unknown token gives an empty result: the first
    // can only arise in the program itself, the second can arrive from another computer.
    EXPECT_THROW(LanExport::passwordsWireValue(LanPasswordsStatus(5)), ArgumentOutOfRangeException);
}

} // namespace
} // namespace qb
