#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qb::test {

// Runs a command-line tool (truncate, dd, cmp) and tells whether it exited with 0; its
// standard output is dropped. fork() rather than QProcess: QProcess starts children with
// vfork semantics, and the child's steps before exec would then run ThreadSanitizer's
// interceptors on our own thread state, which breaks the race checks of these tests.
inline bool runTool(const QStringList& command, QString* error) {
    QList<QByteArray> arguments;
    for (const QString& argument : command)
        arguments.append(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        if (error)
            *error = command.join(QLatin1Char(' ')) + QStringLiteral(" failed (status %1)").arg(status);
        return false;
    }
    return true;
}

} // namespace qb::test
