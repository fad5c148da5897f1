/*
 * Holds connection passwords in a map and moves them to and from a sealed file. Loading opens the
 * seal, decodes UTF-8 and parses a TOML document into entries; saving runs the same path
 * backwards. Loading treats an unreadable file as an empty cache, while save lets its errors out,
 * so the caller decides whether they matter. The changed flag is raised only by real differences
 * and cleared by a finished save, which lets callers skip needless writes.
 */
#include "network/credentials/SyncPasswordCache.h"

#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/configuration/SettingsFiles.h"
#include "core/configuration/TomlValue.h"
#include "core/filesystems/FileSystemException.h"
#include "core/sync/SealedFile.h"
#include "core/sync/SyncFiles.h"

#include <QDir>
#include <QStringDecoder>

#include <openssl/crypto.h>

namespace qb {

namespace {

constexpr quint8 version = 1;
constexpr qint64 ticksPerMillisecond = 10'000;
// Ticks from 0001-01-01 to 1970-01-01.
constexpr qint64 unixEpochTicks = 621'355'968'000'000'000;

// OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer nobody reads
// again. Calling data() detaches a shared array, so pass one that is the only owner of its bytes;
// otherwise just a fresh copy is cleared.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

} // namespace

const QByteArray& SyncPasswordCache::magic() {
    static const QByteArray value("QBSPWD");
    return value;
}

const QByteArray& SyncPasswordCache::label() {
    // Never change it: files sealed under the old label would no longer open.
    static const QByteArray value("QuillBarrow sync password cache");
    return value;
}

qint64 SyncPasswordCache::ticksOf(const QDateTime& modified) {
    if (!modified.isValid())
        return 0;
    // One second after the Unix epoch is 1000 ms, or 10'000'000 ticks, which gives
    // 621'355'968'010'000'000.
    return modified.toMSecsSinceEpoch() * ticksPerMillisecond + unixEpochTicks;
}

SyncPasswordCache SyncPasswordCache::load(const QString& directory, const QByteArray& key) {
    if (directory.isEmpty())
        throw ArgumentException(QStringLiteral("directory"), QStringLiteral("The directory must not be empty."));
    if (key.isEmpty())
        throw ArgumentNullException(QStringLiteral("key"));
    SyncPasswordCache cache;
    try {
        if (auto sealed = SettingsFiles::read(QDir(directory).filePath(QString::fromLatin1(fileName))))
            cache.read(*sealed, key);
    } catch (const FileSystemException&) {
        cache.entries_.clear();
    }
    return cache;
}

// Expects a fresh cache. Every early return leaves it empty, and changed_ stays false, since what
// was just loaded needs no saving.
void SyncPasswordCache::read(const QByteArray& sealed, const QByteArray& key) {
    QByteArray payload;
    // Magic, version, label and key must be the ones save passes to seal.
    if (SealedFile::tryOpen(sealed, magic(), version, label(), key, payload) != SealedFile::Opened)
        return;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(payload);
    // Cleared before the decoding error is checked, so that the early return leaves no plaintext
    // in the buffer either.
    wipe(payload);
    if (decoder.hasError())
        return;
    try {
        const TomlTablePtr document = Settings::parseDocument(text);
        const TomlValue entries = document ? document->value(QStringLiteral("entries")) : TomlValue();
        if (!entries.isArray())
            return;
        for (const auto& value : entries.array()->values()) {
            if (!value.isTable())
                continue;
            const auto& table = value.table();
            const TomlValue account = table->value(QStringLiteral("account"));
            const TomlValue modified = table->value(QStringLiteral("modified"));
            const TomlValue password = table->value(QStringLiteral("password"));
            // A malformed entry is skipped alone and the others are kept. An empty password is
            // valid: it records that the keychain item exists but holds nothing.
            if (!account.isString() || account.string().isEmpty() || !modified.isInteger() || !password.isString())
                continue;
            entries_.insert(account.string(), {password.string(), modified.integer()});
        }
    } catch (const Exception&) {
        // Drops the entries read before the failure too, so a broken document never gives half a
        // cache.
        entries_.clear();
    }
}

std::optional<QString> SyncPasswordCache::tryGet(const QString& account, qint64 modified) const {
    // The times must be equal, not merely newer or older: any change of the item's time makes the
    // entry miss.
    const auto found = entries_.constFind(account);
    if (found == entries_.cend() || found->modified != modified)
        return std::nullopt;
    return found->password;
}

void SyncPasswordCache::set(const QString& account, const QString& password, qint64 modified) {
    if (account.isNull())
        throw ArgumentNullException(QStringLiteral("account"));
    // Setting what is already there leaves changed_ alone, so a sync that learned nothing new does
    // not rewrite the file.
    const auto found = entries_.constFind(account);
    if (found != entries_.cend() && found->modified == modified && found->password == password)
        return;
    entries_.insert(account, {password, modified});
    changed_ = true;
}

void SyncPasswordCache::remove(const QString& account) {
    if (entries_.remove(account) > 0)
        changed_ = true;
}

void SyncPasswordCache::retainOnly(const QStringList& accounts) {
    const QSet<QString> keep(accounts.cbegin(), accounts.cend());
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (keep.contains(it.key())) {
            ++it;
        } else {
            // erase returns the following entry, so only the kept branch advances the iterator;
            // advancing here too would skip one.
            it = entries_.erase(it);
            changed_ = true;
        }
    }
}

QByteArray SyncPasswordCache::serialize() const {
    auto document = TomlTable::create();
    document->set(QStringLiteral("format"), 1);
    // Without entries the key is left out altogether; read takes a missing array as an empty
    // cache.
    if (!entries_.isEmpty()) {
        auto array = TomlArray::create();
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
            auto table = TomlTable::create();
            table->set(QStringLiteral("account"), it.key());
            table->set(QStringLiteral("modified"), it->modified);
            table->set(QStringLiteral("password"), it->password);
            array->append(table);
        }
        document->set(QStringLiteral("entries"), array);
    }
    return Settings::serialize(document).toUtf8();
}

void SyncPasswordCache::save(const QString& directory, const QByteArray& key) {
    if (directory.isEmpty())
        throw ArgumentException(QStringLiteral("directory"), QStringLiteral("The directory must not be empty."));
    if (key.isEmpty())
        throw ArgumentNullException(QStringLiteral("key"));
    QByteArray plaintext = serialize();
    QByteArray sealed;
    try {
        sealed = SealedFile::seal(magic(), version, label(), key, plaintext);
    } catch (...) {
        wipe(plaintext);
        throw;
    }
    wipe(plaintext);
    SettingsFiles::makeDirectory(directory);
    SyncFiles::writeAtomically(QDir(directory).filePath(QString::fromLatin1(fileName)), sealed, false);
    // Cleared last: if sealing or writing throws, the cache still counts as changed and can be
    // saved again.
    changed_ = false;
}

} // namespace qb
