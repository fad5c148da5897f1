// Opens a real ssh connection in a real xterm: a private sshd on 127.0.0.1 whose
// ForceCommand touches a marker, and a private X server. Nothing outside the test's
// temporary folder is touched: ssh finds its configuration and known hosts through a
// home folder that nss_wrapper reports for the current user.
#include "core/platform/TerminalLauncher.h"

#include "support/PeerProcesses.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace qb;
using namespace std::chrono_literals;
using qb::test::ScopedEnvironment;

namespace {

QString nssWrapper() {
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/libnss_wrapper.so", "/usr/lib/aarch64-linux-gnu/libnss_wrapper.so"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return {};
}

// The port stays zero in the bind call, which lets the kernel pick a free one; getsockname() then
// reads it back. The socket is closed before returning so that sshd can bind the same port. Any
// failure gives 0, which the caller checks.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The probe connects and hangs up without logging in, so it cannot trigger the ForceCommand and
// create the marker.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero.
// The limit is looked at only between calls, so a slow condition can overrun it.
template <typename Predicate> bool waitFor(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The file is closed when the function returns, so programs started afterwards read the full
// content.
bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened reads as empty, so callers cannot tell the two apart.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // waitForFinished() is false both when the program did not start and when 30 seconds have
    // passed. The exit code means something only after a normal exit, so that is checked first.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

TEST(TerminalLauncherSshTest, XtermOpensSshConnectionToLocalServer) {
    // A missing tool skips the test instead of failing it. GTEST_SKIP returns from the function it
    // stands in, so these checks have to stay in the test body.
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen", "/usr/bin/Xvfb"}) {
        if (!TerminalLauncher::isExecutableFile(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is not installed";
    }
    if (!TerminalLauncher::findInPath(QStringLiteral("xterm")))
        GTEST_SKIP() << "xterm is not installed";
    if (nssWrapper().isEmpty())
        GTEST_SKIP() << "nss_wrapper is not installed";

    // Declared before the servers, so it is destroyed after them and the folder outlives the
    // processes that use it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // The result points to storage that a later lookup may overwrite, so the name is copied out
    // right away.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const QString userName = QString::fromLocal8Bit(user->pw_name);

    ASSERT_TRUE(run(QStringLiteral("/usr/bin/ssh-keygen"),
                    {"-q", "-t", "ed25519", "-N", "", "-f", root + "/host_key"}));
    ASSERT_TRUE(run(QStringLiteral("/usr/bin/ssh-keygen"),
                    {"-q", "-t", "ed25519", "-N", "", "-f", root + "/client_key"}));
    // The generated client key is the only one the server will accept, and the configuration below
    // turns password logins off.
    ASSERT_TRUE(writeFile(root + "/authorized_keys", readFile(root + "/client_key.pub")));

    // sshd as root wants its privilege-separation directory, as its service would make.
    if (::getuid() == 0 && !QFile::exists(QStringLiteral("/run/sshd"))) {
        ASSERT_EQ(::mkdir("/run/sshd", 0755), 0);
    }

    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    const QString marker = root + "/marker";
    // StrictModes no keeps sshd from refusing the key file over the owners and modes of the
    // folders above it. ForceCommand replaces whatever the client asks for, even an interactive
    // shell, so the marker appears only after a successful login. The paths are not quoted, so the
    // temporary folder's path must not contain blanks.
    const QByteArray config = "Port " + QByteArray::number(port) +
                              "\nListenAddress 127.0.0.1\n"
                              "HostKey " +
                              (root + "/host_key").toUtf8() + "\nAuthorizedKeysFile " +
                              (root + "/authorized_keys").toUtf8() + "\nPidFile " +
                              (root + "/sshd.pid").toUtf8() +
                              "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                              "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                              "ForceCommand touch " +
                              marker.toUtf8() + "\n";
    ASSERT_TRUE(writeFile(root + "/sshd_config", config));
    QProcess sshd;
    sshd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    test::peer::confine(sshd);
    // -D keeps sshd in the foreground; otherwise it would detach and the QProcess would see its
    // child end. -e sends the log to standard error, which is forwarded to the test's own output.
    // sshd insists on being started by an absolute path.
    sshd.start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", root + "/sshd_config"});
    // Placed directly after start() so that an ASSERT returning early below still destroys it, and
    // declared after sshd so that it goes before the QProcess it refers to.
    test::peer::ConfinedStop stopSshd(sshd, 3000);
    ASSERT_TRUE(sshd.waitForStarted(5000));
    // waitForStarted() only tells that the program runs; it starts listening some time later, so
    // the port itself is polled.
    ASSERT_TRUE(waitFor([&] { return accepts(port) || sshd.state() == QProcess::NotRunning; }, 10s));
    ASSERT_EQ(sshd.state(), QProcess::Running) << "sshd ended early";

    // The X server picks a free display itself and writes its number once it listens.
    QProcess xvfb;
    test::peer::confine(xvfb, SIGTERM);
    xvfb.start(QStringLiteral("/usr/bin/Xvfb"),
               {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    test::peer::ConfinedStop stopXvfb(xvfb, 3000);
    ASSERT_TRUE(xvfb.waitForStarted(5000));
    ASSERT_TRUE(waitFor(
        [&] {
            // No event loop runs while the test waits, so this call is what moves Xvfb's output
            // into the QProcess. canReadLine() then asks for the newline too, so a half-written
            // number is not taken.
            xvfb.waitForReadyRead(20);
            return xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning;
        },
        10s));
    const QByteArray display = xvfb.readLine().trimmed();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display number";

    // ssh trusts exactly the generated host key and never asks anything.
    const QString home = root + "/home";
    ASSERT_TRUE(QDir().mkpath(home + "/.ssh"));
    // For a port other than 22, known_hosts wants the host as [address]:port. The public key file
    // supplies the rest of the line, beginning with the key type.
    ASSERT_TRUE(writeFile(home + "/.ssh/known_hosts", "[127.0.0.1]:" + QByteArray::number(port) + " " +
                                                          readFile(root + "/host_key.pub")));
    // Nobody could answer a question in this xterm, so BatchMode makes ssh fail instead of asking.
    // IdentitiesOnly keeps it from offering keys an agent may hold.
    ASSERT_TRUE(
        writeFile(home + "/.ssh/config", "StrictHostKeyChecking yes\nBatchMode yes\nIdentitiesOnly yes\n"));
    // The entry keeps the real name, uid and gid and changes only the home folder. ssh takes that
    // folder from the user database, not from HOME, so setting HOME alone would not lead it to
    // these files.
    ASSERT_TRUE(writeFile(root + "/passwd", userName.toUtf8() + ":x:" + QByteArray::number(::getuid()) + ":" +
                                                QByteArray::number(::getgid()) + ":test:" + home.toUtf8() +
                                                ":/bin/sh\n"));
    ASSERT_TRUE(
        writeFile(root + "/group", userName.toUtf8() + ":x:" + QByteArray::number(::getgid()) + ":\n"));

    // Set only after both servers have started, so they run without the preloaded library and sshd
    // sees the real user database. Programs started from here on inherit the variables.
    ScopedEnvironment environment;
    // A display number of 99 becomes ":99", which names a server on this machine.
    environment.set("DISPLAY", ":" + display);
    environment.set("LD_PRELOAD", nssWrapper().toUtf8());
    environment.set("NSS_WRAPPER_PASSWD", (root + "/passwd").toUtf8());
    environment.set("NSS_WRAPPER_GROUP", (root + "/group").toUtf8());
    environment.set("HOME", home.toUtf8());

    // Only xterm counts as installed, as on a desktop that has nothing else.
    TerminalLauncher launcher(
        {},
        [](const QString& name) -> std::optional<QString> {
            if (name != QLatin1String("xterm") && name != QLatin1String("ssh"))
                return std::nullopt;
            return TerminalLauncher::findInPath(name);
        },
        TerminalPlatform::Unix);
    // A successful launch does not prove a login. The marker does, and because the session runs on
    // its own, the test polls for it afterwards.
    ASSERT_TRUE(launcher.launchConnection(TerminalClient::Ssh, QStringLiteral("127.0.0.1"), port, userName,
                                          root + "/client_key"));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(marker); }, 20s))
        << "the ssh session never ran its command";
}
