// The program side of bench/lan_transport.sh: two LAN connections on 127.0.0.1 in this
// process, with identities made here and written out for openssl.
//   lan_transport_driver keys DIR            cert.pem and key.pem of a fresh identity
//   lan_transport_driver throughput MIB      MIB MiB in 128 KiB frames, client to server;
//                                            prints "seconds S"
//   lan_transport_driver handshakes SECONDS  connect + handshake + welcome + close in a
//                                            loop; prints "connections N seconds S"
#include "core/scheduling/SystemTimeProvider.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanTimeouts.h"
#include "network/lan/LanWire.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace qb;
using Clock = std::chrono::steady_clock;

// Measures the LAN connection layer by itself, with no file server above it. Peers holds two
// identities and a listening loopback socket; a second thread accepts while the main thread
// connects, because a handshake needs both ends at work. throughput sends frames one way and stops
// the clock once the receiving thread is joined, while handshakes makes whole connections one
// after another and then wakes its accept loop to end it. keys only writes an identity to disk.
// This one limit serves connecting, accepting, sending and receiving.
const TimeSpan limit = std::chrono::seconds(60);

// Breaks the base64 text into lines of 64 characters, the last one possibly shorter: 100 bytes of
// DER give 136 characters, so lines of 64, 64 and 8.
QByteArray pem(const char* label, const QByteArray& der) {
    QByteArray text = QByteArray("-----BEGIN ") + label + "-----\n";
    const QByteArray base64 = der.toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 64)
        text += base64.mid(i, 64) + '\n';
    return text + "-----END " + label + "-----\n";
}

// The zeroed address leaves the port at 0, so the system picks a free one, and getsockname reads
// it back into the same structure. Clients may connect before accept is called; they wait in the
// listen queue.
int listenOnLoopback(std::uint16_t& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 64);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

struct Peers {
    std::shared_ptr<DeviceIdentity> server = DeviceIdentity::create(&SystemTimeProvider::instance());
    std::shared_ptr<DeviceIdentity> client = DeviceIdentity::create(&SystemTimeProvider::instance());
    // Must stay above listener: members are initialized in declaration order, and listener's
    // initializer writes the chosen port here. Declared below it, this would reset the port to 0.
    std::uint16_t port = 0;
    int listener = listenOnLoopback(port);

    // The client accepts a single key, the server's fingerprint, held by value in the callback.
    std::unique_ptr<LanConnection> connect() {
        const QByteArray expected = server->fingerprint();
        return LanConnection::connect(LanEndpoint{LanAddress::loopback(), port}, client,
                                      [expected](const QByteArray& key) { return key == expected; }, true,
                                      limit, limit, {});
    }
    // accept4 blocks until somebody connects; the limit applies only to what follows. That is why
    // handshakes has to wake its thread at the end.
    std::unique_ptr<LanConnection> accept() {
        return LanConnection::accept(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), server, limit, {});
    }
};

int keys(const QString& folder) {
    auto identity = DeviceIdentity::create(&SystemTimeProvider::instance());
    QFile cert(folder + QStringLiteral("/cert.pem"));
    QFile key(folder + QStringLiteral("/key.pem"));
    if (!cert.open(QIODevice::WriteOnly) || !key.open(QIODevice::WriteOnly))
        return 1;
    // Narrowed to the owner while the file is still empty, before any byte of the key is written.
    key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    cert.write(pem("CERTIFICATE", identity->certificate()));
    key.write(pem("PRIVATE KEY", identity->exportPrivateKey()));
    return 0;
}

int throughput(long long mebibytes) {
    Peers peers;
    const std::size_t chunk = 128 * 1024;
    // One MiB is exactly 8 frames of 131072 bytes, so whole frames add up to the total and the
    // check at the end can ask for equality.
    const long long total = mebibytes * 1024 * 1024;
    std::atomic<long long> received{0};
    std::thread server([&] {
        auto connection = peers.accept();
        // Ends at the full total or when receive yields no frame; a shortfall then shows in the
        // comparison after the join.
        while (received.load() < total) {
            const auto frame = connection->receive(int(chunk), limit, {});
            if (!frame)
                break;
            received += frame->size();
        }
        connection->close(LanTimeouts::defaults().closeDrain);
    });
    auto connection = peers.connect();
    // The payload starts at offset 4, which leaves sendWithRoom four bytes in front of it; the
    // payload's size is passed separately. One buffer serves every frame.
    QByteArray buffer(qsizetype(chunk + 4), '\0');
    // Cut to a byte, the pattern starts 7, 138, 13; as 131 is odd, it passes through all 256
    // values before it repeats.
    for (std::size_t i = 0; i < chunk; ++i)
        buffer[qsizetype(i + 4)] = char(i * 131 + 7);
    // Started after connect has returned, and read after the close and the join, so the figure
    // includes data still on its way when the last send returns.
    const auto start = Clock::now();
    for (long long sent = 0; sent < total; sent += chunk)
        connection->sendWithRoom(buffer, chunk, limit, {});
    connection->close(LanTimeouts::defaults().closeDrain);
    server.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (received.load() != total)
        return 1;
    std::printf("seconds %.3f\n", seconds);
    return 0;
}

int handshakes(double seconds) {
    Peers peers;
    std::atomic<bool> stopping{false};
    std::thread server([&] {
        for (;;) {
            // A failed connection must not end the thread while the main loop still runs. The stop
            // is checked on both paths, because the waking connection sends nothing and can end in
            // an exception instead of a connection.
            try {
                auto connection = peers.accept();
                if (stopping.load())
                    return;
                connection->send(LanWire::welcomeMessage().raw(), limit, {});
                connection->close(LanTimeouts::defaults().closeDrain);
            } catch (const std::exception&) {
                if (stopping.load())
                    return;
            }
        }
    });
    long long count = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    // The time is checked between connections, so the last one may run past the limit. The print
    // uses the real time: asked for 2 seconds, it may report 2.003, and count divided by it is the
    // true rate.
    while (elapsed < seconds) {
        auto connection = peers.connect();
        const auto welcome = connection->receive(LanMessage::maxBytes, limit, {});
        if (!welcome || LanMessage::parse(*welcome).type() != QLatin1String("welcome"))
            return 1;
        connection->close(LanTimeouts::defaults().closeDrain);
        ++count;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Set before the waking connection is made; otherwise the thread could wake, find no stop and
    // block in accept again, and the join would never return.
    stopping.store(true);
    // A bare connection wakes the accept loop, which then sees the stop.
    {
        const int poke = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(peers.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(poke, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(poke);
    }
    server.join();
    std::printf("connections %lld seconds %.3f\n", count, elapsed);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // argc includes the program's name, so 3 means a mode and one value. std::string makes this
    // compare text, not pointers.
    if (argc == 3 && std::string(argv[1]) == "keys")
        return keys(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "throughput")
        return throughput(std::atoll(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "handshakes")
        return handshakes(std::atof(argv[2]));
    std::fprintf(stderr, "usage: lan_transport_driver keys DIR | throughput MIB | handshakes SECONDS\n");
    return 64;
}
