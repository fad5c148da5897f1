#include "app/AppInfo.h"

namespace qb {

QString AppInfo::version() {
    // Kept equal to the project version in the top-level CMakeLists.txt.
    return QStringLiteral("0.1.0");
}

} // namespace qb
