/*
 * Runs the mount as a child process and folds its outcome into a bool: a refused URL, a program
 * that cannot start, a non-zero exit and a time-out give false, while a null URL and cancellation
 * leave as exceptions.
 */
#include "core/platform/GioNetworkMounter.h"

#include "core/platform/MacOsNetworkMounter.h"
#include "core/platform/SystemProcessRunner.h"

namespace qb {

GioNetworkMounter::GioNetworkMounter(std::shared_ptr<IProcessRunner> runner, TimeoutFunction timeout)
    : runner_(SystemProcessRunner::orDefault(std::move(runner))),
      timeout_(timeout ? std::move(timeout) : TimeoutFunction(&MacOsNetworkMounter::defaultTimeout)) {}

bool GioNetworkMounter::mount(const QString& url, const CancellationToken& token) {
    if (url.isNull())
        throw ArgumentNullException(QStringLiteral("url"));
    // Tested before any process starts; a tab (0x09) is refused, a space (0x20) passes.
    if (url.isEmpty() || url.startsWith(QLatin1Char('-')) || std::any_of(url.begin(), url.end(), [](QChar c) {
            return c.unicode() < 0x20 || c.unicode() == 0x7f;
        }))
        return false;
    try {
        const auto result = runner_->run(
            ProcessRequest{QStringLiteral("gio"), {QStringLiteral("mount"), url}, std::nullopt, timeout_()},
            token);
        return result.exitCode == 0 && !result.timedOut;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace qb
