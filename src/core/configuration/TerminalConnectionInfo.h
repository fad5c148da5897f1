#pragma once

#include "core/configuration/TomlValue.h"

#include <QStringList>

namespace qb {

enum class TerminalProtocol { Ssh = 0, Telnet = 1 };

// A saved SSH or Telnet connection, opened in the system terminal.
struct TerminalConnectionInfo {
    QString name;
    QString host;
    int port = 22;
    QString username;
    TerminalProtocol protocol = TerminalProtocol::Ssh;
    QString sshKeyPath;
    QString category;

    QString executableName() const;
    QString protocolLabelKey() const;

    static TerminalConnectionInfo fromTable(const TomlTablePtr& table);
    TomlTablePtr toTable() const;
    // The program and its arguments; build it only for a record that
    // TerminalEndpoints::isSafe accepts.
    QStringList commandArguments() const;
    QStringList commandArguments(const QString& home) const;

    bool operator==(const TerminalConnectionInfo&) const = default;
};

// Host and user name end up on an ssh or telnet command line: only plain names,
// addresses and bracketed IPv6 literals pass, and nothing that starts with "-", which
// those programs would take as an option.
class TerminalEndpoints {
public:
    static bool isSafe(const QString& host, const QString& username);
};

} // namespace qb
