#pragma once

#include <QByteArray>
#include <sys/types.h>
#include <utility>
#include <vector>

struct stat;

namespace qb {

// What makes a local file the one it is, beyond its content and inode: owner, group,
// every mode bit (set-user-ID, set-group-ID and sticky too) and the extended attributes,
// POSIX ACLs among them (system.posix_acl_access). A save that puts a filled sibling in
// the file's place gives it these first; where the process may not (another user's file,
// a group it is not in, an attribute it may not set), the save writes the file in place
// instead (LocalInPlaceWrite), so that it never changes what it cannot give back.
//
// security.capability is not carried: the kernel drops a file's capabilities at every
// write to it, and a replacement must not keep what writing in place would lose.
// Reading costs one status call and two calls per attribute.
class LocalFileIdentity {
public:
    // The identity of the file at path, a name that is no symbolic link, whose status
    // is given.
    static LocalFileIdentity of(const QByteArray& path, const struct ::stat& status);

    // Gives the file open as fd (any access mode; the process must own it) this owner,
    // group, attributes and mode, in that order, since a change of owner clears the
    // set-ID bits. False when the process may not, or the result differs (an unprivileged
    // chmod drops set-group-ID silently); fd may then be left part way.
    bool applyTo(int fd) const;

private:
    uid_t owner_ = 0;
    gid_t group_ = 0;
    mode_t mode_ = 0;
    std::vector<std::pair<QByteArray, QByteArray>> attributes_;
    // An attribute could not be read, so no copy can be whole.
    bool unreadable_ = false;
};

} // namespace qb
