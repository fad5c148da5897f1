#pragma once

#include <QString>

namespace qb::test {

// A test that mounts and unmounts volumes (a tmpfs the test pretends is a USB stick)
// must neither show them to anything else on the machine nor leave them mounted when it
// fails or is killed. Such a test runs again, alone, in a mount namespace of its own:
// this executable started for that one test in a child that leads a process group of
// its own, dies with this process (parent-death signal), and calls unshare(CLONE_NEWNS)
// and makes every mount private before it starts. Its mounts end with it, however it
// ends. The child is started before any thread of its own exists, which unshare needs.
//
// In a test: if (!inPrivateMountNamespace()) { runCurrentTestInPrivateMountNamespace();
// return; } and mount freely below. The re-run fails the test when the child fails and
// skips it when this process is not root or the kernel refuses the namespace.
bool inPrivateMountNamespace();
void runCurrentTestInPrivateMountNamespace();

// A tmpfs of a few megabytes mounted at an existing folder, and unmounted again: false
// with the reason in error. Only inside the private namespace.
bool mountTmpfs(const QString& mountPoint, QString* error = nullptr);
// Detached at once (MNT_DETACH), as a volume pulled out: files still open on it stay
// readable through their descriptors, and the path shows the folder beneath.
bool unmount(const QString& mountPoint, QString* error = nullptr);

} // namespace qb::test
