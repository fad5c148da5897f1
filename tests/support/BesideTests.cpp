/*
 * Builds a helper program's path from the running executable's own folder, found through Linux's
 * /proc/self/exe link.
 */
#include "support/BesideTests.h"

#include <QFileInfo>

#include <unistd.h>

namespace qb::test {

QString besideTestExecutable(const QString& name) {
    char self[4096] = {};
    // readlink adds no terminating zero, so the returned length marks the end.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return QFileInfo(QString::fromLocal8Bit(self, n > 0 ? int(n) : 0)).absolutePath() + QLatin1Char('/') +
           name;
}

} // namespace qb::test
