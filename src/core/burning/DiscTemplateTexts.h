#pragma once

#include "core/burning/DiscTemplateUsage.h"

#include <QString>

namespace qb {

// The texts of the disc-template gauge under a panel, in the current language.
class DiscTemplateTexts {
public:
    // The preset's label, or the catalog's name for a custom template.
    static QString displayName(const DiscTemplate& discTemplate);
    static QString line(const DiscTemplateUsage& usage);
    static QString toolTip(const DiscTemplateUsage& usage);
};

} // namespace qb
