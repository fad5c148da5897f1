#pragma once

#include <QFuture>

class QDialog;

namespace qb {

// Dialogs are awaited, never run in a nested event loop. The future finishes when the
// dialog is done (any button, Escape, its close control) or is destroyed with its
// owner first, so an awaiting coroutine always resumes.
class DialogCompletion {
public:
    static QFuture<void> finished(QDialog* dialog);
};

} // namespace qb
