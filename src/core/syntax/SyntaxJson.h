#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <utility>

namespace qb {

// The JSON of syntax definition files, read leniently because people write them by
// hand: comments are skipped, trailing commas allowed, and a repeated key is kept (the
// last one counts on lookup, while members() still shows every occurrence in order).
// Nesting deeper than 16 levels is refused. Malformed text raises JsonSyntaxException.
class SyntaxJson {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    static constexpr int maxDepth = 16;

    static SyntaxJson parse(const QString& text);

    Kind kind() const noexcept { return kind_; }
    bool isNull() const noexcept { return kind_ == Kind::Null; }
    bool boolean() const noexcept { return boolean_; }
    double number() const noexcept { return number_; }
    // The number as written was an integer without fraction or exponent.
    bool isInteger() const noexcept { return integer_; }
    const QString& string() const noexcept { return string_; }
    const QList<SyntaxJson>& items() const noexcept { return items_; }
    const QList<std::pair<QString, SyntaxJson>>& members() const noexcept { return members_; }
    // The last member of that name, or null.
    const SyntaxJson* find(const QString& key) const;

private:
    class Reader;

    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    bool integer_ = false;
    double number_ = 0;
    QString string_;
    QList<SyntaxJson> items_;
    QList<std::pair<QString, SyntaxJson>> members_;
};

} // namespace qb
