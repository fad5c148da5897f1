#pragma once

#include "core/Exception.h"

namespace qb {

// The keychain is missing, locked or refused an operation. Neither the message nor
// the cause ever holds a secret.
class CredentialStoreException : public Exception {
public:
    explicit CredentialStoreException(QString message, QString cause = {})
        : Exception(std::move(message)), cause_(std::move(cause)) {}
    // The lower layer's own text (the secret service's error), when there was one.
    const QString& cause() const noexcept { return cause_; }
    QString typeName() const override { return QStringLiteral("CredentialStoreException"); }

private:
    QString cause_;
};

} // namespace qb
