/*
 * Maps the store interface onto libsecret's blocking calls. Each operation checks its arguments
 * and the token, builds an attribute table from service and account, makes one libsecret call and
 * turns a GError into a CredentialStoreException through fail. The small owner types release the
 * table and the error on every way out, including the throw. The token is not handed to libsecret,
 * so a call that has started runs to its end.
 */
#include "network/credentials/SecretServiceCredentialStore.h"

#include "core/loc/Loc.h"

#include "network/credentials/CredentialStoreException.h"
#include "network/credentials/CredentialStores.h"

#include <libsecret/secret.h>

namespace qb {

namespace {

// Items are found by service and account alone, not by the schema name that our own
// writes add: a password the user stored with another tool (secret-tool, Seahorse)
// under the same service and account is the connection's password too.
const SecretSchema* schema() {
    // Static because libsecret gets a pointer to it on every call. The entry with the null name
    // ends the attribute list.
    static const SecretSchema value = {
        "org.quillbarrow.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// Owns the attribute table; the strings stay alive in the byte arrays.
class Attributes {
public:
    // A null account leaves that attribute out, so the table matches every item of the service,
    // which is what list needs. The table is made without free functions: it only borrows the
    // literals and the buffers of the two byte arrays, which must stay unchanged while it is in
    // use.
    Attributes(const QString& service, const QString* account)
        : service_(service.toUtf8()), account_(account ? account->toUtf8() : QByteArray()),
          table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
        if (account)
            g_hash_table_insert(table_, const_cast<char*>("account"), account_.data());
    }
    ~Attributes() { g_hash_table_unref(table_); }
    // A copy would hold the same table pointer and unref it a second time.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return table_; }

private:
    QByteArray service_;
    QByteArray account_;
    GHashTable* table_;
};

// Frees the error when the scope ends, also while fail's exception is leaving it; fail has copied
// the message into a QString by then.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error)
            g_error_free(error);
    }
};

// The secret service's own message goes into the cause; the message tells the user
// what is wrong in words that fit every secret service.
[[noreturn]] void fail(const char* call, GError* error) {
    const QString cause = error ? QString::fromUtf8(error->message) : QString();
    // D-Bus and I/O errors are reported as an unavailable keychain. Any other error keeps the
    // call's name: a message "X" from a lookup becomes "secret_password_lookup: X". A null error
    // is accepted too and gets the general failure text with an empty cause.
    const bool noService = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    if (noService) {
        throw CredentialStoreException(Loc::tr(QStringLiteral("error.keychain_unavailable")), cause);
    }
    throw CredentialStoreException(
        QString::fromLatin1(call) + QStringLiteral(": ") +
            (cause.isEmpty() ? Loc::tr(QStringLiteral("error.keychain_failed")) : cause),
        cause);
}

} // namespace

std::optional<QString> SecretServiceCredentialStore::getPassword(const QString& service, const QString& account,
                                                                 const CancellationToken& token) {
    CredentialStores::validateKey(service, account);
    token.throwIfCancelled();
    Attributes attributes(service, &account);
    ErrorHolder error;
    gchar* secret = secret_password_lookupv_sync(schema(), attributes.get(), nullptr, &error.error);
    // A null secret alone does not tell a failure from a missing item, so the error is looked at
    // first.
    if (error.error)
        fail("secret_password_lookup", error.error);
    if (!secret)
        return std::nullopt;
    QString password = QString::fromUtf8(secret);
    // Clears the secret's memory before releasing it, which g_free would not do.
    secret_password_free(secret);
    return password;
}

void SecretServiceCredentialStore::setPassword(const QString& service, const QString& account,
                                               const QString& password, const CancellationToken& token) {
    CredentialStores::validateKey(service, account);
    token.throwIfCancelled();
    Attributes attributes(service, &account);
    // The label is only what keyring managers display, such as "QuillBarrow FTP: office"; lookups
    // go by the attributes.
    const QByteArray label = (service + QStringLiteral(": ") + account).toUtf8();
    QByteArray secret = password.toUtf8();
    ErrorHolder error;
    const gboolean stored = secret_password_storev_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                        label.constData(), secret.constData(), nullptr,
                                                        &error.error);
    // Overwritten before the result is checked, because fail throws and would skip it.
    secret.fill('\0');
    if (!stored || error.error)
        fail("secret_password_store", error.error);
}

void SecretServiceCredentialStore::deletePassword(const QString& service, const QString& account,
                                                  const CancellationToken& token) {
    CredentialStores::validateKey(service, account);
    token.throwIfCancelled();
    Attributes attributes(service, &account);
    ErrorHolder error;
    // FALSE without an error means there was no such item, which is not a failure.
    secret_password_clearv_sync(schema(), attributes.get(), nullptr, &error.error);
    if (error.error)
        fail("secret_password_clear", error.error);
}

QList<CredentialInfo> SecretServiceCredentialStore::list(const QString& service, const CancellationToken& token) {
    CredentialStores::validateService(service);
    token.throwIfCancelled();
    Attributes attributes(service, nullptr);
    ErrorHolder error;
    // SECRET_SEARCH_ALL returns every match, where the default stops at one. The flags for
    // unlocking items and loading secrets are absent, and adding them would break the promise that
    // a listing asks nothing.
    GList* found = secret_password_searchv_sync(schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr,
                                                &error.error);
    if (error.error)
        fail("secret_password_search", error.error);
    QList<CredentialInfo> result;
    for (GList* node = found; node; node = node->next) {
        auto* item = static_cast<SecretRetrievable*>(node->data);
        GHashTable* itemAttributes = secret_retrievable_get_attributes(item);
        const auto* account = itemAttributes
                                  ? static_cast<const char*>(g_hash_table_lookup(itemAttributes, "account"))
                                  : nullptr;
        // Another tool may have stored an item under the service without an account; it cannot
        // belong to a connection and is passed over.
        if (account) {
            const guint64 modified = secret_retrievable_get_modified(item);
            result.append({QString::fromUtf8(account),
                           modified > 0 ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(modified), Qt::UTC)
                                        : QDateTime()});
        }
        // The getter hands over a reference of its own for each item, so it is released inside the
        // loop.
        if (itemAttributes)
            g_hash_table_unref(itemAttributes);
    }
    // Releases the items along with the list nodes; a null list, meaning nothing was found, is
    // accepted.
    g_list_free_full(found, g_object_unref);
    return result;
}

void SecretServiceCredentialStore::disconnectService() { secret_service_disconnect(); }

} // namespace qb
