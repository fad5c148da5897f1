#include "network/lan/LanPairingFile.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/configuration/Settings.h"
#include "core/configuration/TomlValues.h"
#include "core/platform/DeviceNames.h"
#include "core/sync/SealedFile.h"

#include <QStringDecoder>
#include <QStringList>

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>

namespace qb {

namespace {

// Inclusive upper bound for every time read from the file, counted from the epoch in UTC; one
// millisecond more makes milliseconds() throw.
constexpr qint64 maxMilliseconds = 253402300799999LL;

const QStringList& topLevelKeys() {
    static const QStringList keys{QStringLiteral("format"),      QStringLiteral("created"),
                                  QStringLiteral("serving"),     QStringLiteral("certificate"),
                                  QStringLiteral("private_key"), QStringLiteral("peers")};
    return keys;
}

// The same list for one peer's table. "address" belongs here although toTable writes it only when
// there is one.
const QStringList& peerKeys() {
    static const QStringList keys{QStringLiteral("key"),           QStringLiteral("name"),
                                  QStringLiteral("platform"),      QStringLiteral("paired"),
                                  QStringLiteral("discovery_key"), QStringLiteral("share_passwords"),
                                  QStringLiteral("address"),       QStringLiteral("port"),
                                  QStringLiteral("last_sync"),     QStringLiteral("last_served")};
    return keys;
}

// OPENSSL_cleanse is used because a plain memset on a buffer that is about to die may be optimized
// away. The size stays as it was, so wiping twice does no harm. data() detaches a shared
// QByteArray, so the wipe reaches the real buffer only while bytes is its sole owner.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
}

// Marked noreturn so that callers can use it as the end of a branch. open catches this exception
// type and answers Unreadable.
[[noreturn]] void invalid(const QString& message) {
    throw InvalidDataException(message);
}

// A missing key comes back as a value of another kind, so an absent field and one of the wrong
// type end in the same error. Nothing is converted: a number written as a string is refused.
TomlValue value(const TomlTablePtr& table, const QString& key, TomlKind kind) {
    const TomlValue found = table->value(key);
    if (found.kind() != kind)
        invalid(QStringLiteral("Brak pola %1 albo ma zły typ.").arg(key));
    return found;
}

// Zero is a valid time here and yields the epoch itself; only optionalTime gives it the meaning
// "none".
QDateTime milliseconds(qint64 value) {
    if (value < 0 || value > maxMilliseconds)
        invalid(QStringLiteral("Czas spoza zakresu."));
    return QDateTime::fromMSecsSinceEpoch(value, Qt::UTC);
}

// A missing key and a stored 0 both mean that the event has not happened. A value of the wrong
// type is not taken as "none": it falls through to value(), which throws.
std::optional<QDateTime> optionalTime(const TomlTablePtr& table, const QString& key) {
    const TomlValue found = table->value(key);
    if (found.isMissing() || (found.isInteger() && found.integer() == 0))
        return std::nullopt;
    return milliseconds(value(table, key, TomlKind::Integer).integer());
}

// The length test demands full padding whatever the decoder tolerates: "QQ==" has 4 characters and
// passes, "QQ" has 2 and is refused. An empty string passes both tests, as 0 % 4 is 0, and is
// caught by the check for empty bytes after them.
QByteArray base64(const TomlTablePtr& table, const QString& key) {
    const QByteArray text = value(table, key, TomlKind::String).string().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.size() % 4 != 0)
        throw FormatException(QStringLiteral("Pole %1 nie jest zapisem Base64.").arg(key));
    if (decoded.decoded.isEmpty())
        invalid(QStringLiteral("Pole %1 jest puste.").arg(key));
    return decoded.decoded;
}

// The digits are checked by hand because QByteArray::fromHex silently skips characters that are
// not hexadecimal. Exactly 64 digits give 32 bytes, in either letter case.
QByteArray hex(const TomlTablePtr& table, const QString& key) {
    const QString text = value(table, key, TomlKind::String).string();
    const bool digits =
        text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        });
    if (!digits)
        invalid(QStringLiteral("Pole %1 nie jest zapisem szesnastkowym 32 bajtów.").arg(key));
    return QByteArray::fromHex(text.toLatin1());
}

