#pragma once

#include <QLatin1String>
#include <QProcessEnvironment>
#include <QString>

namespace qb::test {

// The environment for a run of this test executable that a test starts itself (a
// window under Xvfb, an unprivileged re-run): the given one without Google Test's
// variables. A sharded, repeated or reporting run of the suite sets them, and the child
// would then run none of its one test (it falls into another shard), run it again and
// again, or write its report over the run's own.
inline QProcessEnvironment
childTestEnvironment(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("GTEST_")) || name == QLatin1String("XML_OUTPUT_FILE") ||
            name == QLatin1String("TEST_PREMATURE_EXIT_FILE"))
            environment.remove(name);
    }
    return environment;
}

} // namespace qb::test
