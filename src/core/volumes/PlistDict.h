#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace qb {

// One element of a property list as read: its local name, its whole text content and
// its child elements.
struct PlistElement {
    QString name;
    QString text;
    QList<std::shared_ptr<const PlistElement>> children;
};

// One dictionary of diskutil's XML property lists, read-only once parsed. Our own
// reader over QXmlStreamReader: documents above 4,000,000 characters are not read, a
// document type is skipped, declared entities refuse the document, and nothing
// outside the text is ever fetched. Malformed input gives none.
class PlistDict {
public:
    static constexpr qsizetype maxDocumentLength = 4'000'000;

    static std::shared_ptr<const PlistElement> parseDocument(const QString& text);
    static std::optional<PlistDict> parseRoot(const QString& text);
    static QList<PlistDict> parseRootArray(const QString& text);
    static std::optional<PlistDict> parse(const PlistElement& element);

    std::optional<QString> text(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> number(const QString& key) const;
    QList<PlistDict> objects(const QString& key) const;
    QStringList strings(const QString& key) const;
    bool contains(const QString& key) const { return values_.contains(key); }

    // Shorthands: the key is present and true / false; a missing key is neither.
    bool isTrue(const QString& key) const { return boolean(key) == true; }
    bool isFalse(const QString& key) const { return boolean(key) == false; }
    // The text, or empty.
    QString textOr(const QString& key) const { return text(key).value_or(QString()); }

private:
    QHash<QString, std::shared_ptr<const PlistElement>> values_;
};

} // namespace qb
