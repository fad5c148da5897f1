#pragma once

#include "core/sync/SyncPackage.h"
#include "network/lan/LanExport.h"

namespace qb {

// A settings package pulled from a paired computer.
struct LanFetchResult {
    SyncPackage package;
    // What the serving computer said about the passwords.
    LanPasswordsStatus passwords = LanPasswordsStatus::None;
    // Passwords the serving computer could not read.
    int skipped = 0;
};

// How far a pull has come; reported from worker threads.
enum class LanFetchStage { Connecting = 0, Downloading = 1 };

} // namespace qb
