/*
 * Runs the sync secrets and their sealed password cache against an in-memory credential store and
 * a temporary directory. The tests start with the 32-byte fingerprint key kept in the store, go on
 * to normal reads that fill the cache file, and then to quiet reads that answer from that file
 * under the same key. A quiet read therefore relies on an earlier normal read or a remember call
 * having sealed the entries with that key. The last test uses the cache class directly and checks
 * its file by mode, by bytes and through a separate decryption in Python.
 */
#include "core/sync/SealedFile.h"
#include "network/credentials/CredentialStoreException.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/credentials/SyncPasswordCache.h"
#include "network/credentials/SyncSecrets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace qb {
namespace {

using namespace std::chrono_literals;

// Service names in the shared store: the fixture files passwords under ftp, while the fingerprint
// key sits under syncService, so an account name cannot collide with the key's item.
const QString ftp = QStringLiteral("QuillBarrow FTP");
const QString syncService = QStringLiteral("QuillBarrow Sync");
const CancellationToken none;

// A file that cannot be opened reads as an empty array, so a missing file shows up in the caller's
// checks on the content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SyncSecretsTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    // Members are initialised in declaration order, so store has to stay above passwords, which
    // receives it here.
    ConnectionPasswords passwords{store, ftp};
    QTemporaryDir directory;

    QString cachePath() const { return directory.filePath(QStringLiteral("sync-passwords.bin")); }
    // Writes to the store alone and leaves the cache file untouched, which lets a test play a
    // change made by another program.
    void setPassword(const char* name, const char* password) {
        store->setPassword(ftp, QString::fromUtf8(name), QString::fromUtf8(password), none);
    }
};

TEST_F(SyncSecretsTest, TheKeyIsMadeOnceAndAnUnreadableOneIsReplaced) {
    // The try variant only looks: an empty store gives nullopt, and the key first appears with the
    // getOrCreate call below.
    EXPECT_EQ(SyncSecrets::tryGetFingerprintKey(store.get(), none), std::nullopt);
    const QByteArray key = SyncSecrets::getOrCreateFingerprintKey(store.get(), none);
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(SyncSecrets::getOrCreateFingerprintKey(store.get(), none), key);
    // The key is stored as Base64 text: 32 bytes make 11 groups of 4 characters, padding included,
    // hence 44.
    EXPECT_EQ(store->getPassword(syncService, QStringLiteral("fingerprint-key"), none)->size(), 44);
    EXPECT_EQ(SyncSecrets::tryGetFingerprintKey(store.get(), none), key);

    // Valid Base64 that decodes to 16 bytes, so it is the length that gets refused and not the
    // encoding.
    store->setPassword(syncService, QStringLiteral("fingerprint-key"), QString::fromLatin1(QByteArray(16, 'k').toBase64()),
                       none);
    try {
        SyncSecrets::tryGetFingerprintKey(store.get(), none);
        FAIL() << "a 16-byte key was accepted";
    } catch (const CredentialStoreException& error) {
        // Compared word for word, so a change to the user-visible text has to be made here too.
        EXPECT_EQ(error.message(), QStringLiteral("Klucz synchronizacji w pęku kluczy jest nieczytelny."));
    }
    // Where the try variant throws, getOrCreate puts a new key in place of the unreadable one.
    // Files sealed under the old key do not open with the new one.
    const QByteArray replaced = SyncSecrets::getOrCreateFingerprintKey(store.get(), none);
    EXPECT_EQ(replaced.size(), 32);
    EXPECT_NE(replaced, key);
}

