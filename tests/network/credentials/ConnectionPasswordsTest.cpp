/*
 * Checks how ConnectionPasswords keeps stored passwords in step with a list of saved connections,
 * using a store in memory that can be told to fail. The fixture and the object under test share
 * that store, so the tests can plant items and look at the outcome directly. Sync is judged twice,
 * by the changes it returns and by what the store holds afterwards. Store failures mostly turn
 * into empty or false answers, while loading a password for a connect lets them through.
 */
#include "network/credentials/ConnectionPasswords.h"
#include "network/credentials/CredentialStoreException.h"
#include "network/credentials/MemoryCredentialStore.h"

#include <QSet>

#include <gtest/gtest.h>

namespace qb {
namespace {

const QString ftp = QStringLiteral("QuillBarrow FTP");
const CancellationToken none;

// The flag tells what an empty password means: when loaded, it is the user's choice to have none;
// when not loaded, the password is simply unknown.
FtpConnectionInfo connection(const char* name, const char* password, bool passwordLoaded = true) {
    FtpConnectionInfo value;
    value.name = QString::fromUtf8(name);
    value.password = QString::fromUtf8(password);
    value.passwordLoaded = passwordLoaded;
    return value;
}

// A store whose writes of chosen accounts fail, as a locked keychain item would.
class RefusingStore : public MemoryCredentialStore {
public:
    QSet<QString> refused;
    void setPassword(const QString& service, const QString& account, const QString& password,
                     const CancellationToken& token) override {
        // Thrown before the base class is called, so a refused write leaves an existing item as it
        // was.
        if (refused.contains(account))
            throw CredentialStoreException(QStringLiteral("refused"));
        MemoryCredentialStore::setPassword(service, account, password, token);
    }
};

class ConnectionPasswordsTest : public ::testing::Test {
protected:
    std::shared_ptr<RefusingStore> store = std::make_shared<RefusingStore>();
    // Has to stay below store, because members are initialized in the order of their declaration.
    ConnectionPasswords passwords{store, ftp};

    // No item gives nullopt, which is different from an item holding an empty password.
    std::optional<QString> stored(const char* name) {
        return store->getPassword(ftp, QString::fromUtf8(name), none);
    }
};

TEST_F(ConnectionPasswordsTest, SyncAppliesRenamesClearsAndRemovals) {
    store->setPassword(ftp, QStringLiteral("old"), QStringLiteral("pw-old"), none);
    store->setPassword(ftp, QStringLiteral("cleared"), QStringLiteral("pw"), none);
    store->setPassword(ftp, QStringLiteral("untouched"), QStringLiteral("keep"), none);

    // The name old is passed twice and gives a single removal. The connection untouched has an
    // empty password but is not loaded, so it appears in no change. The names new and NEW differ
    // only in case and become two items.
    const auto changes = passwords.sync(
        {QStringLiteral("old"), QStringLiteral("cleared"), QStringLiteral("gone-without-item"), QStringLiteral("old"),
         QStringLiteral("untouched")},
        {connection("new", "pw-old"), connection("cleared", ""), connection("untouched", "", false),
         connection("NEW", "other case")},
        none);

    // A value stands for a written password and nullopt for a removed one; gone-without-item is
    // reported as removed although the store never held it.
    const ConnectionPasswords::Changes expected{
        {QStringLiteral("new"), QStringLiteral("pw-old")},
        {QStringLiteral("NEW"), QStringLiteral("other case")},
        {QStringLiteral("old"), std::nullopt},
        {QStringLiteral("cleared"), std::nullopt},
        {QStringLiteral("gone-without-item"), std::nullopt},
    };
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(stored("old"), std::nullopt);
    EXPECT_EQ(stored("new"), QStringLiteral("pw-old"));
    EXPECT_EQ(stored("NEW"), QStringLiteral("other case"));
    EXPECT_EQ(stored("cleared"), std::nullopt);
    // A password never loaded is never written over.
    EXPECT_EQ(stored("untouched"), QStringLiteral("keep"));
}

TEST_F(ConnectionPasswordsTest, AFailedWriteOfARenamedConnectionKeepsTheOldItem) {
    store->setPassword(ftp, QStringLiteral("old"), QStringLiteral("only copy"), none);
    store->refused.insert(QStringLiteral("new"));
    QStringList failed;
    // The write of new is refused, so old must stay: it holds the only stored copy of the
    // password. The failed name goes to the last argument, and nothing is reported as changed.
    const auto changes = passwords.sync({QStringLiteral("old")}, {connection("new", "only copy")}, none, &failed);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(failed, QStringList{QStringLiteral("new")});
    EXPECT_EQ(stored("old"), QStringLiteral("only copy"));
}

TEST_F(ConnectionPasswordsTest, StoreFailuresBecomeEmptyAnswers) {
    store->setPassword(ftp, QStringLiteral("a"), QStringLiteral("pw"), none);
    EXPECT_EQ(passwords.read(QStringLiteral("a"), none), QStringLiteral("pw"));
    EXPECT_EQ(passwords.read(QStringLiteral("missing"), none), QString());

    auto lazy = connection("a", "", false);
    const auto loadedConnection = passwords.ensurePasswordLoaded(lazy, none);
    EXPECT_TRUE(loadedConnection.passwordLoaded);
    EXPECT_EQ(loadedConnection.password, QStringLiteral("pw"));
    // A password that is already loaded wins over the stored pw. The same call is repeated below
    // with the store unavailable and still succeeds.
    const auto typed = connection("a", "typed");
    EXPECT_EQ(passwords.ensurePasswordLoaded(typed, none).password, QStringLiteral("typed"));

    store->setUnavailable(true);
    EXPECT_EQ(passwords.read(QStringLiteral("a"), none), QString());
    EXPECT_FALSE(passwords.tryWrite(QStringLiteral("a"), QStringLiteral("x"), none));
    EXPECT_FALSE(passwords.tryDelete(QStringLiteral("a"), none));
    // Neither the write of b nor the removal of a can happen, so no change may be claimed.
    EXPECT_TRUE(passwords.sync({QStringLiteral("a")}, {connection("b", "x")}, none).isEmpty());
    // Loading for a connect passes the store's failure on: an empty password marked
    // loaded would log in without one and be saved over the stored item.
    EXPECT_THROW(passwords.ensurePasswordLoaded(lazy, none), CredentialStoreException);
    EXPECT_EQ(passwords.ensurePasswordLoaded(typed, none).password, QStringLiteral("typed"));
    store->setUnavailable(false);
    // With the store working again, a missing item is an ordinary answer and gives an empty
    // password without an exception.
    EXPECT_EQ(passwords.ensurePasswordLoaded(connection("missing", "", false), none).password, QString());
    // Argument errors are not store failures: they reach the caller.
    EXPECT_THROW(passwords.read(QString(), none), ArgumentException);
    EXPECT_THROW(ConnectionPasswords(nullptr, ftp), ArgumentNullException);
    EXPECT_THROW(ConnectionPasswords(store, QString()), ArgumentException);
}

} // namespace
} // namespace qb
