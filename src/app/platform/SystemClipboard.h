#pragma once

#include "app/viewmodels/ClipboardSnapshot.h"

#include "app/viewmodels/Task.h"

class QClipboard;

namespace qb {

// Reads the system clipboard once into a snapshot: the local files copied in another
// application, or else every form that can be saved as a file (text, PNG image, HTML,
// RTF, PDF). A form that cannot be read or converted is left out, so one broken
// format never spoils the paste. Runs on the UI thread; only the PNG encoding of an
// image runs on the pool.
class SystemClipboard {
public:
    // No clipboard, or nothing on it: the empty snapshot.
    static Task<ClipboardSnapshot> readAsync(QClipboard* clipboard);
};

} // namespace qb
