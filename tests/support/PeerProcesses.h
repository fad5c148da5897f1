#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qb::test::peer {

// Small steps every test server fixture takes: a free loopback port, waiting for it
// to accept, running a setup program, whole-file reads and writes, and killing the
// per-connection children of a forking server.
int freePort();
bool accepting(int port);
// False with the program's merged output in error when it fails or runs over a minute.
bool run(const QString& program, const QStringList& arguments, QString* error, const QByteArray& input = {});
bool writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);
// Sends SIGKILL to every process whose parent is parentPid; returns how many.
int killChildrenOf(qint64 parentPid);

} // namespace qb::test::peer
