/*
 * Runs LanPeerStore against a real file in a temporary directory, through adding, updating,
 * removing, retrying, flushing and disposal. The fixture gives the store a write step that fails
 * on demand and a clock that moves when a test advances it, so a test decides which attempt fails
 * and when a retry pause ends. Results are compared across the store's memory, the file as decoded
 * or hashed from disk, and the log text. An operation that pauses has to run on a second thread,
 * because the test thread is the one that advances the clock.
 */
#include "LanPairingTestData.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/filesystems/FileSystemException.h"
#include "core/logging/TransferLog.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanPairingFile.h"
#include "network/lan/LanPeerStore.h"
#include "support/ManualTimeProvider.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <future>

using namespace qb;
using namespace qb::test::lan;
using qb::test::ManualTimeProvider;

namespace {

class LanPeerStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        // The data subdirectory is named here but not created, so saving the first file also has
        // to cope with a directory that does not exist yet.
        dataDirectory = directory.filePath(QStringLiteral("data"));
        log = std::make_unique<TransferLog>(directory.filePath(QStringLiteral("transfers.log")));
    }

    // The system's file steps, with writes that fail while failWrites is above zero
    // (counting down) or below zero (for good).
    LanPeerStore::Files failingFiles() {
        LanPeerStore::Files system = LanPeerStore::Files::system();
        LanPeerStore::Files files;
        // The lambda captures the fixture, so a store made with it must not outlive the test. The
        // counter goes up before the failure check, so writes counts attempts, not successes: one
        // failure and one good retry make 2.
        files.write = [this, system](const QString& path, const QByteArray& bytes) {
            ++writes;
            // With failWrites at 1 the first attempt throws and leaves 0, so the retry reaches the
            // disk. With 2 both the first attempt and the retry throw. A negative value is not
            // counted down and lasts until a test resets it.
            if (failWrites != 0) {
                if (failWrites > 0)
                    --failWrites;
                throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                          QStringLiteral("disk full"));
            }
            system.write(path, bytes);
        };
        files.remove = system.remove;
        return files;
    }

    // Building a store writes nothing, even with persisted set to true. A test that wants to
    // compare file contents before and after a step first has to cause a save, for example with
    // setServing(false), which differs from the true in pairingData(). The store gets plain
    // pointers to the clock and the log, which the fixture owns.
    std::unique_ptr<LanPeerStore> makeStore(const LanPairingData& data, bool persisted) {
        return std::make_unique<LanPeerStore>(dataDirectory, syncKey(), data, persisted, &clock, log.get(),
                                              failingFiles());
    }

    QString path() const { return LanPeerStore::pathIn(dataDirectory); }

    // An unreadable file gives an empty array, and two of those would compare equal. A test that
    // relies on an unchanged hash therefore needs to know that the file existed when the first
    // hash was taken.
    QByteArray fileHash() const {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

    // Decodes what is on disk with a fresh copy of the key, independently of the store's memory,
    // so a test can tell a saved change from one that is held in memory. Callers that dereference
    // the result directly need the file to exist.
    std::optional<LanPairingData> fileData() const {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        std::optional<LanPairingData> data;
        EXPECT_EQ(LanPairingFile::open(file.readAll(), syncKey(), data), 0);
        return data;
    }

    QString logText() const {
        QFile file(log->path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Runs an operation that will pause before its retry, lets the pause pass on the
    // clock and waits for the operation's end.
    template <class Operation> void throughRetryPause(Operation operation) {
        // The async policy forces a real second thread. A deferred call would not start until the
        // wait at the end, and the operation blocks until this thread moves the clock.
        auto running = std::async(std::launch::async, operation);
        // The clock may move only once the pause is armed; time advanced earlier would not count
        // towards it.
        ASSERT_TRUE(clock.waitForTimers(1)) << "no retry pause was armed";
        // 99 ms must not release the operation and the 100th must, which pins the pause to exactly
        // 100 ms. The 50 ms wait is real time, giving an operation that resumed too early the
        // chance to finish and be noticed.
        clock.advance(std::chrono::milliseconds(99));
        EXPECT_EQ(running.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        clock.advance(std::chrono::milliseconds(1));
        ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // Rethrows on the test thread whatever the operation threw, which is how callers can wrap
        // this helper in try or EXPECT_THROW.
        running.get();
    }

    // Declared first and so destroyed last, after the log whose file lies inside it.
    QTemporaryDir directory;
    QString dataDirectory;
    std::unique_ptr<TransferLog> log;
    ManualTimeProvider clock;
    // Atomic because the write step can run on the thread started by throughRetryPause() while the
    // test thread sets or reads the counters.
    std::atomic<int> failWrites{0};
    std::atomic<int> writes{0};
};

} // namespace

TEST_F(LanPeerStoreTest, WritesAPrivateFileThatAnIndependentReaderOpens) {
    // Keys of a later version, at the top and in an entry: a value, a table, an array of tables.
    LanPairingData data = pairingData(0);
    data.extra->set(QStringLiteral("later"), QStringLiteral("top"));
    TomlTablePtr options = TomlTable::create();
    options->set(QStringLiteral("mode"), QStringLiteral("fast"));
    data.extra->set(QStringLiteral("options"), options);
    TomlArrayPtr devices = TomlArray::create();
    for (int i = 1; i <= 2; ++i) {
        TomlTablePtr device = TomlTable::create();
        device->set(QStringLiteral("id"), i);
        devices->append(device);
    }
    data.extra->set(QStringLiteral("devices"), devices);
    auto store = makeStore(data, false);
    int changes = 0;
    store->connectChanged([&] { ++changes; });

    LanPeer first = pairedPeer(1, QStringLiteral("Desk"));
    first.address = QStringLiteral("192.168.1.20");
    first.port = 28218;
    first.extra->set(QStringLiteral("future"), QStringLiteral("kept"));
    TomlTablePtr nested = TomlTable::create();
    nested->set(QStringLiteral("depth"), 2);
    first.extra->set(QStringLiteral("nested"), nested);
    TomlArrayPtr history = TomlArray::create();
    TomlTablePtr entry = TomlTable::create();
    entry->set(QStringLiteral("when"), 5);
    history->append(entry);
    first.extra->set(QStringLiteral("history"), history);
    store->addOrReplace(first, {});
    store->addOrReplace(pairedPeer(2, QStringLiteral("Laptop")), {});
    EXPECT_EQ(changes, 2);
    // The store was created with persisted false, so it is the first saved pairing that turns the
    // flag on.
    EXPECT_TRUE(store->current().persisted);

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &status), 0);
    // The mask drops the file type bits from st_mode; what remains must be read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Decodes the file without the project's own reader, so an error made alike in writing and
    // reading would still show. It also spells out the layout: bytes 0 to 5 are the magic, 6 and 7
    // are 0 and 1, 8 to 19 are the nonce, and the rest is AES-GCM output. The first 8 bytes are
    // passed as associated data, so changing them breaks decryption. The cipher key is derived
    // from the sync key by HKDF with SHA-256, no salt and the label as info.
    const char* script = R"(
import json, sys, tomllib
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
data = open(sys.argv[1], 'rb').read()
assert data[:6] == b'QBSLAN' and data[6] == 0 and data[7] == 1
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=sys.argv[3].encode('ascii')).derive(bytes.fromhex(sys.argv[2]))
document = tomllib.loads(AESGCM(key).decrypt(data[8:20], data[20:], data[:8]).decode('utf-8'))
print(json.dumps({'format': document['format'], 'keys': list(document), 'peers': [list(p) for p in document['peers']],
                  'top': {k: document[k] for k in ('later', 'options', 'devices')},
                  'first': {k: document['peers'][0][k] for k in ('name', 'address', 'port', 'future', 'nested', 'history')}}))
)";
    // The interpreter needs tomllib and the cryptography package. A missing interpreter or module
    // fails the test instead of skipping it.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty());
    QProcess reader;
    // With -c, the arguments after the script start at sys.argv[1]: the path, the key in hex, then
    // the label.
    reader.start(python,
                 {QStringLiteral("-c"), QString::fromUtf8(script), path(),
                  QString::fromLatin1(syncKey().toHex()), QString::fromLatin1(LanPairingFile::label())});
    ASSERT_TRUE(reader.waitForFinished(30000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const QByteArray output = reader.readAllStandardOutput().trimmed();
    // The comparison is on exact text, so it also pins the order of keys in the file: unknown
    // top-level keys come before peers, and unknown keys of an entry come after its known ones.
    // The second computer has no address and its address key is left out, while port, last_sync
    // and last_served are written although the test did not set them.
    EXPECT_EQ(
        output,
        QByteArray(
            R"({"format": 1, "keys": ["format", "created", "serving", "certificate", "private_key", "later", "options", )"
            R"("devices", "peers"], )"
            R"("peers": [["key", "name", "platform", "paired", "discovery_key", "share_passwords", "address", )"
            R"("port", "last_sync", "last_served", "future", "nested", "history"], ["key", "name", "platform", )"
            R"("paired", "discovery_key", "share_passwords", "port", "last_sync", "last_served"]], )"
            R"("top": {"later": "top", "options": {"mode": "fast"}, "devices": [{"id": 1}, {"id": 2}]}, )"
            R"("first": {"name": "Desk", "address": "192.168.1.20", "port": 28218, "future": "kept", )"
            R"("nested": {"depth": 2}, "history": [{"when": 5}]}})"));

    // The unknown keys survive a rewrite of another entry.
    store->setServing(false, {});
    const std::optional<LanPairingData> reread = fileData();
    ASSERT_TRUE(reread);
    EXPECT_FALSE(reread->serving);
    EXPECT_EQ(reread->extra->keys(),
              (QStringList{QStringLiteral("later"), QStringLiteral("options"), QStringLiteral("devices")}));
    EXPECT_EQ(reread->peers[0].extra->keys(),
              (QStringList{QStringLiteral("future"), QStringLiteral("nested"), QStringLiteral("history")}));
    EXPECT_EQ(reread->peers[0]
                  .extra->value(QStringLiteral("history"))
                  .array()
                  ->at(0)
                  .table()
                  ->value(QStringLiteral("when"))
                  .integer(),
              5);
}

// Seeds 0 to 31 fill the store to its limit of 32. Seed 99 yields a new key and would be entry 33,
// while seed 5 yields the key already held at index 5, so that call replaces an entry and is
// allowed in a full store.
TEST_F(LanPeerStoreTest, The33rdComputerIsRefusedAndAStoredOneIsReplacedInPlace) {
    LanPairingData data = pairingData(32);
    data.peers[5].sharePasswords = true;
    data.peers[5].extra->set(QStringLiteral("old"), 1);
    auto store = makeStore(data, true);
    // Causes a first save, so that there is a file whose hash can be compared after the refusal.
    store->setServing(false, {});
    const QByteArray before = fileHash();
    ASSERT_FALSE(before.isEmpty());
    try {
        store->addOrReplace(pairedPeer(99), {});
        FAIL() << "a 33rd computer was stored";
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::PeerLimit);
    }
    EXPECT_EQ(fileHash(), before);
    EXPECT_EQ(store->current().data.peers.size(), 32);

    LanPeer again = pairedPeer(5, QStringLiteral("Renamed"));
    store->addOrReplace(again, {});
    LanPairingData now = store->current().data;
    ASSERT_EQ(now.peers.size(), 32);
    EXPECT_EQ(now.peers[5].name, QStringLiteral("Renamed"));
    EXPECT_TRUE(now.peers[5].sharePasswords) << "re-pairing keeps the share-passwords choice";
    EXPECT_TRUE(now.peers[5].extra->contains(QStringLiteral("old")))
        << "a new entry without unknown keys keeps the old ones";
    // Unknown keys are taken as a whole set, not merged: once the new entry brings one of its own,
    // the old one is gone.
    again.extra->set(QStringLiteral("new"), 2);
    store->addOrReplace(again, {});
    EXPECT_EQ(store->current().data.peers[5].extra->keys(), QStringList{QStringLiteral("new")});
    EXPECT_EQ(fileData()->peers[5].name, QStringLiteral("Renamed"));
}