// Every key of source outside known, in source order, deeply copied into target.
void copyExtra(const TomlTablePtr& source, const TomlTablePtr& target, const QStringList& known) {
    if (!source)
        return;
    for (const auto& [key, item] : source->entries()) {
        if (!known.contains(key))
            target->set(key, TomlValues::clone(item));
    }
}

QList<TomlTablePtr> peerTables(const TomlTablePtr& document) {
    const TomlValue peers = document->value(QStringLiteral("peers"));
    if (peers.isMissing())
        return {};
    if (!peers.isArray())
        invalid(QStringLiteral("Pole peers nie jest tablicą tabel."));
    QList<TomlTablePtr> tables;
    for (const TomlValue& item : peers.array()->values()) {
        if (!item.isTable())
            invalid(QStringLiteral("Pole peers nie jest tablicą tabel."));
        tables.append(item.table());
    }
    return tables;
}

// An invalid time is stored as 0. optionalTime reads that as "none", whereas "created" and
// "paired" come back as the epoch.
qint64 millisecondsOf(const QDateTime& time) {
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

} // namespace

const QByteArray& LanPairingFile::magic() {
    static const QByteArray value("QBSLAN");
    return value;
}

const QByteArray& LanPairingFile::label() {
    // 23 bytes of its own; never change it, or existing pairing files no longer open.
    static const QByteArray value("QuillBarrow LAN pairing");
    return value;
}

// The null checks come first because a null QByteArray also counts as empty, and the caller should
// get the more precise null error. A list of exactly maxPeers entries passes.
void LanPairingFile::validate(const LanPairingData& data) {
    if (data.certificateDer.isNull())
        throw ArgumentNullException(QStringLiteral("data.CertificateDer"));
    if (data.privateKey.isNull())
        throw ArgumentNullException(QStringLiteral("data.PrivateKey"));
    if (!data.extra)
        throw ArgumentNullException(QStringLiteral("data.Extra"));
    if (data.certificateDer.isEmpty() || data.privateKey.isEmpty())
        throw ArgumentException(QStringLiteral("data"),
                                QStringLiteral("Plik parowań wymaga certyfikatu i klucza prywatnego."));
    if (data.peers.size() > maxPeers)
        throw ArgumentException(QStringLiteral("data"),
                                QStringLiteral("Najwyżej 32 sparowanych komputerów."));
    for (const LanPeer& peer : data.peers)
        validatePeer(peer);
}

// Name and platform may be empty but not null, and Qt tells the two apart. Port 0 is allowed.
void LanPairingFile::validatePeer(const LanPeer& peer) {
    if (peer.keyBytes.isNull())
        throw ArgumentNullException(QStringLiteral("peer.KeyBytes"));
    if (peer.discoveryKey.isNull())
        throw ArgumentNullException(QStringLiteral("peer.DiscoveryKey"));
    if (peer.name.isNull())
        throw ArgumentNullException(QStringLiteral("peer.Name"));
    if (peer.platform.isNull())
        throw ArgumentNullException(QStringLiteral("peer.Platform"));
    if (!peer.extra)
        throw ArgumentNullException(QStringLiteral("peer.Extra"));
    if (peer.keyBytes.size() != 32 || peer.discoveryKey.size() != 32)
        throw ArgumentException(
            QStringLiteral("peer"),
            QStringLiteral("Klucz i klucz wykrywania sparowanego komputera mają po 32 bajty."));
    if (peer.address && !tryNormalizeAddress(*peer.address))
        throw ArgumentException(QStringLiteral("peer"),
                                QStringLiteral("Adres sparowanego komputera musi być adresem IPv4: ") +
                                    *peer.address);
    if (peer.port < 0 || peer.port > 65535)
        throw ArgumentException(QStringLiteral("peer"),
                                QStringLiteral("Port sparowanego komputera jest poza zakresem 0–65535."));
}

TomlTablePtr LanPairingFile::toDocument(const LanPairingData& data) {
    TomlTablePtr document = TomlTable::create();
    document->set(QStringLiteral("format"), 1);
    document->set(QStringLiteral("created"), millisecondsOf(data.created));
    document->set(QStringLiteral("serving"), data.serving);
    document->set(QStringLiteral("certificate"), QString::fromLatin1(data.certificateDer.toBase64()));
    document->set(QStringLiteral("private_key"), QString::fromLatin1(data.privateKey.toBase64()));
    // Extras go in before the peers, because in TOML a plain key that follows a [[peers]] header
    // belongs to that peer and no longer to the top level.
    copyExtra(data.extra, document, topLevelKeys());
    if (!data.peers.isEmpty()) {
        TomlArrayPtr peers = TomlArray::create();
        for (const LanPeer& peer : data.peers)
            peers->append(toTable(peer));
        document->set(QStringLiteral("peers"), peers);
    }
    return document;
}

