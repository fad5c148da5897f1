#pragma once

namespace qb {

// The numbers travel on the LAN wire and in stored files: never renumber.
enum class FileType { File = 0, Directory = 1, Symlink = 2, Other = 3 };

} // namespace qb
