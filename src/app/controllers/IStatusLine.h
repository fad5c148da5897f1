#pragma once

#include <QString>

namespace qb {

// The status line of the window a controller works for. The window outlives its
// controllers, so they hold it by reference or plain pointer.
class IStatusLine {
public:
    virtual ~IStatusLine() = default;

    // Replaces the text; cleared after seconds (0: it stays) unless a newer text came.
    virtual void showStatus(const QString& text, double seconds) = 0;
    virtual void clearStatus() = 0;
    // True once the window is being closed; what is shown then is never seen.
    virtual bool isDisposed() const = 0;
};

} // namespace qb
