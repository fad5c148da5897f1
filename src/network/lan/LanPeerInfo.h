#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qb {

// The public, secret-free copy of one paired computer that the user interface and the
// rest of the program see: no key bytes, no discovery key, no unknown file keys.
struct LanPeerInfo {
    QString key; // 64 lower-case hexadecimal digits
    QString name;
    QString platform;
    QDateTime pairedAt;
    bool sharePasswords = false;
    std::optional<QString> address; // dotted-decimal IPv4
    int port = 0;
    std::optional<QDateTime> lastSync;
    std::optional<QDateTime> lastServed;

    bool operator==(const LanPeerInfo&) const = default;
};

} // namespace qb