TEST_F(LanPeerStoreTest, AWriteThatFailsOnceIsRetriedAfter100Milliseconds) {
    auto store = makeStore(pairingData(1), true);
    failWrites = 1;
    throughRetryPause([&] { store->addOrReplace(pairedPeer(7), {}); });
    // One failed attempt plus one retry. The recovered failure leaves no trace in the log, and the
    // file holds the initial computer and the new one.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(fileData()->peers.size(), 2);
    EXPECT_FALSE(logText().contains(QStringLiteral("failed"))) << logText().toStdString();

    // Two failures: a storage error, and nothing changes.
    failWrites = 2;
    const QByteArray before = fileHash();
    try {
        throughRetryPause([&] { store->addOrReplace(pairedPeer(8), {}); });
        FAIL() << "two failed writes were not reported";
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::Storage);
        EXPECT_TRUE(error.inner());
    }
    // Memory and file must agree after the error: the new computer may not stay in memory when it
    // could not be saved.
    EXPECT_EQ(store->current().data.peers.size(), 2);
    EXPECT_EQ(fileHash(), before);

    // A cancellation during the pause ends the operation with nothing changed.
    failWrites = 1;
    CancellationSource source;
    auto running =
        std::async(std::launch::async, [&] { store->addOrReplace(pairedPeer(9), source.token()); });
    ASSERT_TRUE(clock.waitForTimers(1));
    // The clock is not advanced here, so it has to be the cancellation that ends the pause.
    source.cancel();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(running.get(), OperationCanceled);
    EXPECT_EQ(store->current().data.peers.size(), 2);
    // No write is set to fail any more, so this throw comes from the token alone: an operation
    // that starts with a cancelled token is refused.
    EXPECT_THROW(store->addOrReplace(pairedPeer(9), source.token()), OperationCanceled);
}

