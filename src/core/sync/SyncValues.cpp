/*
 * Writes a TOML value as one unambiguous text and builds hashing and equality on it. append()
 * walks the value recursively, canonical() collects the result, and fingerprint(),
 * secretFingerprint() and areEqual() work from that text alone. A change to the text, floatText()
 * included, therefore changes fingerprints, and those recorded earlier no longer match.
 * identical() stays apart from this and compares tables and arrays by object.
 */
#include "core/sync/SyncValues.h"

#include "core/Exception.h"
#include "core/sync/SecretBytes.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QStringList>

#include <charconv>
#include <cmath>

namespace qb {

namespace {

QString upperHex(const unsigned char* digest, unsigned length) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
}

} // namespace

// Takes the shortest scientific digits from to_chars and lays them out anew. 1234.5 comes as
// 1.2345e+03, giving the digits 12345, the exponent 3 and four integer digits.
QString SyncValues::floatText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // Catches -0.0 as well, so both zeros share one text and one fingerprint.
    if (value == 0.0)
        return QStringLiteral("0");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const bool negative = text.front() == '-';
    const size_t e = text.find('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i) {
        if (text[i] != '.')
            digits += text[i];
    }
    const int exponent = std::stoi(text.substr(e + 1));
    const int significant = int(digits.size());
    const int integerDigits = exponent + 1;
    std::string out = negative ? "-" : "";
    // The exponent form starts below 0.0001 and above 15 integer digits, unless the digits fill
    // all the places: 0.00001 gives 1E-05 and 1e15 gives 1E+15, but 1234567890123456 stays plain.
    if (exponent < -4 || (integerDigits > 15 && integerDigits > significant)) {
        out += digits[0];
        if (significant > 1)
            out += "." + digits.substr(1);
        out += exponent < 0 ? "E-" : "E+";
        std::string magnitude = std::to_string(std::abs(exponent));
        if (magnitude.size() < 2)
            magnitude.insert(0, 1, '0');
        out += magnitude;
    } else if (exponent >= 0) {
        // 1200 has the digits 12 and four integer places, so two zeros are added; 1234.5 is split
        // after its fourth digit.
        if (significant <= integerDigits) {
            out += digits + std::string(size_t(integerDigits - significant), '0');
        } else {
            out += digits.substr(0, size_t(integerDigits)) + "." + digits.substr(size_t(integerDigits));
        }
    } else {
        // 0.0012 has the exponent -3 and the digits 12, so two zeros go between the point and the
        // digits.
        out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// A table with b = 1 and a = "x" becomes {1:as1:x1:bi1;}. The lengths count UTF-16 units and keep
// text that contains marks or brackets from being read as structure.
void SyncValues::append(QString& builder, const TomlValue& value) {
    switch (value.kind()) {
    case TomlKind::String: {
        const QString text = value.string();
        builder += QLatin1Char('s');
        builder += QString::number(text.size());
        builder += QLatin1Char(':');
        builder += text;
        return;
    }
    case TomlKind::Boolean:
        builder += value.boolean() ? QLatin1String("b1") : QLatin1String("b0");
        return;
    case TomlKind::Integer:
        builder += QLatin1Char('i');
        builder += QString::number(value.integer());
        builder += QLatin1Char(';');
        return;
    case TomlKind::Float:
        builder += QLatin1Char('d');
        builder += floatText(value.floating());
        builder += QLatin1Char(';');
        return;
    case TomlKind::Table: {
        QStringList keys = value.table()->keys();
        // Sorting removes the order of insertion, so two tables that differ only in it get the
        // same text.
        std::sort(keys.begin(), keys.end());
        builder += QLatin1Char('{');
        for (const QString& key : keys) {
            builder += QString::number(key.size());
            builder += QLatin1Char(':');
            builder += key;
            append(builder, value.table()->value(key));
        }
        builder += QLatin1Char('}');
        return;
    }
    case TomlKind::Array:
        builder += QLatin1Char('[');
        for (const TomlValue& element : value.array()->values()) {
            // Missing elements leave no trace, so such an array has the same text as one without
            // them; a missing value in a table is written as a question mark.
            if (!element.isMissing())
                append(builder, element);
        }
        builder += QLatin1Char(']');
        return;
    case TomlKind::Missing:
        builder += QLatin1Char('?');
        return;
    case TomlKind::DateTime:
        builder += QLatin1Char('?');
        builder += value.dateTimeLiteral();
        return;
    }
}

QString SyncValues::canonical(const TomlValue& value) {
    QString builder;
    append(builder, value);
    return builder;
}

QString SyncValues::fingerprint(const TomlValue& value) {
    const QByteArray bytes = canonical(value).toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The length is set by the call: 32 bytes for SHA-256, which become 64 digits.
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw InvalidOperationException(QStringLiteral("SHA-256 failed."));
    return upperHex(digest, length);
}

// The result depends on the key too, so two of these fingerprints can be compared only when made
// under the same key.
QString SyncValues::secretFingerprint(const TomlValue& value, const QByteArray& key) {
    if (key.isEmpty())
        throw ArgumentNullException(QStringLiteral("key"));
    QString text = canonical(value);
    SecretBytes bytes(text.toUtf8());
    // The canonical text holds the secret in the clear, so it is wiped once its bytes are taken
    // and before the hashing, which may throw.
    SecretBytes::wipe(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()), bytes.constData(), size_t(bytes.size()), digest,
              &length))
        throw InvalidOperationException(QStringLiteral("HMAC-SHA-256 failed."));
    return upperHex(digest, length);
}

// Since floats go through floatText(), NaN equals NaN here and 0.0 equals -0.0.
bool SyncValues::areEqual(const TomlValue& a, const TomlValue& b) {
    if (a.isMissing() || b.isMissing())
        return a.isMissing() && b.isMissing();
    // Every kind opens its canonical text with its own mark.
    if (a.kind() != b.kind())
        return false;
    return canonical(a) == canonical(b);
}

// Looks through the whole value, as one date deep inside makes all of it unsupported. Empty tables
// and arrays pass.
bool SyncValues::isSupported(const TomlValue& value) {
    switch (value.kind()) {
    case TomlKind::String:
    case TomlKind::Boolean:
    case TomlKind::Integer:
    case TomlKind::Float:
        return true;
    case TomlKind::Table:
        for (const auto& entry : value.table()->entries()) {
            if (!isSupported(entry.second))
                return false;
        }
        return true;
    case TomlKind::Array:
        for (const TomlValue& element : value.array()->values()) {
            if (!isSupported(element))
                return false;
        }
        return true;
    default:
        return false;
    }
}

// Two tables with equal content but separate objects are not identical, though areEqual() holds
// for them. NaN matches NaN, which plain comparison would deny.
bool SyncValues::identical(const TomlValue& a, const TomlValue& b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case TomlKind::Table:
        return a.table() == b.table();
    case TomlKind::Array:
        return a.array() == b.array();
    case TomlKind::Float:
        return a.floating() == b.floating() || (std::isnan(a.floating()) && std::isnan(b.floating()));
    default:
        return a.string() == b.string() && a.integer() == b.integer() && a.boolean() == b.boolean() &&
               a.dateTimeLiteral() == b.dateTimeLiteral();
    }
}

} // namespace qb
