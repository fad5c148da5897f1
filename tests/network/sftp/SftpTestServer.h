#pragma once

#include "core/logging/TransferLog.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshClientSftpConnection.h"
#include "support/SshdServer.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

namespace qb::test {

// A started sshd with a client side around it: a private known_hosts, a host-key
// confirmation that answers as the test says and records what it was shown, a
// private transfer log, and the conversation lines of every file system it makes.
class SftpTestServer {
public:
    SshdServer sshd;
    QTemporaryDir logDirectory;
    std::unique_ptr<TransferLog> transferLog;
    std::mutex mutex;
    QStringList lines;
    QList<SftpHostKey> shownKeys;
    QList<bool> shownChanged;
    bool acceptHostKeys = true;

    // Starts the server; false (with the reason) when it cannot run.
    bool start(QString* reason) {
        if (const auto missing = SshdServer::missingReason()) {
            *reason = *missing;
            return false;
        }
        transferLog = std::make_unique<TransferLog>(logDirectory.filePath(QStringLiteral("transfers.log")));
        return sshd.start(reason);
    }

    SshClientOptions clientOptions() {
        SshClientOptions options;
        options.knownHostsPath = sshd.knownHostsPath();
        options.confirmHostKey = [this](const SftpHostKey& key, bool changed) {
            std::lock_guard lock(mutex);
            shownKeys.append(key);
            shownChanged.append(changed);
            return acceptHostKeys;
        };
        return options;
    }

    SftpConnectionSettings settings(const QString& keyName = QStringLiteral("id_ed25519"),
                                    const QString& password = {}) {
        SftpConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = sshd.port();
        settings.username = QString::fromLatin1(SshdServer::userName);
        settings.password = password;
        settings.connectTimeoutSeconds = 10;
        settings.privateKeyPath = keyName.isEmpty() ? QString() : sshd.keyPath(keyName);
        return settings;
    }

    std::shared_ptr<SftpFileSystem> fileSystem(const SftpConnectionSettings& settings,
                                               std::optional<RemoteTransferOptions> options = {}) {
        return std::make_shared<SftpFileSystem>(
            settings, options,
            [this](const QString& line) {
                std::lock_guard lock(mutex);
                lines.append(line);
            },
            SshClientSftpConnection::factory(clientOptions()), transferLog.get());
    }
    std::shared_ptr<SftpFileSystem> fileSystem() { return fileSystem(settings()); }

    QStringList takeLines() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

#define QB_START_SFTP_SERVER(server)                                                                         \
    do {                                                                                                     \
        QString reason_;                                                                                     \
        if (!(server).start(&reason_)) {                                                                     \
            if (SshdServer::missingReason())                                                                 \
                GTEST_SKIP() << reason_.toStdString();                                                       \
            FAIL() << reason_.toStdString();                                                                 \
        }                                                                                                    \
    } while (false)

} // namespace qb::test
