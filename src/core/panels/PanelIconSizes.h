#pragma once

#include "core/panels/PanelColumn.h"

#include <QList>
#include <QString>

namespace qb {

// Icon sizes as stored in the settings ("very_small" ... "very_large") and as shown.
class PanelIconSizes {
public:
    static const QList<PanelIconSize>& all();
    // Lower-cased, not trimmed; anything unknown (including "medium") is Medium.
    static PanelIconSize normalize(const QString& text);
    static QString settingsValue(PanelIconSize size);
    static QString labelKey(PanelIconSize size);
};

class PanelViewModes {
public:
    // Icons only for "icons" in any ASCII letter case, not trimmed; else List.
    static PanelViewMode normalize(const QString& text);
};

} // namespace qb
