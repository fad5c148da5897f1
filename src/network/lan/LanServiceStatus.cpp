/*
 * Turns the LAN service's problem and status values into errors, names and one line of text. Each
 * conversion also has an answer for a number outside its enum, so a value cast from an integer
 * cannot make it fail.
 */
#include "network/lan/LanServiceStatus.h"

#include <QStringList>

namespace qb {

LanError LanProblems::errorOf(LanProblem problem) {
    switch (problem) {
    case LanProblem::NotOwner:
        return LanError::NotOwner;
    case LanProblem::KeyUnavailable:
        return LanError::KeyUnavailable;
    case LanProblem::Broken:
        return LanError::Broken;
    case LanProblem::NewerFile:
        return LanError::NewerFile;
    case LanProblem::PortsBusy:
        return LanError::PortsBusy;
    case LanProblem::None:
        break;
    }
    // None ends up here, and so does a number without a case of its own.
    return LanError::Unknown;
}

bool LanProblems::isBlocking(LanProblem problem) {
    return problem == LanProblem::NotOwner || problem == LanProblem::KeyUnavailable ||
           problem == LanProblem::Broken || problem == LanProblem::NewerFile;
}

QString LanProblems::name(LanProblem problem) {
    switch (problem) {
    case LanProblem::None:
        return QStringLiteral("None");
    case LanProblem::NotOwner:
        return QStringLiteral("NotOwner");
    case LanProblem::KeyUnavailable:
        return QStringLiteral("KeyUnavailable");
    case LanProblem::Broken:
        return QStringLiteral("Broken");
    case LanProblem::NewerFile:
        return QStringLiteral("NewerFile");
    case LanProblem::PortsBusy:
        return QStringLiteral("PortsBusy");
    }
    // An unlisted value prints as its digits, so 9 gives "9".
    return QString::number(static_cast<int>(problem));
}

QString LanServiceStatus::toString() const {
    // Indexed by the numeric value of LanServiceState, so the order here must follow the enum: 2
    // gives "Pairing", while 3 fails the bounds check below and prints as "3".
    static const char* const states[] = {"Off", "Running", "Pairing"};
    const int stateValue = static_cast<int>(state);
    QStringList ports;
    for (int port : busyPorts)
        ports << QString::number(port);
    // One arg call with all four strings fills the places in a single pass, so a percent sign
    // inside a value is not taken for a place.
    return QStringLiteral("LanServiceStatus { State = %1, Problem = %2, Serving = %3, BusyPorts = [%4] }")
        .arg(stateValue >= 0 && stateValue < 3 ? QString::fromLatin1(states[stateValue]) : QString::number(stateValue),
             LanProblems::name(problem), serving ? QStringLiteral("True") : QStringLiteral("False"),
             ports.join(QStringLiteral(", ")));
}

} // namespace qb
