#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// Connection passwords remembered beside the time their keychain item last changed,
// sealed under the sync key in "sync-passwords.bin". An entry counts only while the
// item's time is unchanged, which a listing shows without asking the user anything.
class SyncPasswordCache {
public:
    static constexpr const char* fileName = "sync-passwords.bin";
    static const QByteArray& magic();
    static const QByteArray& label();

    // 100-nanosecond ticks since 0001-01-01 UTC; 0 for an unknown time.
    static qint64 ticksOf(const QDateTime& modified);

    // An empty cache when the file is missing, damaged, foreign or sealed with another key.
    static SyncPasswordCache load(const QString& directory, const QByteArray& key);

    std::optional<QString> tryGet(const QString& account, qint64 modified) const;
    void set(const QString& account, const QString& password, qint64 modified);
    void remove(const QString& account);
    void retainOnly(const QStringList& accounts);
    bool isChanged() const { return changed_; }
    qsizetype size() const { return entries_.size(); }

    void save(const QString& directory, const QByteArray& key);
    // The sealed payload's text, for the check that an empty cache holds only "format".
    QByteArray serialize() const;

private:
    struct Entry {
        QString password;
        qint64 modified = 0;
    };
    void read(const QByteArray& sealed, const QByteArray& key);

    QMap<QString, Entry> entries_; // ordinal order of the account, as the file lists them
    bool changed_ = false;
};

} // namespace qb