TEST_F(SyncSecretsTest, ReadsWithoutPromptsFromTheCacheUntilAnItemChanges) {
    setPassword("alpha", "pw-alpha");
    setPassword("beta", "pw-beta");
    setPassword("empty", "");
    // Holds a duplicate, an empty password, a name without an item and a null name. None of them
    // may add an entry to the result or count as unreadable.
    const QStringList names{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("empty"),
                            QStringLiteral("no-item"), QStringLiteral("alpha"), QString()};

    const auto first = SyncSecrets::readPasswords(passwords, names, directory.path(), none);
    const QMap<QString, QString> expected{{QStringLiteral("alpha"), QStringLiteral("pw-alpha")},
                                          {QStringLiteral("beta"), QStringLiteral("pw-beta")}};
    EXPECT_EQ(first.passwords, expected);
    EXPECT_TRUE(first.unreadable.isEmpty());

    // Taken after the first read, so the comparisons below count only the reads that follow it.
    const int readsBefore = store->passwordReads();
    const auto quiet = SyncSecrets::readPasswordsWithoutPrompts(passwords, names, directory.path(), first.key,
                                                                SyncSecrets::infiniteBudget, none);
    EXPECT_EQ(quiet.passwords, expected);
    EXPECT_TRUE(quiet.unreadable.isEmpty());
    EXPECT_EQ(store->passwordReads(), readsBefore) << "a read without prompts touched a secret";

    // A warm normal read asks the keychain for nothing, the empty password included.
    SyncSecrets::readPasswords(passwords, names, directory.path(), none);
    EXPECT_EQ(store->passwordReads(), readsBefore + 1) << "only the sync key itself is read";

    // Changes the item behind the cache's back. The quiet read must report beta as unreadable
    // rather than hand out the old pw-beta, and alpha must still be served.
    setPassword("beta", "changed elsewhere");
    const auto stale = SyncSecrets::readPasswordsWithoutPrompts(passwords, names, directory.path(), first.key, 5s, none);
    EXPECT_EQ(stale.passwords.keys(), QStringList{QStringLiteral("alpha")});
    EXPECT_EQ(stale.unreadable, QStringList{QStringLiteral("beta")});

    // Remembering what was just written makes it readable without prompts again.
    SyncSecrets::remember(passwords, {{QStringLiteral("beta"), QStringLiteral("changed elsewhere")}}, directory.path(),
                          first.key, none);
    const auto refreshed =
        SyncSecrets::readPasswordsWithoutPrompts(passwords, names, directory.path(), first.key, 5s, none);
    EXPECT_EQ(refreshed.passwords.value(QStringLiteral("beta")), QStringLiteral("changed elsewhere"));
    EXPECT_TRUE(refreshed.unreadable.isEmpty());
}

TEST_F(SyncSecretsTest, BudgetAndArgumentErrors) {
    const QByteArray key(32, 'k');
    try {
        // The name list is empty on purpose: the budget is checked even when there is nothing to
        // read.
        SyncSecrets::readPasswordsWithoutPrompts(passwords, {}, directory.path(), key, 0ms, none);
        FAIL() << "a zero budget was accepted";
    } catch (const ArgumentOutOfRangeException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("budget"));
        EXPECT_TRUE(error.message().contains(QStringLiteral("Czas na odczyt musi być dodatni.")));
    }
    // The budget is valid here, so the null directory is what gets refused.
    EXPECT_THROW(SyncSecrets::readPasswordsWithoutPrompts(passwords, {}, QString(), key, 1s, none), ArgumentException);
    EXPECT_THROW(SyncSecrets::getOrCreateFingerprintKey(nullptr, none), ArgumentNullException);

    // A keychain that cannot answer fails the quiet read as a whole.
    store->setUnavailable(true);
    // An outage must not look like an ordinary unreadable item: the call throws instead of listing
    // "a" in unreadable.
    EXPECT_THROW(SyncSecrets::readPasswordsWithoutPrompts(passwords, {QStringLiteral("a")}, directory.path(), key, 1s,
                                                          none),
                 CredentialStoreException);
}