TEST_F(LanPeerStoreTest, ABestEffortUpdateWhileTheDiskFailsIsKeptInMemoryAndFlushedLater) {
    auto store = makeStore(pairingData(2), true);
    // Puts a file on disk without a sync time, so the later check can show that the failed save
    // left the old contents.
    store->setServing(false, {});
    int changes = 0;
    store->connectChanged([&] { ++changes; });
    const QString key = store->current().data.peers[1].key();
    const QDateTime pulled = QDateTime::fromMSecsSinceEpoch(1767230000000, Qt::UTC);

    failWrites = -1;
    // The false passed as third argument selects the best-effort mode. It still makes one retry
    // after the pause, but then returns normally, keeps the change in memory and logs the failure.
    throughRetryPause([&] {
        store->update(key,
                      [&](const LanPeer& peer) {
                          LanPeer changed = peer;
                          changed.lastSync = pulled;
                          changed.address = QStringLiteral("10.0.0.5");
                          return changed;
                      },
                      false, {});
    });
    // Looking up by the upper-case key must find the same entry, as the text form is compared
    // without regard to case.
    EXPECT_EQ(store->find(key.toUpper())->lastSync, pulled);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("[lan] pairing file: saving changes failed (FileSystemException), kept in memory")))
        << logText().toStdString();
    EXPECT_FALSE(fileData()->peers[1].lastSync.has_value());

    failWrites = 0;
    // Runs directly on the test thread, which works because the write now succeeds; a pause would
    // wait for a clock that nobody moves.
    store->flush();
    EXPECT_EQ(fileData()->peers[1].lastSync, pulled);
    EXPECT_EQ(fileData()->peers[1].address, QStringLiteral("10.0.0.5"));
    const int written = writes;
    store->flush();
    // The first flush cleared the unsaved state, so the second has nothing to do. The change was
    // announced when it was made in memory, so saving it later raises no second event.
    EXPECT_EQ(writes, written) << "a flush with nothing unsaved wrote";
    EXPECT_EQ(changes, 1) << "a flush raised an event";

    // A strict update reports the failure and changes nothing.
    failWrites = -1;
    // With true as third argument the same failure is thrown after the retry, and the entry in
    // memory keeps its old value.
    EXPECT_THROW(throughRetryPause([&] {
                     store->update(key,
                                   [](const LanPeer& peer) {
                                       LanPeer changed = peer;
                                       changed.sharePasswords = true;
                                       return changed;
                                   },
                                   true, {});
                 }),
                 LanSyncException);
    EXPECT_FALSE(store->find(key)->sharePasswords);
    failWrites = 0;
}

