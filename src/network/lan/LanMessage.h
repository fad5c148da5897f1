#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace qb {

class TomlTable;

// One QBLAN/1 message: a small flat TOML document (texts, integers, booleans and
// arrays of them) whose "type" names it, with typed accessors that bound every field
// a peer sends. The raw bytes are kept exactly as they crossed the wire, since
// protocol hashes are taken over them. Immutable and safe to share between threads.
// Peer data that breaks a rule is a LanProtocolException with a fixed text; a caller's
// mistake in create() an argument error.
class LanMessage {
public:
    // The value kinds create() takes; double is there only so a floating-point value is
    // refused by name instead of being converted.
    using Value = std::variant<std::monostate, QString, int, qint64, bool, QStringList, QList<qint64>,
                               QList<int>, double>;
    using Field = std::pair<QString, Value>;

    static constexpr int maxBytes = 16384;

    static LanMessage create(const QString& type, const std::vector<Field>& fields);
    static LanMessage parse(const QByteArray& bytes);

    // A copy of the exact bytes.
    QByteArray raw() const { return raw_; }
    // The same bytes without copying, for hashing.
    const QByteArray& rawView() const { return raw_; }
    const QString& type() const { return type_; }
    bool has(const QString& key) const;

    QString text(const QString& key, int maxRunes, int maxBytes) const;
    QString token(const QString& key, int maxLength) const;
    QString version(const QString& key) const;
    qint64 integer(const QString& key, qint64 min, qint64 max) const;
    bool boolean(const QString& key) const;
    QByteArray hex(const QString& key, int byteLength) const;
    QList<qint64> integers(const QString& key, int minCount, int maxCount, qint64 min, qint64 max) const;
    QStringList tokens(const QString& key, int maxCount, int maxLength) const;
    QString fileText(const QString& key) const;
    QStringList fileTexts(const QString& key) const;

private:
    LanMessage(std::shared_ptr<const TomlTable> document, QString type, QByteArray raw);
    static LanMessage parseKept(QByteArray bytes);

    std::shared_ptr<const TomlTable> document_;
    QString type_;
    QByteArray raw_;
};

} // namespace qb
