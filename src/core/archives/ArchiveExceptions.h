#pragma once

#include "core/Exception.h"

#include <exception>

namespace qb {

// A damaged, refused or undecryptable archive; the message is a catalog text made
// in the language current when the error is raised.
class InvalidArchiveException : public Exception {
public:
    explicit InvalidArchiveException(QString message, std::exception_ptr inner = nullptr);
    // "error.archive_entry_path" with the entry's name exactly as the archive stores it.
    static InvalidArchiveException forEntryPath(const QString& entry);

    std::exception_ptr inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("InvalidArchiveException"); }

private:
    std::exception_ptr inner_;
};

class GzipArchiveException : public Exception {
public:
    static GzipArchiveException singleFileOnly();
    static GzipArchiveException sourceIsTarget();
    QString typeName() const override { return QStringLiteral("GzipArchiveException"); }

private:
    using Exception::Exception;
};

// A format, method or library the archive code cannot serve.
class ArchiveNotSupportedException : public Exception {
public:
    explicit ArchiveNotSupportedException(QString message, std::exception_ptr inner = nullptr)
        : Exception(std::move(message)), inner_(std::move(inner)) {}
    std::exception_ptr inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("NotSupportedException"); }

private:
    std::exception_ptr inner_;
};

// An input/output failure inside the archive code that has no errno of its own: a
// helper file that ended early, a codec's error code, an over-long entry name.
class ArchiveIoException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("IOException"); }
};

} // namespace qb