TEST_F(LanPeerStoreTest, UpdatesThatChangeNothingOrTheKey) {
    auto store = makeStore(pairingData(2), true);
    int changes = 0;
    store->connectChanged([&] { ++changes; });
    const QString key = store->current().data.peers[0].key();
    // A callback that returns an equal entry causes neither a write nor an event, even in strict
    // mode.
    store->update(key, [](const LanPeer& peer) { return peer; }, true, {});
    // A key that no stored computer has is ignored without an error.
    store->update(QString(64, QLatin1Char('0')), [](const LanPeer& peer) { return peer; }, true, {});
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(writes, 0);
    try {
        // The entry for seed 50 has another key than the one being updated. Taking it would swap
        // one computer's identity for another's, so the store throws and leaves the entry as it
        // was.
        store->update(key, [](const LanPeer&) { return pairedPeer(50); }, true, {});
        FAIL() << "a change of key was taken";
    } catch (const InvalidOperationException& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Zmiana wpisu sparowanego komputera nie może zmienić jego klucza."));
    }
    EXPECT_EQ(store->current().data.peers[0].key(), key);
    EXPECT_THROW(store->update(QString(), [](const LanPeer& peer) { return peer; }, true, {}),
                 ArgumentNullException);
    EXPECT_THROW(store->update(key, nullptr, true, {}), ArgumentNullException);
}