TomlTablePtr LanPairingFile::toTable(const LanPeer& peer) {
    TomlTablePtr table = TomlTable::create();
    table->set(QStringLiteral("key"), peer.key());
    table->set(QStringLiteral("name"), peer.name);
    table->set(QStringLiteral("platform"), peer.platform);
    table->set(QStringLiteral("paired"), millisecondsOf(peer.pairedAt));
    table->set(QStringLiteral("discovery_key"), QString::fromLatin1(peer.discoveryKey.toHex()));
    table->set(QStringLiteral("share_passwords"), peer.sharePasswords);
    // Absence of the key stands for "no address"; an empty string would be refused by readPeer.
    if (peer.address)
        table->set(QStringLiteral("address"), *peer.address);
    table->set(QStringLiteral("port"), peer.port);
    table->set(QStringLiteral("last_sync"), peer.lastSync ? millisecondsOf(*peer.lastSync) : qint64(0));
    table->set(QStringLiteral("last_served"), peer.lastServed ? millisecondsOf(*peer.lastServed) : qint64(0));
    copyExtra(peer.extra, table, peerKeys());
    return table;
}

// Validation runs before any secret is turned into text. Both intermediate copies, the QString and
// its UTF-8 form, contain the private key in Base64 and are overwritten as soon as the next stage
// has been made.
QByteArray LanPairingFile::seal(const LanPairingData& data, const QByteArray& syncKey) {
    validate(data);
    QString text = Settings::serialize(toDocument(data));
    QByteArray plaintext = text.toUtf8();
    text.fill(QChar(0));
    try {
        QByteArray sealed = SealedFile::seal(magic(), 1, label(), syncKey, plaintext);
        wipe(plaintext);
        return sealed;
    } catch (...) {
        // Wipes the plaintext when sealing fails too, then passes the same exception on.
        wipe(plaintext);
        throw;
    }
}

int LanPairingFile::open(const QByteArray& sealed, const QByteArray& syncKey,
                         std::optional<LanPairingData>& data) {
    // Cleared first, so a result left over from an earlier call cannot be mistaken for this one's.
    data.reset();
    QByteArray plaintext;
    const SealedFile::Result opened = SealedFile::tryOpen(sealed, magic(), 1, label(), syncKey, plaintext);
    if (opened == SealedFile::NewerVersion)
        return Newer;
    if (opened != SealedFile::Opened)
        return Unreadable;
    QString text;
    try {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion runs when the result is assigned to text, so hasError means something
        // only after this line. The Stateless flag makes a sequence cut off at the end an error
        // instead of a remainder kept for the next call. The byte order mark is looked for in the
        // raw bytes, as the decoder may drop it.
        text = decoder.decode(plaintext);
        if (decoder.hasError() || plaintext.startsWith("\xEF\xBB\xBF")) {
            wipe(plaintext);
            text.fill(QChar(0));
            return Unreadable;
        }
        wipe(plaintext);
        const TomlTablePtr document = Settings::parseDocument(text);
        text.fill(QChar(0));
        // The format is judged before any other field: a later layout could break the rules of
        // read and would then pass for damage. Format 2 gives Newer, format 0 gives Unreadable.
        const qint64 format = value(document, QStringLiteral("format"), TomlKind::Integer).integer();
        if (format > 1)
            return Newer;
        if (format < 1)
            return Unreadable;
        // If read throws, the assignment does not happen and data stays empty.
        data = read(document);
        return Opened;
    } catch (const InvalidDataException&) {
    } catch (const FormatException&) {
    } catch (const ArgumentException&) {
    } catch (const OverflowException&) {
    } catch (...) {
        // Reached by failures that say nothing about the file, such as lack of memory; they go on
        // to the caller after the wipe.
        wipe(plaintext);
        text.fill(QChar(0));
        throw;
    }
    // The four empty handlers above end up here: data that breaks a rule is an expected outcome
    // and becomes Unreadable.
    wipe(plaintext);
    text.fill(QChar(0));
    return Unreadable;
}

