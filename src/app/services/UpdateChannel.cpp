/*
 * Maps the build's run-time identifier to a release channel and joins a channel to a feed address.
 * The identifier and the built-in address are compile-time macros: current() feeds the first to
 * forIdentifier(), and feedUrl() falls back on the second.
 */
#include "app/services/UpdateChannel.h"

#include "core/Exception.h"

#include "UpdateBuildSettings.h"

namespace qb {

std::optional<QString> UpdateChannel::forIdentifier(const std::optional<QString>& runtimeIdentifier) {
    const QString identifier = runtimeIdentifier.value_or(QString()).trimmed().toLower();
    // Splits at the last dash, so "linux-musl-x64" gives the system "linux-musl" and the
    // architecture "x64", and ends as "linux-x64".
    const qsizetype dash = identifier.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    const QString system = identifier.left(dash);
    const QString architecture = identifier.mid(dash + 1);
    if (system.startsWith(QLatin1String("osx")) && architecture == QLatin1String("arm64"))
        return QStringLiteral("osx-arm64");
    if ((system.startsWith(QLatin1String("linux")) || system.startsWith(QLatin1String("ubuntu")) ||
         system.startsWith(QLatin1String("debian"))) &&
        (architecture == QLatin1String("x64") || architecture == QLatin1String("arm64")))
        return QStringLiteral("linux-") + architecture;
    return std::nullopt;
}

QString UpdateChannel::feedUrl(const QString& channel, const std::optional<QString>& baseAddress) {
    if (channel.trimmed().isEmpty())
        throw ArgumentException(QStringLiteral("channel"), QStringLiteral("The channel is empty."));
    QString base = baseAddress && !baseAddress->trimmed().isEmpty() ? baseAddress->trimmed() : builtInAddress();
    // A loop, because the address may end in several slashes.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + channel;
}

const std::optional<QString>& UpdateChannel::current() {
    // Initialised once even when threads race on the first call; the returned reference stays
    // valid afterwards.
    static const std::optional<QString> channel = forIdentifier(runtimeIdentifier());
    return channel;
}

QString UpdateChannel::runtimeIdentifier() {
    return QStringLiteral(QB_RUNTIME_IDENTIFIER);
}

QString UpdateChannel::builtInAddress() {
    return QStringLiteral(QB_UPDATE_FEED_URL);
}

} // namespace qb