// The result of remove() tells whether nothing is paired after the call, not whether the key was
// found. An unknown key gives true on an empty store and false while two computers are paired;
// removing the first of two gives false, and removing the second gives true.
TEST_F(LanPeerStoreTest, RemovingServingAndLookUps) {
    auto store = makeStore(pairingData(0), false);
    int changes = 0;
    store->connectChanged([&] { ++changes; });
    EXPECT_TRUE(store->remove(QString(64, QLatin1Char('a')), {})) << "nothing is paired";
    store->removeAll({});
    EXPECT_EQ(changes, 0) << "removing from an empty store in memory changed something";

    // With nothing paired, the switch changes memory and raises an event but creates no file. The
    // value is kept and goes into the file that the first pairing creates.
    store->setServing(false, {});
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(QFile::exists(path())) << "the switch alone wrote a file";
    store->addOrReplace(pairedPeer(1), {});
    store->addOrReplace(pairedPeer(2), {});
    EXPECT_FALSE(fileData()->serving);

    const LanPeer stored = store->current().data.peers[0];
    EXPECT_EQ(store->find(stored.keyBytes)->name, stored.name);
    // A key of 31 bytes instead of 32 matches nothing; a prefix is not enough.
    EXPECT_FALSE(store->find(stored.keyBytes.left(31)).has_value());
    EXPECT_EQ(store->find(stored.key().toUpper())->key(), stored.key());
    EXPECT_THROW(store->find(QString()), ArgumentNullException);

    EXPECT_FALSE(store->remove(QString(64, QLatin1Char('a')), {})) << "computers are still paired";
    EXPECT_FALSE(store->remove(stored.key(), {}));
    EXPECT_TRUE(QFile::exists(path()));
    EXPECT_TRUE(store->remove(store->current().data.peers[0].key(), {}));
    EXPECT_FALSE(QFile::exists(path())) << "removing the last pairing kept the file";
    EXPECT_FALSE(store->current().persisted);
    // Removing the last pairing deletes the file but keeps the private key in memory, so a
    // computer paired later in the same run still meets the same identity.
    EXPECT_FALSE(store->current().data.privateKey.isEmpty()) << "the identity stays in memory";
    EXPECT_TRUE(logText().contains(QStringLiteral("pairing file: last pairing removed, file deleted")));
    // The log names a removed computer by the first 8 characters of its key.
    EXPECT_TRUE(logText().contains(QStringLiteral("pairing file: pairing ") + stored.key().left(8) +
                                   QStringLiteral(" removed")));

    store->addOrReplace(pairedPeer(3), {});
    // Restarts the count, as the pairings and removals above raised events too.
    changes = 0;
    store->removeAll({});
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(store->current().data.peers.isEmpty());
}

