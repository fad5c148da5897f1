/*
 * Carries an expected burning failure as a kind plus optional details: the tool, the byte figures
 * and a nested exception. ofKind takes its message from messageFor and leaves the byte figures at
 * 0 and the nested exception null, so a caller with more to tell uses the constructor.
 */
#include "core/burning/DiscBurnException.h"

namespace qb {

DiscBurnException::DiscBurnException(DiscBurnErrorKind kind, QString message, QString tool,
                                     qint64 requiredBytes, qint64 availableBytes, std::exception_ptr inner)
    : Exception(std::move(message)), kind_(kind), tool_(std::move(tool)), requiredBytes_(requiredBytes),
      availableBytes_(availableBytes), inner_(std::move(inner)) {}

DiscBurnException DiscBurnException::ofKind(DiscBurnErrorKind kind, const QString& tool) {
    return DiscBurnException(kind, messageFor(kind, tool), tool);
}

QString DiscBurnException::messageFor(DiscBurnErrorKind kind, const QString& tool) {
    switch (kind) {
    case DiscBurnErrorKind::ToolMissing:
        return QStringLiteral("Brak programu ") + tool + QLatin1Char('.');
    case DiscBurnErrorKind::NoMedia:
        return QStringLiteral("W napędzie nie ma płyty.");
    case DiscBurnErrorKind::NotWritable:
        return QStringLiteral("Płyta nie nadaje się do nagrania.");
    case DiscBurnErrorKind::TooLarge:
        return QStringLiteral("Dane nie mieszczą się na płycie.");
    // These kinds have no fixed text: messageFor gives an empty string, so pass a message to the
    // constructor for them.
    case DiscBurnErrorKind::Unsupported:
    case DiscBurnErrorKind::NoDrives:
    case DiscBurnErrorKind::Failed:
        break;
    }
    return {};
}

} // namespace qb
