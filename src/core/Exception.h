#pragma once

#include <QString>
#include <QByteArray>
#include <exception>

namespace qb {

// The root of every error the program raises. The message is the text shown to the
// user (or to the developer, for programming errors) exactly as it stands.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }
    // The name of the concrete error, used when a failure has no message to show.
    virtual QString typeName() const { return QStringLiteral("Exception"); }

private:
    QString message_;
    QByteArray utf8_;
};

// Cancellation ends an operation with this error; it is never reported as a failure.
class OperationCanceled : public Exception {
public:
    OperationCanceled();
    QString typeName() const override { return QStringLiteral("OperationCanceled"); }
};

// A required argument was missing or out of its range: a programming error that fails
// before any work starts. paramName names the argument.
class ArgumentException : public Exception {
public:
    ArgumentException(QString paramName, QString message);
    const QString& paramName() const noexcept { return paramName_; }
    QString typeName() const override { return QStringLiteral("ArgumentException"); }

private:
    QString paramName_;
};

class ArgumentNullException : public ArgumentException {
public:
    explicit ArgumentNullException(const QString& paramName);
    QString typeName() const override { return QStringLiteral("ArgumentNullException"); }
};

class ArgumentOutOfRangeException : public ArgumentException {
public:
    ArgumentOutOfRangeException(const QString& paramName, const QString& actualValue, const QString& message);
    const QString& actualValue() const noexcept { return actualValue_; }
    QString typeName() const override { return QStringLiteral("ArgumentOutOfRangeException"); }

private:
    QString actualValue_;
};

// A lookup by key found nothing (catalog keys, template arguments).
class KeyNotFoundException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("KeyNotFoundException"); }
};

// A text template or value was malformed.
class FormatException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("FormatException"); }
};

// Data read from a resource or a file does not have the expected shape.
class InvalidDataException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("InvalidDataException"); }
};

// An operation was called in a state that does not allow it.
class InvalidOperationException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("InvalidOperationException"); }
};

} // namespace qb
