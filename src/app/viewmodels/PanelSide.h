#pragma once

namespace qb {

enum class PanelSide { Left = 0, Right = 1 };

} // namespace qb
