#pragma once

#include "core/CancellationToken.h"

#include <memory>

namespace qb {

class LanConnection;
class LanMessage;

// The file-sharing side of the server: serves one "file_request" on an authenticated
// connection. It checks itself that sharing is on and that the client is paired.
class ILanFilesServer {
public:
    virtual ~ILanFilesServer() = default;

    virtual void serve(const std::shared_ptr<LanConnection>& connection, const LanMessage& request,
                       const CancellationToken& token) = 0;
};

} // namespace qb
