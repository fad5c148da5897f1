/*
 * Renders an estimate as one line of text, with the counts first and the byte sizes after them.
 */
#include "core/burning/DiscImageEstimate.h"

namespace qb {

QString DiscImageEstimate::toString() const {
    return QStringLiteral(
               "DiscImageEstimate { Files = %1, Directories = %2, DataBytes = %3, ImageBytes = %4 }")
        .arg(files)
        .arg(directories)
        .arg(dataBytes)
        .arg(imageBytes);
}

} // namespace qb
