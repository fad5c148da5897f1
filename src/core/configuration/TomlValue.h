#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace qb {

class TomlTable;
class TomlArray;
using TomlTablePtr = std::shared_ptr<TomlTable>;
using TomlArrayPtr = std::shared_ptr<TomlArray>;

enum class TomlKind { Missing = 0, String, Integer, Float, Boolean, DateTime, Array, Table };

// The program's own view of a TOML document, so that only the codec sees the TOML
// library. Tables and arrays are shared by reference, as the sections edit a table in
// place inside the document they came from; TomlValues::clone makes deep copies.
// Comments read from a file travel with the value they precede.
class TomlValue {
public:
    TomlValue() = default;
    TomlValue(const QString& text) : kind_(TomlKind::String), text_(text) {}
    TomlValue(const char* utf8) : kind_(TomlKind::String), text_(QString::fromUtf8(utf8)) {}
    TomlValue(int number) : kind_(TomlKind::Integer), integer_(number) {}
    TomlValue(qint64 number) : kind_(TomlKind::Integer), integer_(number) {}
    TomlValue(double number) : kind_(TomlKind::Float), float_(number) {}
    TomlValue(bool flag) : kind_(TomlKind::Boolean), bool_(flag) {}
    TomlValue(TomlTablePtr table);
    TomlValue(TomlArrayPtr array);
    // A date, time or date-time, kept as its TOML literal.
    static TomlValue dateTime(const QString& literal);

    TomlKind kind() const { return kind_; }
    bool isMissing() const { return kind_ == TomlKind::Missing; }
    bool isString() const { return kind_ == TomlKind::String; }
    bool isInteger() const { return kind_ == TomlKind::Integer; }
    bool isFloat() const { return kind_ == TomlKind::Float; }
    bool isBool() const { return kind_ == TomlKind::Boolean; }
    bool isDateTime() const { return kind_ == TomlKind::DateTime; }
    bool isArray() const { return kind_ == TomlKind::Array; }
    bool isTable() const { return kind_ == TomlKind::Table; }

    // Each accessor answers its kind's empty value for a value of another kind.
    QString string() const { return kind_ == TomlKind::String ? text_ : QString(); }
    qint64 integer() const { return kind_ == TomlKind::Integer ? integer_ : 0; }
    double floating() const { return kind_ == TomlKind::Float ? float_ : 0.0; }
    bool boolean() const { return kind_ == TomlKind::Boolean && bool_; }
    QString dateTimeLiteral() const { return kind_ == TomlKind::DateTime ? text_ : QString(); }
    const TomlTablePtr& table() const { return table_; }
    const TomlArrayPtr& array() const { return array_; }

    const QStringList& comments() const { return comments_; }
    void setComments(QStringList comments) { comments_ = std::move(comments); }

private:
    TomlKind kind_ = TomlKind::Missing;
    QString text_;
    qint64 integer_ = 0;
    double float_ = 0.0;
    bool bool_ = false;
    TomlTablePtr table_;
    TomlArrayPtr array_;
    QStringList comments_;
};

// An ordered table: setting an existing key replaces its value in place (keeping the
// comments in front of it unless the new value brings its own), a new key goes last.
class TomlTable {
public:
    using Entry = std::pair<QString, TomlValue>;

    static TomlTablePtr create() { return std::make_shared<TomlTable>(); }

    qsizetype size() const { return qsizetype(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    // A missing value when the key is absent.
    TomlValue value(const QString& key) const;
    void set(const QString& key, TomlValue value);
    bool remove(const QString& key);
    void clear();
    QStringList keys() const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    qsizetype indexOf(const QString& key) const;

    std::vector<Entry> entries_;
    QHash<QString, qsizetype> index_;
};

class TomlArray {
public:
    static TomlArrayPtr create() { return std::make_shared<TomlArray>(); }

    qsizetype size() const { return qsizetype(values_.size()); }
    bool isEmpty() const { return values_.empty(); }
    const TomlValue& at(qsizetype index) const { return values_.at(size_t(index)); }
    void append(TomlValue value) { values_.push_back(std::move(value)); }
    void clear() { values_.clear(); }
    const std::vector<TomlValue>& values() const { return values_; }

private:
    std::vector<TomlValue> values_;
};

} // namespace qb
