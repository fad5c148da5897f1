#pragma once

#include <QString>

namespace qb {

// Byte counts in the preview and paste texts: whole bytes below one unit step, else one
// decimal in KB, MB, GB or TB on the user's unit base.
class PreviewSizeFormat {
public:
    static QString format(qint64 bytes);
};

} // namespace qb
