#pragma once

#include <QObject>

class QSocketNotifier;

namespace qb {

// SIGTERM (what a logout or kill sends), SIGHUP (a closed terminal or session) and
// SIGINT (Ctrl+C) end the program as F10 ends it, archives written back and settings
// saved, instead of killing it with an archive's changes still in its work folder. The
// handler only writes the signal's number into a pipe, the one async-signal-safe way
// out of a handler; a QSocketNotifier on the UI thread reads it and raises received().
// A second signal while that quit runs changes nothing, so the archives being written
// are not cut off; the third ends the process at once, for a user who means it, and
// the work folders it leaves are offered at the next start. Costs one pipe.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    static constexpr int endAtOnceAfter = 3;

    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts the default actions back.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    static QString signalName(int number);

Q_SIGNALS:
    // On the UI thread; count is how many termination signals came so far.
    void received(int number, int count);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
    int count_ = 0;
};

} // namespace qb
