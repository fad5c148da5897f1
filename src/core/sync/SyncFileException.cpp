/*
 * Builds the exception's message from the failure kind and keeps the underlying failure apart, so
 * that detail is reached through innerMessage() and not through the message.
 */
#include "core/sync/SyncFileException.h"

namespace qb {

SyncFileException::SyncFileException(SyncFileError kind, QString innerMessage)
    : Exception(QStringLiteral("Plik synchronizacji: ") + kindName(kind)), kind_(kind),
      innerMessage_(std::move(innerMessage)) {}

QString SyncFileException::kindName(SyncFileError kind) {
    switch (kind) {
    case SyncFileError::NotSyncFile:
        return QStringLiteral("NotSyncFile");
    case SyncFileError::NewerFormat:
        return QStringLiteral("NewerFormat");
    case SyncFileError::WrongPassphrase:
        return QStringLiteral("WrongPassphrase");
    case SyncFileError::Damaged:
        return QStringLiteral("Damaged");
    }
    // This runs while the exception is being constructed, so an unknown kind gives its number
    // instead of throwing another error.
    return QString::number(int(kind));
}

} // namespace qb
