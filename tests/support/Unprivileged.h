#pragma once

#include <QString>

namespace qb::test {

// A folder below which the user nobody can reach what a test makes for it: the temporary
// folder when every folder on its way lets others pass, else /tmp.
QString temporaryBaseForOthers();

// Permissions do not apply to root, so a test about a folder one may not read runs
// again as the user nobody (65534): the running test, alone, in a private copy of
// this executable started through setpriv. Call it when geteuid() is 0 and return
// from the test afterwards; it fails the test when the unprivileged run fails and
// skips it when setpriv is missing.
void runCurrentTestUnprivileged();

} // namespace qb::test
