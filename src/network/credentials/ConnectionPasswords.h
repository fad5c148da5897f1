#pragma once

#include "core/configuration/FtpConnectionInfo.h"
#include "network/credentials/ICredentialStore.h"

#include <QMap>
#include <QStringList>
#include <memory>

namespace qb {

// Passwords of saved connections, one credential item per connection: the service is
// fixed by the caller ("QuillBarrow FTP"), the account is the connection's name as
// typed (case-sensitive). Store failures never escape read and the writes (reads give
// "", writes false); ensurePasswordLoaded lets them pass (CredentialStoreException), so
// that a connect reports the store's message instead of logging in without a password.
// Blocking; callers run it off the UI thread.
class ConnectionPasswords {
public:
    // What a sync reached in the store: name -> the password now held, or nothing
    // when the item was removed.
    using Changes = QMap<QString, std::optional<QString>>;

    ConnectionPasswords(std::shared_ptr<ICredentialStore> store, QString service);

    const std::shared_ptr<ICredentialStore>& store() const { return store_; }
    const QString& service() const { return service_; }

    QString read(const QString& connectionName, const CancellationToken& token) const;
    // An empty password removes the item instead.
    bool tryWrite(const QString& connectionName, const QString& password, const CancellationToken& token) const;
    bool tryDelete(const QString& connectionName, const CancellationToken& token) const;
    FtpConnectionInfo ensurePasswordLoaded(const FtpConnectionInfo& connection, const CancellationToken& token) const;

    // After the saved connections changed: writes every loaded password, then removes
    // the items of names that are gone. The writes come first so that a renamed
    // connection never loses its password: when any write fails, no item is removed
    // and the names that failed are reported in failedNames.
    Changes sync(const QStringList& previousNames, const QList<FtpConnectionInfo>& connections,
                 const CancellationToken& token, QStringList* failedNames = nullptr) const;

private:
    std::shared_ptr<ICredentialStore> store_;
    QString service_;
};

} // namespace qb
