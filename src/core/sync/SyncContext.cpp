/*
 * Works out from the keychain results which categories and password keys a sync run could see, and
 * prints the context for diagnostics. The text is built from the same two answers that the sync
 * itself uses.
 */
#include "core/sync/SyncContext.h"

#include "core/sync/SyncCategories.h"
#include "core/sync/SyncKeys.h"

namespace qb {

QSet<SyncCategory> SyncContext::observed() const {
    QSet<SyncCategory> categories;
    // An empty key counts as absent. An empty password collection still counts as present: the
    // keychain was read and held nothing.
    const bool withPasswords = passwords && secretKey && !secretKey->isEmpty();
    for (const SyncCategory category : SyncCategories::all()) {
        if (category != SyncCategory::Passwords || withPasswords)
            categories.insert(category);
    }
    return categories;
}

QSet<QString> SyncContext::unread() const {
    QSet<QString> keys;
    if (unreadablePasswords) {
        // Names are turned into password keys, the form in which the state and the items can be
        // matched.
        for (const QString& name : *unreadablePasswords)
            keys.insert(SyncKeys::passwordKey(name));
    }
    return keys;
}

QString SyncContext::toString() const {
    QStringList observedNames;
    const QSet<SyncCategory> categories = observed();
    // Walking the fixed category list gives a stable order, which iterating the set would not.
    for (const SyncCategory category : SyncCategories::all()) {
        if (categories.contains(category))
            observedNames.append(SyncCategories::name(category));
    }
    const QString passwordsText =
        passwords ? QStringLiteral("SyncPasswords (%1 names)").arg(passwords->size()) : QString();
    // A key that is present shows as its type name, even with no bytes in it; an absent one shows
    // as empty text.
    const QString keyText = secretKey ? QStringLiteral("QByteArray") : QString();
    const QString unreadable =
        unreadablePasswords
            ? QLatin1Char('[') + unreadablePasswords->join(QLatin1String(", ")) + QLatin1Char(']')
            : QString();
    QStringList unreadKeys = unread().values();
    // Sorted because the order of values taken from a set is unspecified.
    unreadKeys.sort();
    return QStringLiteral(
               "SyncContext { Platform = %1, HomeDirectory = %2, Now = %3, Passwords = %4, SecretKey = %5, "
               "UnreadablePasswords = %6, Observed = QSet<SyncCategory> [%7], Unread = [%8] }")
        .arg(platform, homeDirectory, QString::number(now), passwordsText, keyText, unreadable,
             observedNames.join(QLatin1String(", ")), unreadKeys.join(QLatin1String(", ")));
}

} // namespace qb
