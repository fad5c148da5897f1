#pragma once

#include "core/minification/MinifyResult.h"

#include <QStringList>

namespace qb {

// A minifier for one family of source files. Works on the bytes alone and
// synchronously; the transfer engine runs it on a pool task and treats any error it
// raises as a refusal.
class IFileMinifier {
public:
    virtual ~IFileMinifier() = default;
    // Put in front of " minifier failed: " when it fails ("PHP").
    virtual QString name() const = 0;
    // The extensions this minifier serves, each with its leading dot (".php").
    virtual QStringList extensions() const = 0;
    virtual MinifyResult minify(const QByteArray& content) const = 0;
};

} // namespace qb
