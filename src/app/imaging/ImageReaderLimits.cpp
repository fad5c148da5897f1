/*
 * Raises Qt's decoder allocation limit once per process, however many callers ask.
 */
#include "app/imaging/ImageReaderLimits.h"

#include <QImageReader>
#include <mutex>

namespace qb {

void ImageReaderLimits::apply() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(allocationLimitMb); });
}

} // namespace qb
