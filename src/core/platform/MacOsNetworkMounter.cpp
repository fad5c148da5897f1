/*
 * Wraps the URL in a one-line AppleScript, runs it with osascript and reduces the outcome to a
 * bool. The URL goes in unescaped, so the character test must come before the script is built. The
 * default time-out here also serves GioNetworkMounter.
 */
#include "core/platform/MacOsNetworkMounter.h"

#include "core/platform/SystemProcessRunner.h"

namespace qb {

// An empty timeout function is replaced by defaultTimeout, so mount can call timeout_ without
// testing it.
MacOsNetworkMounter::MacOsNetworkMounter(std::shared_ptr<IProcessRunner> runner, TimeoutFunction timeout)
    : runner_(SystemProcessRunner::orDefault(std::move(runner))),
      timeout_(timeout ? std::move(timeout) : TimeoutFunction(&MacOsNetworkMounter::defaultTimeout)) {}

std::chrono::milliseconds MacOsNetworkMounter::defaultTimeout() {
    // The general settings' default for network_mount_timeout_seconds.
    return std::chrono::seconds(10);
}

bool MacOsNetworkMounter::mount(const QString& url, const CancellationToken& token) {
    if (url.isNull())
        throw ArgumentNullException(QStringLiteral("url"));
    if (url.contains(QLatin1Char('"')) || url.contains(QLatin1Char('\\')))
        return false;
    try {
        const auto result = runner_->run(
            ProcessRequest{QStringLiteral("/usr/bin/osascript"),
                           {QStringLiteral("-e"), QStringLiteral("mount volume \"") + url + QLatin1Char('"')},
                           std::nullopt,
                           timeout_()},
            token);
        return result.exitCode == 0 && !result.timedOut;
    } catch (const OperationCanceled&) {
        // Rethrown here so that the handler below cannot turn a cancellation into a plain false.
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace qb
