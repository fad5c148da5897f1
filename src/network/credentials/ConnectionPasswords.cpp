/*
 * Moves connection passwords between FtpConnectionInfo and the credential store, under one service
 * name with the connection's name as the key. read, tryWrite and tryDelete turn a
 * CredentialStoreException into an empty or false result, while ensurePasswordLoaded lets it
 * through. sync builds on the two try methods and relies on passwordLoaded to tell an empty
 * password from one that was not fetched.
 */
#include "network/credentials/ConnectionPasswords.h"

#include "core/Exception.h"
#include "network/credentials/CredentialStoreException.h"

#include <QSet>

namespace qb {

ConnectionPasswords::ConnectionPasswords(std::shared_ptr<ICredentialStore> store, QString service)
    : store_(std::move(store)), service_(std::move(service)) {
    // The members are checked because the parameters have already been moved from.
    if (!store_)
        throw ArgumentNullException(QStringLiteral("store"));
    if (service_.isEmpty())
        throw ArgumentException(QStringLiteral("service"), QStringLiteral("The service must not be empty."));
}

QString ConnectionPasswords::read(const QString& connectionName, const CancellationToken& token) const {
    try {
        // A missing item and a store failure both come back as an empty string; a caller that must
        // tell them apart needs ensurePasswordLoaded.
        return store_->getPassword(service_, connectionName, token).value_or(QString());
    } catch (const CredentialStoreException&) {
        return {};
    }
}

bool ConnectionPasswords::tryWrite(const QString& connectionName, const QString& password,
                                   const CancellationToken& token) const {
    // An empty password is kept as no item at all, which reads back as empty.
    if (password.isEmpty())
        return tryDelete(connectionName, token);
    try {
        store_->setPassword(service_, connectionName, password, token);
        return true;
    } catch (const CredentialStoreException&) {
        return false;
    }
}

bool ConnectionPasswords::tryDelete(const QString& connectionName, const CancellationToken& token) const {
    try {
        store_->deletePassword(service_, connectionName, token);
        return true;
    } catch (const CredentialStoreException&) {
        return false;
    }
}

FtpConnectionInfo ConnectionPasswords::ensurePasswordLoaded(const FtpConnectionInfo& connection,
                                                            const CancellationToken& token) const {
    if (connection.passwordLoaded)
        return connection;
    FtpConnectionInfo loaded = connection;
    // A store that cannot be read must not turn into an empty password marked loaded:
    // the login would go out without one, and a later save would delete the item.
    loaded.password = store_->getPassword(service_, connection.name, token).value_or(QString());
    loaded.passwordLoaded = true;
    return loaded;
}

ConnectionPasswords::Changes ConnectionPasswords::sync(const QStringList& previousNames,
                                                       const QList<FtpConnectionInfo>& connections,
                                                       const CancellationToken& token,
                                                       QStringList* failedNames) const {
    Changes changes;
    QSet<QString> currentNames;
    for (const auto& connection : connections)
        currentNames.insert(connection.name);

    QStringList failed;
    for (const auto& connection : connections) {
        // A password that is not loaded is unknown, not empty; writing its empty text would delete
        // the stored item.
        if (!connection.passwordLoaded)
            continue;
        if (tryWrite(connection.name, connection.password, token)) {
            // Nullopt in changes stands for an item removed from the store.
            changes.insert(connection.name, connection.password.isEmpty() ? std::nullopt
                                                                          : std::optional<QString>(connection.password));
        } else {
            failed.append(connection.name);
        }
    }

    // Keeping an orphaned item is better than deleting the only copy of a renamed
    // connection's password.
    if (failed.isEmpty()) {
        // With previous names A and B and only A left, holding password x, changes maps A to x and
        // B to nullopt. Had the write of A failed, B would stay stored and changes would be empty.
        QSet<QString> seen;
        for (const auto& name : previousNames) {
            // Names still in use are skipped even when their password was not loaded, so that
            // their items survive.
            if (currentNames.contains(name) || seen.contains(name))
                continue;
            seen.insert(name);
            if (tryDelete(name, token))
                changes.insert(name, std::nullopt);
        }
    }
    if (failedNames)
        *failedNames = failed;
    return changes;
}

} // namespace qb
