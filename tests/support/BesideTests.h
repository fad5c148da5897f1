#pragma once

#include <QString>

namespace qb::test {

// The path of a helper program built beside the running test executable.
QString besideTestExecutable(const QString& name);

} // namespace qb::test
