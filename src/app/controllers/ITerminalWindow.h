#pragma once

#include "core/configuration/Settings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

// What the terminal controller uses of its window: the saved terminals and their
// categories, the hand-over of a changed list (the window saves the "terminals"
// section and refreshes its panels) and the status line. The window outlives the
// controller.
class ITerminalWindow {
public:
    virtual ~ITerminalWindow() = default;

    virtual const Settings& settings() const = 0;
    virtual void replaceTerminals(const QList<TerminalConnectionInfo>& terminals,
                                  const std::optional<QStringList>& categories = std::nullopt) = 0;
    virtual void showStatus(const QString& text, double seconds) = 0;
};

} // namespace qb
