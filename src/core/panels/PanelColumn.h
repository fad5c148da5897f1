#pragma once

namespace qb {

enum class PanelColumn { Name = 0, Size = 1, Modified = 2, Permissions = 3 };
enum class PanelIconSize { VerySmall = 0, Small = 1, Medium = 2, Large = 3, VeryLarge = 4 };
enum class PanelViewMode { List = 0, Icons = 1 };

// The size unit of a panel is a plain number: 0 bytes, 1 KB, 2 MB, 3 GB; any other
// number behaves as 0.
using SizeUnit = int;

} // namespace qb
