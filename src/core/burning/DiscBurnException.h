#pragma once

#include "core/Exception.h"

#include <exception>

namespace qb {

enum class DiscBurnErrorKind {
    Unsupported = 0,
    ToolMissing = 1,
    NoDrives = 2,
    NoMedia = 3,
    NotWritable = 4,
    TooLarge = 5,
    Failed = 6,
};

// The one error of burning for expected conditions; cancellation stays
// OperationCanceled. The message is the developer text; the user sees the text the
// burn messages make of the kind.
class DiscBurnException : public Exception {
public:
    DiscBurnException(DiscBurnErrorKind kind, QString message, QString tool = {}, qint64 requiredBytes = 0,
                      qint64 availableBytes = 0, std::exception_ptr inner = nullptr);
    // With the fixed text of the kind ("Brak programu " + tool + "." for a missing tool).
    static DiscBurnException ofKind(DiscBurnErrorKind kind, const QString& tool = {});

    DiscBurnErrorKind kind() const noexcept { return kind_; }
    const QString& tool() const noexcept { return tool_; }
    qint64 requiredBytes() const noexcept { return requiredBytes_; }
    qint64 availableBytes() const noexcept { return availableBytes_; }
    const std::exception_ptr& inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("DiscBurnException"); }

    static QString messageFor(DiscBurnErrorKind kind, const QString& tool = {});

private:
    DiscBurnErrorKind kind_;
    QString tool_;
    qint64 requiredBytes_;
    qint64 availableBytes_;
    std::exception_ptr inner_;
};

} // namespace qb
