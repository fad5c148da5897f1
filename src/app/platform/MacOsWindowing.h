#pragma once

#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace qb {

// Window services the toolkit does not offer: keeping a dialog in its owner's Space,
// noticing a stale drawing surface, and the application's "Window" menu. Only macOS
// has them; elsewhere every call answers its empty value (false, nothing, no effect).
class IMacOsWindowing {
public:
    virtual ~IMacOsWindowing() = default;
    virtual bool attachToParentSpace(QWidget* window) = 0;
    virtual std::optional<bool> isSurfaceUpToDate(QWidget* window) = 0;
    virtual void requestRedraw(QWidget* window) = 0;
    virtual bool enableWindowList() = 0;
    virtual void setWindowListTitle(QWidget* window, const QString& title) = 0;
};

class MacOsWindowing {
public:
    static std::unique_ptr<IMacOsWindowing> createNative();
    // Whether a drawable of the given pixel size belongs to a frame of the given point
    // size at that scale; a scale of 0 or less, or not a number, always matches.
    static bool surfaceMatches(double drawableWidth, double drawableHeight, double frameWidth,
                               double frameHeight, double scale);
};

} // namespace qb
