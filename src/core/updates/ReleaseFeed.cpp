/*
 * Checks the signature of a release feed, turns its JSON into entries and picks the newest one
 * above the running version. The steps are separate and share no state: parse does not look at the
 * signature, so verifySignature has to be called first, on the same bytes. Both throw
 * UpdateException on bad input, whereas newest answers with nothing when there is no update.
 */
#include "core/updates/ReleaseFeed.h"

#include "core/updates/SemanticVersion.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace qb {

namespace {

// These deleters let unique_ptr release the OpenSSL objects on every way out of verifySignature,
// the throwing ones included.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

UpdateException badFeed(const QString& why) {
    return UpdateException(QStringLiteral("The release feed is not valid: %1").arg(why));
}

} // namespace

void ReleaseFeed::verifySignature(const QByteArray& data, const QByteArray& signature,
                                  const QByteArray& publicKeyPem) {
    // The memory BIO reads the caller's bytes in place without copying them, so publicKeyPem must
    // outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw UpdateException(QStringLiteral("The updater's public key is not an Ed25519 key."));
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // Ed25519 signatures are 64 bytes long and the scheme does its own hashing, hence the null
    // digest and the single call over the whole data. Only a result of 1 means a match; 0 and
    // negative values both count as failure.
    const bool valid =
        context && signature.size() == 64 &&
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size())) == 1;
    if (!valid)
        throw UpdateException(QStringLiteral("The release feed's signature does not verify."));
}

// AppInstallRoot uses this for version names too. "1.4.0" passes; "a/b" and ".partial-x" do not,
// so an accepted name stays one path component and cannot clash with the dot-prefixed working
// names.
bool ReleaseFeed::isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0)) && !name.startsWith(QLatin1Char('.'));
}

QList<ReleaseFeedEntry> ReleaseFeed::parse(const QByteArray& json, const QString& channel) {
    const auto document = nlohmann::json::parse(json.constData(), json.constData() + json.size(), nullptr,
                                                /*allow_exceptions=*/false);
    // With exceptions off, malformed JSON yields a discarded value, which is no object and so ends
    // here as well.
    if (!document.is_object())
        throw badFeed(QStringLiteral("not a JSON object"));
    const auto named = document.find("channel");
    // A feed made for another channel is refused even if its signature verified.
    if (named == document.end() || !named->is_string() ||
        QString::fromStdString(named->get<std::string>()) != channel)
        throw badFeed(QStringLiteral("it is not the feed of channel %1").arg(channel));
    const auto list = document.find("releases");
    if (list == document.end() || !list->is_array())
        throw badFeed(QStringLiteral("no release list"));
    QList<ReleaseFeedEntry> releases;
    for (const auto& item : *list) {
        // One bad entry rejects the whole feed; no shortened list is returned.
        if (!item.is_object())
            throw badFeed(QStringLiteral("a release is not an object"));
        const auto version = item.find("version");
        const auto file = item.find("file");
        const auto size = item.find("size");
        const auto digest = item.find("sha256");
        // is_number_unsigned turns away negative and fractional sizes, so the conversion below
        // cannot wrap.
        if (version == item.end() || !version->is_string() || file == item.end() || !file->is_string() ||
            size == item.end() || !size->is_number_unsigned() || digest == item.end() || !digest->is_string())
            throw badFeed(QStringLiteral("a release lacks its version, file, size or sha256"));
        ReleaseFeedEntry entry;
        const auto parsed = SemanticVersion::parse(QString::fromStdString(version->get<std::string>()));
        if (!parsed)
            throw badFeed(QStringLiteral("a release version is not a semantic version"));
        entry.version = parsed->toString();
        entry.file = QString::fromStdString(file->get<std::string>());
        if (!isPlainFileName(entry.file))
            throw badFeed(QStringLiteral("the file name \"%1\" is not a plain name").arg(entry.file));
        const auto bytes = size->get<std::uint64_t>();
        // The upper limit is 2 to the power of 40, or 1099511627776 bytes, and is itself allowed;
        // anything up to it fits a qint64.
        if (bytes == 0 || bytes > std::uint64_t(1) << 40)
            throw badFeed(QStringLiteral("the size of %1 is out of range").arg(entry.file));
        entry.size = qint64(bytes);
        const QByteArray hex = QByteArray::fromStdString(digest->get<std::string>());
        entry.sha256 = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits, so the lengths alone do not suffice:
        // 63 digits and a space make 64 characters and still decode to 32 bytes. Encoding the
        // result again and comparing exposes that, while upper-case digits pass.
        if (hex.size() != 64 || entry.sha256.size() != 32 || entry.sha256.toHex() != hex.toLower())
            throw badFeed(QStringLiteral("the sha256 of %1 is not 64 hex digits").arg(entry.file));
        releases.append(entry);
    }
    return releases;
}

std::optional<ReleaseFeedEntry> ReleaseFeed::newest(const QList<ReleaseFeedEntry>& releases,
                                                    const QString& current) {
    const auto running = SemanticVersion::parse(current);
    std::optional<ReleaseFeedEntry> best;
    std::optional<SemanticVersion> bestVersion;
    for (const ReleaseFeedEntry& entry : releases) {
        const auto version = SemanticVersion::parse(entry.version);
        if (!version)
            continue;
        // A running version that does not parse takes nothing: no downgrade by accident.
        if (!running || SemanticVersion::compare(*version, *running) <= 0)
            continue;
        // Strictly greater, so the first of two equal versions wins. Running 1.2.0 with 1.1.0,
        // 1.3.0 and 1.4.0 listed, the first is skipped, 1.3.0 is taken and 1.4.0 replaces it, in
        // whatever order they come.
        if (!bestVersion || SemanticVersion::compare(*version, *bestVersion) > 0) {
            best = entry;
            bestVersion = version;
        }
    }
    return best;
}

} // namespace qb
