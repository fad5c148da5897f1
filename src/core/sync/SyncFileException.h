#pragma once

#include "core/Exception.h"

namespace qb {

// Why a settings file or package could not be read; callers pick the user's text by
// the kind, never by the message.
enum class SyncFileError {
    NotSyncFile = 0,
    NewerFormat = 1,
    WrongPassphrase = 2,
    Damaged = 3,
};

class SyncFileException : public Exception {
public:
    explicit SyncFileException(SyncFileError kind, QString innerMessage = QString());
    SyncFileError kind() const noexcept { return kind_; }
    // The failure below this one (the codec's or the cipher's), empty when none.
    const QString& innerMessage() const noexcept { return innerMessage_; }
    QString typeName() const override { return QStringLiteral("SyncFileException"); }

    static QString kindName(SyncFileError kind);

private:
    SyncFileError kind_;
    QString innerMessage_;
};

} // namespace qb
