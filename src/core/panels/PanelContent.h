#pragma once

namespace qb {

// What a file panel shows in place of a directory listing.
enum class PanelContent { Files = 0, Connections = 1, Terminals = 2 };

} // namespace qb