LanPairingData LanPairingFile::read(const TomlTablePtr& document) {
    LanPairingData data;
    data.created = milliseconds(value(document, QStringLiteral("created"), TomlKind::Integer).integer());
    // A file without the switch counts as serving, but a switch of the wrong type still throws.
    data.serving = document->contains(QStringLiteral("serving"))
                       ? value(document, QStringLiteral("serving"), TomlKind::Boolean).boolean()
                       : true;
    data.certificateDer = base64(document, QStringLiteral("certificate"));
    data.privateKey = base64(document, QStringLiteral("private_key"));
    const QList<TomlTablePtr> tables = peerTables(document);
    // Counted before duplicates are dropped, so 33 tables are refused even if two of them share a
    // key.
    if (tables.size() > maxPeers)
        invalid(QStringLiteral("Plik ma %1 sparowanych komputerów, najwyżej 32.").arg(tables.size()));
    for (const TomlTablePtr& table : tables) {
        LanPeer peer = readPeer(table);
        // The first entry with a given key wins. Decoded bytes are compared, so "AB" and "ab"
        // count as equal. A duplicate has been read in full by now, and a bad field in it still
        // fails the whole file.
        const bool taken = std::any_of(data.peers.cbegin(), data.peers.cend(),
                                       [&](const LanPeer& other) { return other.keyBytes == peer.keyBytes; });
        if (!taken)
            data.peers.append(std::move(peer));
    }
    // Created even when there is nothing to keep, because validate refuses a null extra when the
    // data is sealed again.
    data.extra = TomlTable::create();
    copyExtra(document, data.extra, topLevelKeys());
    return data;
}

// Key, name, platform, pairing time and discovery key are required; the other fields may be
// missing, but once present they must be valid.
LanPeer LanPairingFile::readPeer(const TomlTablePtr& table) {
    LanPeer peer;
    peer.keyBytes = hex(table, QStringLiteral("key"));
    peer.name = DeviceNames::clean(value(table, QStringLiteral("name"), TomlKind::String).string());
    peer.platform = value(table, QStringLiteral("platform"), TomlKind::String).string();
    peer.pairedAt = milliseconds(value(table, QStringLiteral("paired"), TomlKind::Integer).integer());
    peer.discoveryKey = hex(table, QStringLiteral("discovery_key"));
    // Unlike "serving", a missing switch means false here, so passwords are shared only when the
    // file says so.
    peer.sharePasswords = table->contains(QStringLiteral("share_passwords")) &&
                          value(table, QStringLiteral("share_passwords"), TomlKind::Boolean).boolean();
    if (table->contains(QStringLiteral("address"))) {
        const std::optional<QString> address =
            tryNormalizeAddress(value(table, QStringLiteral("address"), TomlKind::String).string());
        if (!address)
            invalid(QStringLiteral("Pole address nie jest adresem IPv4."));
        peer.address = address;
    }
    if (table->contains(QStringLiteral("port"))) {
        // The range is tested on the 64-bit value, before narrowing: 4294967376 cut down to 32
        // bits would become port 80.
        const qint64 port = value(table, QStringLiteral("port"), TomlKind::Integer).integer();
        if (port < 0 || port > 65535)
            invalid(QStringLiteral("Pole port jest poza zakresem."));
        peer.port = int(port);
    }
    peer.lastSync = optionalTime(table, QStringLiteral("last_sync"));
    peer.lastServed = optionalTime(table, QStringLiteral("last_served"));
    peer.extra = TomlTable::create();
    copyExtra(table, peer.extra, peerKeys());
    return peer;
}

std::optional<QString> LanPairingFile::tryNormalizeAddress(const QString& text) {
    // The system's parser, which also takes the short and octal forms ("10.1", "0x7f.1");
    // it would ignore anything after white space, so such texts are refused first.
    if (text.isEmpty() ||
        std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c > u'~'; }))
        return std::nullopt;
    const QByteArray latin = text.toLatin1();
    in_addr address{};
    if (::inet_aton(latin.constData(), &address) == 0)
        return std::nullopt;
    std::array<char, INET_ADDRSTRLEN> canonical{};
    if (!::inet_ntop(AF_INET, &address, canonical.data(), canonical.size()))
        return std::nullopt;
    return QString::fromLatin1(canonical.data());
}

} // namespace qb
