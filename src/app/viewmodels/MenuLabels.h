#pragma once

#include <QObject>
#include <QString>

namespace qb {

// The caption source that menus, buttons and dialog labels bind to: a catalog key in,
// the caption in the current language out, with the "&" marks and the shortcut hint
// removed (or turned into the underscore access-key form). Each instance passes the
// catalog's "Item[]"/"Item" notifications on, so every caption bound through it is
// read again after a language change. The two shared instances live for the process.
class MenuLabels final : public QObject {
    Q_OBJECT

public:
    explicit MenuLabels(bool useAccessKeys, QObject* parent = nullptr);

    // Both give stripped captions; the native menu bar reads through headers().
    static MenuLabels& instance();
    static MenuLabels& headers();

    // The caption of key now: stripped, or in the underscore access-key form.
    static QString header(const QString& key, bool strip);

    bool useAccessKeys() const { return useAccessKeys_; }
    // The bindable indexer.
    QString item(const QString& key) const { return header(key, !useAccessKeys_); }
    QString operator[](const QString& key) const { return item(key); }

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);

private:
    void onLocChanged(const QString& propertyName);

    bool useAccessKeys_;
};

} // namespace qb