TEST_F(LanPeerStoreTest, DisposalWipesTheSecretsAndRefusesStrictOperations) {
    auto store = makeStore(pairingData(1), true);
    // An exception from a change handler must not fail the operation that raised the event; it is
    // caught and logged by type name.
    store->connectChanged([] { throw InvalidDataException(QStringLiteral("handler")); });
    store->setServing(false, {});
    EXPECT_TRUE(
        logText().contains(QStringLiteral("pairing file: change handler failed: InvalidDataException")));

    // QByteArray copies share one buffer until someone writes through one of them. These two
    // copies turning to zeros shows that dispose() overwrites the shared buffer itself instead of
    // detaching first, so code that still holds such a copy loses the contents too.
    const QByteArray key = store->syncKey();
    const QByteArray privateKey = store->current().data.privateKey;
    ASSERT_EQ(key, syncKey());
    store->dispose();
    EXPECT_EQ(key, QByteArray(32, '\0'));
    EXPECT_EQ(privateKey, QByteArray(privateKey.size(), '\0'));
    EXPECT_THROW(store->addOrReplace(pairedPeer(4), {}), ObjectDisposedException);
    const QString peerKey = store->current().data.peers[0].key();
    // After disposal a best-effort update and a flush do nothing quietly, while a strict update
    // throws. Reading current() still works, and the list of computers is still there.
    EXPECT_NO_THROW(store->update(peerKey, [](const LanPeer& peer) { return peer; }, false, {}));
    EXPECT_THROW(store->update(peerKey, [](const LanPeer& peer) { return peer; }, true, {}),
                 ObjectDisposedException);
    EXPECT_NO_THROW(store->flush());
}

TEST_F(LanPeerStoreTest, ChecksItsArguments) {
    // Tries to build a store and checks the parameter name in the exception, so each call must
    // have exactly one bad argument for the name to be conclusive.
    const auto refuses = [&](const QString& directory, const QByteArray& key, const LanPairingData& data,
                             ITimeProvider* time, TransferLog* transferLog, const QString& param) {
        try {
            LanPeerStore(directory, key, data, false, time, transferLog);
            ADD_FAILURE() << param.toStdString();
        } catch (const ArgumentException& error) {
            EXPECT_EQ(error.paramName(), param);
        }
    };
    const LanPairingData data = pairingData(1);
    refuses(QString(), syncKey(), data, &clock, log.get(), QStringLiteral("dataDirectory"));
    refuses(dataDirectory, QByteArray(), data, &clock, log.get(), QStringLiteral("syncKey"));
    refuses(dataDirectory, QByteArray(""), data, &clock, log.get(), QStringLiteral("syncKey"));
    refuses(dataDirectory, syncKey(), data, nullptr, log.get(), QStringLiteral("time"));
    refuses(dataDirectory, syncKey(), data, &clock, nullptr, QStringLiteral("log"));
    LanPairingData broken = data;
    // Entries are checked during construction as well, and the error then names peer, not data.
    broken.peers[0].port = -1;
    refuses(dataDirectory, syncKey(), broken, &clock, log.get(), QStringLiteral("peer"));
    EXPECT_EQ(LanPeerStore::pathIn(QStringLiteral("/d")), QStringLiteral("/d/sync-lan.bin"));
    EXPECT_THROW(LanPeerStore::pathIn(QString()), ArgumentException);

    // The store keeps copies: wiping the caller's buffers leaves its own intact.
    LanPairingData mine = pairingData(0);
    QByteArray myKey = syncKey();
    LanPeerStore store(dataDirectory, myKey, mine, false, &clock, log.get());
    myKey.fill('\0');
    mine.privateKey.fill('\0');
    EXPECT_EQ(store.syncKey(), syncKey());
    EXPECT_EQ(store.current().data.privateKey, pairingData(0).privateKey);
}
