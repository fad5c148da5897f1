#pragma once

#include <QString>
#include <QStringList>

namespace qb {

// The hidden temporary siblings (".name.<16 hex>.tmp") of the atomic writes open now, and
// the list of those a process left behind when it ended without waiting for its writes
// (a write to a mount that does not answer cannot be interrupted). The next start
// removes the listed files, and only those that are still regular files named as these
// temporaries are: no folder of the user's is swept on a guess. Nothing is written to
// disk while writes run; the list is written only by a process that abandons them.
class AbandonedTemporaries {
public:
    // Where the list is kept, set once at start-up; without it nothing is recorded.
    static void setListPath(const QString& path);
    static QString listPath();

    // Marks one temporary open for as long as it lives.
    class Open {
    public:
        explicit Open(QString temporaryPath);
        ~Open();
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;

    private:
        QString path_;
    };

    static QStringList openNow();
    // Adds the temporaries open now to the list, for a process about to end without
    // waiting for their writes.
    static void recordOpen();
    // Removes the listed temporaries that are still there and empties the list. A
    // sweep that a hung mount interrupts is taken up again by the next one.
    static void sweep();
    static bool isTemporaryName(const QString& name);
};

} // namespace qb