TEST_F(SyncSecretsTest, CacheFileIsPrivateSealedAndOpensByItsByteLayout) {
    SyncPasswordCache cache;
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // zeta goes in before alpha, so the order check on the payload cannot pass through insertion
    // order.
    cache.set(QStringLiteral("zeta"), QStringLiteral("hunter2-secret"), 638'000'000'000'000'000);
    // A null password is still an entry. It must come back as an empty string, not as a missing
    // one.
    cache.set(QStringLiteral("alpha"), QString(), 5);
    cache.save(directory.path(), key);
    EXPECT_FALSE(cache.isChanged());

    const QByteArray sealed = readAll(cachePath());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(cachePath()).constData(), &status), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions:
    // owner read and write, nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The length 8 is given because the header has a zero byte at index 6; a plain C string would
    // end after the six letters.
    EXPECT_TRUE(sealed.startsWith(QByteArray("QBSPWD\x00\x01", 8)));
    EXPECT_FALSE(sealed.contains("hunter2")) << "the password is stored in clear";

    // An independent reader written from the byte layout: HKDF-SHA-256 (empty salt,
    // the label as info), AES-256-GCM with the 8-byte header as associated data.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // Only /usr/bin is searched, and a missing interpreter fails the test instead of skipping it.
    ASSERT_FALSE(python.isEmpty());
    // Bytes 0 to 7 are the header, 8 to 19 the 12-byte nonce, and the rest is the ciphertext with
    // its tag at the end. The arguments are the path, the key in hex and the label.
    const char* script = R"(
import sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
data = open(sys.argv[1], 'rb').read()
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=sys.argv[3].encode()).derive(bytes.fromhex(sys.argv[2]))
assert data[:6] == b'QBSPWD' and data[6] == 0 and data[7] == 1
sys.stdout.write(AESGCM(key).decrypt(data[8:20], data[20:], data[:8]).decode('utf-8'))
)";
    QProcess reader;
    reader.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), cachePath(), QString::fromLatin1(key.toHex()),
                          QString::fromLatin1(SyncPasswordCache::label())});
    ASSERT_TRUE(reader.waitForFinished(30000));
    // A tag that does not verify raises an exception in the script, which ends it with a non-zero
    // code and a traceback on stderr.
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const QString payload = QString::fromUtf8(reader.readAllStandardOutput());
    EXPECT_TRUE(payload.startsWith(QStringLiteral("format = 1"))) << payload.toStdString();
    EXPECT_LT(payload.indexOf(QStringLiteral("alpha")), payload.indexOf(QStringLiteral("zeta"))) << "ordinal order";
    EXPECT_LT(payload.indexOf(QStringLiteral("account")), payload.indexOf(QStringLiteral("modified")));
    EXPECT_LT(payload.indexOf(QStringLiteral("modified")), payload.indexOf(QStringLiteral("password")));
    EXPECT_TRUE(payload.contains(QStringLiteral("638000000000000000")));

    const auto reopened = SyncPasswordCache::load(directory.path(), key);
    EXPECT_EQ(reopened.tryGet(QStringLiteral("zeta"), 638'000'000'000'000'000), QStringLiteral("hunter2-secret"));
    // An entry answers only for the modification time it was stored with; any other time is a
    // miss, which is how a changed item is noticed.
    EXPECT_EQ(reopened.tryGet(QStringLiteral("zeta"), 1), std::nullopt);
    EXPECT_EQ(reopened.tryGet(QStringLiteral("alpha"), 5), QString(""));

    // One flipped byte, or another key: the sealed file does not open and the cache is empty.
    QByteArray damaged = sealed;
    // Offset 30 lies behind the 20 bytes of header and nonce, so the header still matches and only
    // the authentication of the ciphertext can fail.
    damaged[30] = static_cast<char>(damaged[30] ^ 0x20);
    QByteArray plaintext;
    // Authentication cannot tell damage from a different key, so both come back as WrongKey.
    EXPECT_EQ(SealedFile::tryOpen(damaged, SyncPasswordCache::magic(), 1, SyncPasswordCache::label(), key, plaintext),
              SealedFile::WrongKey);
    QFile file(cachePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
    file.close();
    EXPECT_EQ(SyncPasswordCache::load(directory.path(), key).size(), 0);
    // Replaces the damaged file with a good one, so the empty cache below is due to the other key
    // alone.
    cache.set(QStringLiteral("zeta"), QStringLiteral("again"), 7);
    cache.save(directory.path(), key);
    EXPECT_EQ(SyncPasswordCache::load(directory.path(), QByteArray(32, 'x')).size(), 0);

    // An empty cache still writes its format line.
    EXPECT_EQ(SyncPasswordCache().serialize().trimmed(), QByteArray("format = 1"));
}

} // namespace
} // namespace qb
