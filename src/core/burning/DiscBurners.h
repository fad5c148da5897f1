#pragma once

#include "core/burning/DiscBurnException.h"

#include <QStringList>
#include <memory>

namespace qb {

class IDiscBurner;
class IProcessRunner;

// The default burner of this system and the helpers the burners share.
class DiscBurners {
public:
    // xorriso on Linux and other systems, drutil on macOS; a new system runner when none
    // is given. Staging folders (drutil) go under the user's cache folder.
    static std::shared_ptr<IDiscBurner> createDefault(std::shared_ptr<IProcessRunner> runner = {});
    static DiscBurnException toolMissing(const QString& tool);
    static DiscBurnException tooLarge(qint64 requiredBytes, qint64 availableBytes);

    // The percentage before the first "%": digits, "," or "." read back from it, rounded
    // half to even and clamped to 0..100; -1 when there is none.
    static int percentOf(const QString& line);
    // The last count non-empty trimmed lines, in their order, joined by newlines.
    static QString tailOf(const QStringList& lines, int count);
};

} // namespace qb
