#pragma once

// What both modes of lan_test_node print: the line writer shared by their threads and the
// stages of a pairing session the scripted users follow.
#include "network/lan/IPairingSession.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanWire.h"
#include "network/lan/PairingSnapshot.h"

#include <QString>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace qb::lan_node {

inline void say(const QString& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

inline QString stageName(PairingStage stage) {
    switch (stage) {
    case PairingStage::Connecting:
        return QStringLiteral("Connecting");
    case PairingStage::WaitingForAccept:
        return QStringLiteral("WaitingForAccept");
    case PairingStage::Request:
        return QStringLiteral("Request");
    case PairingStage::Code:
        return QStringLiteral("Code");
    case PairingStage::WaitingForPeer:
        return QStringLiteral("WaitingForPeer");
    case PairingStage::Succeeded:
        return QStringLiteral("Succeeded");
    case PairingStage::Failed:
        return QStringLiteral("Failed");
    }
    return QString::number(int(stage));
}

// Prints every stage the session shows, once each (also when the subscription comes after
// a change), and confirms the code or calls it different as codesMatch says.
inline void followSession(const std::shared_ptr<IPairingSession>& session, bool codesMatch) {
    auto shown = std::make_shared<std::mutex>();
    auto last = std::make_shared<std::optional<PairingStage>>();
    auto show = [session, shown, last, codesMatch](const PairingSnapshot& snapshot) {
        std::lock_guard lock(*shown);
        if (*last == snapshot.stage)
            return;
        *last = snapshot.stage;
        say(QStringLiteral("stage %1").arg(stageName(snapshot.stage)));
        if (snapshot.stage == PairingStage::Code && snapshot.code) {
            say(QStringLiteral("code %1").arg(*snapshot.code));
            session->decide(PairingStage::Code, codesMatch ? IPairingSession::Decision::Match
                                                           : IPairingSession::Decision::Mismatch);
        } else if (snapshot.stage == PairingStage::Succeeded && snapshot.peer) {
            say(QStringLiteral("paired %1").arg(LanWire::shortForm(snapshot.peer->key)));
        } else if (snapshot.stage == PairingStage::Failed && snapshot.failure) {
            say(QStringLiteral("failed %1").arg(LanErrors::name(*snapshot.failure)));
        }
    };
    session->connectChanged(show);
    show(session->snapshot());
}

} // namespace qb::lan_node
