#pragma once

namespace qb {

// What a preview shows. The builder never makes Unsupported; the viewers use it for
// content they cannot show.
enum class PreviewKind { Text = 0, Image = 1, Video = 2, Binary = 3, Unsupported = 4 };

} // namespace qb
