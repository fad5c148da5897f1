/*
 * Turns three termination signals into a Qt signal by way of a non-blocking pipe: the handler
 * writes the number at one end, and a notifier at the other runs drain, which emits received. The
 * pipe and the atomic counter sit at file level because a signal handler is given no object. The
 * pipe stays open when the object is destroyed, so a later object uses it again.
 */
#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qb {

namespace {

constexpr int handled[] = {SIGTERM, SIGHUP, SIGINT};

// The handler can reach nothing but these.
int pipeEnds[2] = {-1, -1};
std::atomic<int> delivered{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int number) {
    const int saved = errno;
    // fetch_add returns the count before this signal, hence the + 1: the third signal finds 2 and
    // ends the process. _exit runs no destructors, and SIGTERM gives status 128 + 15 = 143.
    if (delivered.fetch_add(1) + 1 >= TerminationSignals::endAtOnceAfter)
        ::_exit(128 + number);
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a wake-up; the count says how many came.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    // write may have changed errno, which the interrupted code may be about to read.
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // On failure notifier_ stays null, which tells the destructor that no handlers were installed.
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    delivered = 0;
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Blocks the other handled signals while one is handled, so the handler is not interrupted by
    // itself.
    for (const int number : handled)
        sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (const int number : handled)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : handled)
        ::sigaction(number, &action, nullptr);
}

QString TerminationSignals::signalName(int number) {
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGINT:
        return QStringLiteral("SIGINT");
    default:
        return QString::number(number);
    }
}

void TerminationSignals::drain() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            continue;
        // An emptied pipe gives EAGAIN here; a blocking pipe would stall the event loop instead.
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            Q_EMIT received(bytes[i], ++count_);
    }
}

} // namespace qb
