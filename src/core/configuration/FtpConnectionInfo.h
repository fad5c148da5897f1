#pragma once

#include "core/configuration/TomlValue.h"

#include <QString>

namespace qb {

enum class ConnectionProtocol { Ftp = 0, Sftp = 1 };

// A saved remote connection (SFTP, FTP or FTPS, the last being FTP with TLS). The
// password lives in the credential store only; it is never part of a table.
struct FtpConnectionInfo {
    QString name;
    QString host;
    int port = 21;
    QString username;
    QString password;
    bool useTls = false;
    ConnectionProtocol protocol = ConnectionProtocol::Ftp;
    bool passwordLoaded = true;
    QString initialPath;
    QString sshKeyPath;
    bool passiveMode = true;
    QString category;

    bool isSftp() const { return protocol == ConnectionProtocol::Sftp; }
    bool effectiveUseTls() const { return useTls && !isSftp(); }
    QString effectiveInitialPath() const { return normalizeInitialPath(TomlValue(initialPath)); }
    QString effectiveSshKeyPath() const {
        return isSftp() ? normalizeSshKeyPath(TomlValue(sshKeyPath)) : QString();
    }
    bool effectivePassiveMode() const { return isSftp() || passiveMode; }
    QString protocolLabelKey() const;

    // A missing table is an argument error naming "table".
    static FtpConnectionInfo fromTable(const TomlTablePtr& table);
    TomlTablePtr toTable() const;

    static QString normalizeInitialPath(const TomlValue& value);
    static QString normalizeSshKeyPath(const TomlValue& value);
    // Equal in everything the document stores (not the password or its loaded flag).
    bool persistedEquals(const FtpConnectionInfo& other) const;

    // Leaves the password out.
    QString toString() const;
    bool operator==(const FtpConnectionInfo&) const = default;
};

} // namespace qb
