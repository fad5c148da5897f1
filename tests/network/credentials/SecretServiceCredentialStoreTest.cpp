/*
 * Runs the password store on top of the desktop's Secret Service, once with a service present and
 * once without. The first test is one long sequence over shared items: passwords written early are
 * replaced, listed, deleted and finally renamed, so the order of its steps matters. It uses
 * secret-tool as an independent witness for what is stored. The second test checks that every
 * operation reports the missing service, and that no password or key ends up in a file instead.
 */
#include "network/credentials/ConnectionPasswords.h"
#include "network/credentials/CredentialStoreException.h"
#include "network/credentials/SecretServiceCredentialStore.h"
#include "network/credentials/SyncSecrets.h"
#include "network/credentials/SecretServiceSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

namespace qb {
namespace {

const QString ftp = QStringLiteral("QuillBarrow FTP");

// Marks the password as loaded, so that sync treats it as known and writes it.
FtpConnectionInfo loaded(const char* name, const char* password) {
    FtpConnectionInfo connection;
    connection.name = QString::fromUtf8(name);
    connection.password = QString::fromUtf8(password);
    connection.passwordLoaded = true;
    return connection;
}

TEST(SecretServiceCredentialStoreTest, StoresReadsListsAndDeletesThroughTheSecretService) {
    // Declared before the stores, so that it is destroyed after them.
    test::SecretServiceSession session(true);
    if (!session.missing().isEmpty())
        GTEST_SKIP() << session.missing().toStdString();
    SecretServiceCredentialStore store;
    const CancellationToken none;

    // The umlauts and the space show that the text survives the way to the service and back
    // unchanged.
    store.setPassword(ftp, QStringLiteral("conn1"), QStringLiteral("pässwörd 1"), none);
    EXPECT_EQ(store.getPassword(ftp, QStringLiteral("conn1"), none), QStringLiteral("pässwörd 1"));
    // What the program stores is what `secret-tool` finds, and the other way round.
    EXPECT_EQ(session.secretTool({QStringLiteral("lookup"), QStringLiteral("service"), ftp, QStringLiteral("account"),
                                  QStringLiteral("conn1")}),
              QStringLiteral("pässwörd 1"));
    // The last argument is the secret itself, since secret-tool reads it from standard input and
    // not from the command line.
    session.secretTool({QStringLiteral("store"), QStringLiteral("--label=typed"), QStringLiteral("service"), ftp,
                        QStringLiteral("account"), QStringLiteral("typed")},
                       QByteArray("by hand"));
    EXPECT_EQ(store.getPassword(ftp, QStringLiteral("typed"), none), QStringLiteral("by hand"));
    store.deletePassword(ftp, QStringLiteral("typed"), none);

    // Writing to the same service and account replaces the item instead of adding another; the
    // listing below would otherwise show conn1 twice.
    store.setPassword(ftp, QStringLiteral("conn1"), QStringLiteral("replaced"), none);
    store.setPassword(ftp, QStringLiteral("Conn1"), QString(), none); // another item: names are case-sensitive
    EXPECT_EQ(store.getPassword(ftp, QStringLiteral("conn1"), none), QStringLiteral("replaced"));
    // An empty password is still a stored item, so the answer must hold a value; the missing
    // account on the next line gives nullopt.
    EXPECT_EQ(store.getPassword(ftp, QStringLiteral("Conn1"), none), QString(""));
    EXPECT_EQ(store.getPassword(ftp, QStringLiteral("missing"), none), std::nullopt);
    // The same account name under another service is a different item and must not be found.
    EXPECT_EQ(store.getPassword(QStringLiteral("QuillBarrow Sync"), QStringLiteral("conn1"), none), std::nullopt);

    auto listed = store.list(ftp, none);
    QStringList accounts;
    for (const auto& info : listed) {
        accounts.append(info.account);
        EXPECT_TRUE(info.modified.isValid());
    }
    // The order of the listing is not relied on. After sorting, the capital letter puts Conn1
    // before conn1.
    accounts.sort();
    EXPECT_EQ(accounts, (QStringList{QStringLiteral("Conn1"), QStringLiteral("conn1")}));

    EXPECT_NO_THROW(store.deletePassword(ftp, QStringLiteral("missing"), none));
    store.deletePassword(ftp, QStringLiteral("Conn1"), none);
    EXPECT_EQ(store.getPassword(ftp, QStringLiteral("Conn1"), none), std::nullopt);
    EXPECT_THROW(store.getPassword(ftp, QString(), none), ArgumentException);

    // Renaming a saved connection moves its item.
    auto shared = std::make_shared<SecretServiceCredentialStore>();
    // This works through a second store object, yet the first one sees the result, because the
    // items live in the service and not in the object.
    ConnectionPasswords passwords(shared, ftp);
    const auto changes = passwords.sync({QStringLiteral("conn1")}, {loaded("renamed", "replaced")}, none);
    EXPECT_EQ(changes.value(QStringLiteral("renamed")), std::optional<QString>(QStringLiteral("replaced")));
    // Asked separately because value() also returns nullopt for a key that is not there, so the
    // next line alone could not tell a reported removal from no report at all.
    EXPECT_TRUE(changes.contains(QStringLiteral("conn1")));
    EXPECT_EQ(changes.value(QStringLiteral("conn1")), std::nullopt);
    EXPECT_EQ(store.getPassword(ftp, QStringLiteral("conn1"), none), std::nullopt);
    EXPECT_EQ(session.secretTool({QStringLiteral("lookup"), QStringLiteral("service"), ftp, QStringLiteral("account"),
                                  QStringLiteral("renamed")}),
              QStringLiteral("replaced"));

    // The sync key is created once and then read back, never invented again.
    const QByteArray key = SyncSecrets::getOrCreateFingerprintKey(&store, none);
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(SyncSecrets::getOrCreateFingerprintKey(&store, none), key);
}

TEST(SecretServiceCredentialStoreTest, WithoutASecretServiceEveryOperationFailsClearlyAndNothingIsWritten) {
    test::SecretServiceSession session(false);
    if (!session.missing().isEmpty())
        GTEST_SKIP() << session.missing().toStdString();
    auto store = std::make_shared<SecretServiceCredentialStore>();
    const CancellationToken none;

    // Covers reading, writing, deleting, listing and the creation of the sync key, each as a
    // function, so that one loop can put the same demands on their errors.
    const std::function<void()> operations[] = {
        [&] { store->getPassword(ftp, QStringLiteral("a"), none); },
        [&] { store->setPassword(ftp, QStringLiteral("a"), QStringLiteral("secret"), none); },
        [&] { store->deletePassword(ftp, QStringLiteral("a"), none); },
        [&] { store->list(ftp, none); },
        [&] { SyncSecrets::getOrCreateFingerprintKey(store.get(), none); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            // Reached only when the operation did not throw. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "succeeded without a secret service";
        } catch (const CredentialStoreException& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("Secret Service"))) << error.what();
            EXPECT_FALSE(error.message().contains(QStringLiteral("secret,"))) << error.what();
        }
    }

    // Reading passwords degrades to nothing; the sync key never lands in a file instead.
    ConnectionPasswords passwords(store, ftp);
    EXPECT_EQ(passwords.read(QStringLiteral("a"), none), QString());
    EXPECT_TRUE(passwords.sync({}, {loaded("a", "secret")}, none).isEmpty());
    // Lies below the session's home, so a file written there would be found by the search that
    // follows.
    const QString cache = session.home().filePath(QStringLiteral("cache"));
    // Unlike read() above, this must not turn the failure into an empty password.
    EXPECT_THROW(SyncSecrets::readPasswords(passwords, {QStringLiteral("a")}, cache, none), CredentialStoreException);
    // Hidden files and subfolders are searched too, so a fallback file in a dot folder would not
    // go unnoticed.
    QDirIterator files(session.home().path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    QStringList written;
    while (files.hasNext())
        written.append(files.next());
    // The only file allowed is bus.conf, which none of the operations above is expected to write.
    EXPECT_EQ(written, QStringList{session.home().filePath(QStringLiteral("bus.conf"))});
}

} // namespace
} // namespace qb
