#include "core/sync/SecretBytes.h"

#include <QString>

#include <openssl/crypto.h>

namespace qb {

SecretBytes::SecretBytes(QByteArray bytes) : bytes_(std::move(bytes)) {
    bytes_.detach();
}

SecretBytes::SecretBytes(qsizetype size) : bytes_(size, '\0') {}

void SecretBytes::wipe() {
    // A buffer shared with another QByteArray belongs to that owner too; ours is detached
    // on construction, so this only skips buffers handed out on purpose.
    if (!bytes_.isEmpty() && bytes_.isDetached())
        OPENSSL_cleanse(bytes_.data(), size_t(bytes_.size()));
    bytes_.clear();
}

void SecretBytes::wipe(QString& text) {
    if (text.isEmpty())
        return;
    if (text.isDetached())
        OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace qb
