#pragma once

#include <QString>
#include <optional>

namespace qb {

// Which release channel the running build belongs to, and where its feed lives. A
// build whose run-time identifier gives no channel has no updates at all.
class UpdateChannel {
public:
    // "osx-arm64" for osx*-arm64; "linux-x64" / "linux-arm64" for linux*, ubuntu* and
    // debian* with x64 or arm64; none for anything else.
    static std::optional<QString> forIdentifier(const std::optional<QString>& runtimeIdentifier);
    // The base (trimmed; the built-in address when blank) without trailing "/", then
    // "/" and the channel. A blank channel is an argument error naming "channel".
    static QString feedUrl(const QString& channel, const std::optional<QString>& baseAddress);
    // The channel of this build's run-time identifier, computed once.
    static const std::optional<QString>& current();
    // The build's run-time identifier, e.g. "linux-x64".
    static QString runtimeIdentifier();
    // The built-in release address (a build setting; empty when the build has none).
    static QString builtInAddress();
};

} // namespace qb
