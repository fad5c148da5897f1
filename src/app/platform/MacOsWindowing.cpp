/*
 * Answers window requests with empty values once their arguments are checked, and compares a
 * drawing surface with its frame. createNative hands out the object that does the answering, so
 * callers work through the interface without a platform test of their own.
 */
#include "app/platform/MacOsWindowing.h"

#include "core/Exception.h"

#include <QWidget>

#include <cmath>

namespace qb {

namespace {

// The answer wherever the native window services cannot be reached.
class UnavailableWindowing : public IMacOsWindowing {
public:
    bool attachToParentSpace(QWidget* window) override {
        require(window);
        return false;
    }
    std::optional<bool> isSurfaceUpToDate(QWidget* window) override {
        require(window);
        return std::nullopt;
    }
    void requestRedraw(QWidget* window) override { require(window); }
    bool enableWindowList() override { return false; }
    void setWindowListTitle(QWidget* window, const QString& title) override {
        require(window);
        // Only a null string is refused; an empty title is accepted.
        if (title.isNull())
            throw ArgumentNullException(QStringLiteral("title"));
    }

private:
    static void require(QWidget* window) {
        if (!window)
            throw ArgumentNullException(QStringLiteral("window"));
    }
};

} // namespace

std::unique_ptr<IMacOsWindowing> MacOsWindowing::createNative() {
    return std::make_unique<UnavailableWindowing>();
}

bool MacOsWindowing::surfaceMatches(double drawableWidth, double drawableHeight, double frameWidth,
                                    double frameHeight, double scale) {
    // NaN needs its own test, because NaN <= 0 is false.
    if (std::isnan(scale) || scale <= 0)
        return true;
    // Products are cut to whole pixels, not rounded: 100.5 points at scale 1.5 is 150.75, which
    // matches a drawable 150 wide but not 151.
    return static_cast<long long>(frameWidth * scale) == static_cast<long long>(drawableWidth) &&
           static_cast<long long>(frameHeight * scale) == static_cast<long long>(drawableHeight);
}

} // namespace qb
