// A peer for checking the LAN transport from outside with openssl; never installed.
//   lan_probe identity DIR          writes cert.pem, key.pem, cert.der and key.der of a
//                                   fresh identity and prints its fingerprint
//   lan_probe serve DIR             listens on 127.0.0.1 (prints "port N"), greets each
//                                   client with welcome and closes; prints each refusal
//   lan_probe send DIR PORT FP FILE connects to 127.0.0.1:PORT pinned to the hexadecimal
//                                   fingerprint FP, prints the greeting's type, sends the
//                                   frames stored in FILE and prints what comes back
//   lan_probe interfaces            prints the eligible interfaces, one a line:
//                                   NAME ADDRESS PREFIX BROADCAST
//   lan_probe announce ADDRESS PORT binds UDP 0.0.0.0:PORT, tries a second socket on it
//                                   (prints "second: errno N"), then sends a 512-byte
//                                   announce to ADDRESS:PORT (prints "sent N")
#include "core/CancellationToken.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "network/RemoteExceptions.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanDatagrams.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFrames.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanTimeouts.h"
#include "network/lan/LanWire.h"
#include "network/lan/SystemLanNetwork.h"

#include <QByteArray>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

using namespace qb;

// Offers small single-purpose commands that main picks by name and argument count. The identity
// command must come first for a folder, since serve and send load the certificate and key it
// stored there. The fingerprint it prints is what a sending probe needs to recognise that identity
// at the other end. Serving handles each client in a thread of its own and runs until the process
// is killed, while the other commands do one pass and return an exit code. Results go to standard
// output as short lines that a calling script can read.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Narrows the file to owner read and write between opening and writing, so that the rights are set
// before the key bytes go in. A short write counts as failure.
bool writePrivate(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size();
}

// PEM breaks its base64 text into lines of 64 characters: 100 bytes of DER become 136 characters,
// written as lines of 64, 64 and 8.
QByteArray pem(const char* label, const QByteArray& der) {
    QByteArray text = QByteArray("-----BEGIN ") + label + "-----\n";
    const QByteArray base64 = der.toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 64)
        text += base64.mid(i, 64) + '\n';
    return text + "-----END " + label + "-----\n";
}

// Only the DER files are read back; the PEM copies are for outside tools. A file that cannot be
// read reaches fromStored as empty bytes.
std::shared_ptr<DeviceIdentity> load(const QString& folder) {
    return DeviceIdentity::fromStored(readAll(folder + QStringLiteral("/cert.der")),
                                      readAll(folder + QStringLiteral("/key.der")));
}

// Flushes after each line because output to a pipe is otherwise held back in blocks, and a script
// waiting for "port N" would not see it.
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int identity(const QString& folder) {
    auto identity = DeviceIdentity::create(&SystemTimeProvider::instance());
    QByteArray key = identity->exportPrivateKey();
    // The chain stops at the first file that fails; files written before it stay in the folder.
    const bool written =
        writePrivate(folder + QStringLiteral("/cert.der"), identity->certificate()) &&
        writePrivate(folder + QStringLiteral("/key.der"), key) &&
        writePrivate(folder + QStringLiteral("/cert.pem"), pem("CERTIFICATE", identity->certificate())) &&
        writePrivate(folder + QStringLiteral("/key.pem"), pem("PRIVATE KEY", key));
    // Clears this copy of the private key before either return, so it happens on failure too.
    key.fill('\0');
    if (!written)
        return 1;
    // The same hexadecimal form that the send command takes as FP.
    say(QString::fromLatin1(identity->fingerprint().toHex()));
    return 0;
}

// The port in the address stays 0, so the system picks a free one. getsockname then overwrites the
// address with the real port, which is why it must follow bind and come before the port is
// printed.
int serve(const QString& folder) {
    auto identity = load(folder);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 1;
    }
    say(QStringLiteral("port %1").arg(ntohs(address.sin_port)));
    for (;;) {
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept does not end the server; it goes back to waiting.
        if (accepted < 0)
            continue;
        // Each client gets its own detached thread, so a slow handshake does not hold up the next
        // one. The identity pointer is captured by copy, which keeps the identity alive for the
        // thread.
        std::thread([identity, accepted] {
            const LanTimeouts& timeouts = LanTimeouts::defaults();
            // An exception that left the thread function would end the whole process, so a refused
            // client is turned into a printed line here.
            try {
                auto connection = LanConnection::accept(accepted, identity, timeouts.handshake, {});
                connection->send(LanWire::welcomeMessage().raw(), timeouts.step, {});
                connection->close(timeouts.closeDrain);
                // Printed only after the welcome is sent and the close has returned, so a client
                // that fails at an earlier step is reported as refused instead.
                say(QStringLiteral("greeted %1").arg(LanWire::shortForm(connection->peerKey())));
            } catch (const qb::Exception& error) {
                say(QStringLiteral("refused: %1").arg(error.message()));
            }
        }).detach();
    }
}

// Frames are kept in memory and handed out as a byte stream.
class BufferStream : public ILanByteStream {
public:
    explicit BufferStream(QByteArray bytes) : bytes_(std::move(bytes)) {}
    // Gives at most what is left and returns 0 at the end: 10 bytes read in pieces of 4 come out
    // as 4, 4, 2 and then 0.
    std::size_t readSome(char* data, std::size_t size, const CancellationToken&) override {
        const std::size_t count = std::min(size, std::size_t(bytes_.size() - position_));
        std::memcpy(data, bytes_.constData() + position_, count);
        position_ += qsizetype(count);
        return count;
    }
    // Writing and flushing do nothing, because the stream only serves as the source for
    // LanFrames::read.
    void write(const char*, std::size_t, const CancellationToken&) override {}
    void flush(const CancellationToken&) override {}

private:
    QByteArray bytes_;
    // Stays between 0 and the size of bytes_, since a read never advances past what is left; the
    // unsigned subtraction in readSome relies on it.
    qsizetype position_ = 0;
};

// Works strictly in turn: connect, take the greeting, send all frames, then read answers until the
// peer ends the stream. Answers are therefore not printed while frames are still going out.
// Returns 0 after a full pass and 2 when an exception breaks it.
int send(const QString& folder, int port, const QByteArray& fingerprint, const QString& framesPath) {
    auto identity = load(folder);
    const LanTimeouts& timeouts = LanTimeouts::defaults();
    try {
        // The callback is the pin: it accepts the peer only when its key equals the given
        // fingerprint byte for byte.
        auto connection =
            LanConnection::connect(LanEndpoint{LanAddress::loopback(), std::uint16_t(port)}, identity,
                                   [fingerprint](const QByteArray& key) { return key == fingerprint; }, true,
                                   timeouts.syncConnectPerCandidate, timeouts.handshake, {});
        // An empty result means the stream ended without a greeting, which is printed as "none"
        // and does not stop the run.
        const auto greeting = connection->receive(LanMessage::maxBytes, timeouts.step, {});
        say(QStringLiteral("greeting %1")
                .arg(greeting ? LanMessage::parse(*greeting).type() : QStringLiteral("none")));
        BufferStream frames(readAll(framesPath));
        // Unpacks each stored frame and sends its payload. The read limit is the largest signed
        // 32-bit number and not LanMessage::maxBytes, so the file may hold payloads above the
        // normal message limit.
        while (const auto payload = LanFrames::read(&frames, 0x7fffffff, {}))
            connection->send(*payload, timeouts.step, {});
        // Ends when receive gives no value. simplified() turns line breaks and runs of spaces into
        // single spaces, so each answer stays on one output line.
        while (const auto answer = connection->receive(LanMessage::maxBytes, timeouts.step, {}))
            say(QStringLiteral("received %1").arg(QString::fromUtf8(*answer).simplified()));
        connection->close(timeouts.closeDrain);
        return 0;
    } catch (const LanSyncException& error) {
        say(QStringLiteral("failed: %1").arg(error.message()));
        // A stored exception can be looked at only by throwing it again. Its text goes to standard
        // error, so standard output keeps just the "failed" line.
        try {
            if (error.inner())
                std::rethrow_exception(error.inner());
        } catch (const qb::Exception& inner) {
            std::fprintf(stderr, "cause: %s\n", inner.what());
        }
        return 2;
    } catch (const qb::Exception& error) {
        say(QStringLiteral("failed: %1").arg(error.message()));
        return 2;
    }
}

} // namespace

int interfaces() {
    // The converted strings are temporaries that live until the printf call is over, so their
    // pointers must not be kept beyond it.
    for (const qb::LanInterface& item : qb::SystemLanNetwork::shared().interfaces(true)) {
        std::printf("%s %s %d %s\n", item.name.toLocal8Bit().constData(),
                    item.address.toString().toLatin1().constData(), item.prefixLength,
                    item.broadcast.toString().toLatin1().constData());
    }
    return 0;
}

int announce(const QString& address, int port) {
    qb::SystemLanNetwork& network = qb::SystemLanNetwork::shared();
    // Held in a local through the whole function, so the port is still taken when the second open
    // is tried and the same socket can send afterwards.
    auto socket = network.openDatagram(qb::LanAddress::ipv4(0), port);
    try {
        // The result is dropped at once, so a second socket that does open is not kept; only
        // whether it opened, or the error number, matters.
        network.openDatagram(qb::LanAddress::ipv4(0), port);
        std::printf("second: bound\n");
    } catch (const qb::SocketException& error) {
        std::printf("second: errno %d\n", error.errorCode());
    }
    // The name contains a letter outside ASCII, which takes two bytes in UTF-8, so the datagram
    // also carries text where characters and bytes differ in number.
    const qb::LanMessage message =
        qb::LanMessage::create(QStringLiteral("announce"),
                               {{QStringLiteral("name"), QStringLiteral("Probe \u00e9")},
                                {QStringLiteral("platform"), QStringLiteral("linux")},
                                {QStringLiteral("port"), 28218},
                                {QStringLiteral("key"), QStringLiteral("00112233445566778899aabbccddeeff")},
                                {QStringLiteral("reply"), true}});
    const QByteArray datagram = qb::LanDatagrams::build(message, 512, true);
    // ADDRESS must be one that parse accepts, since its result is used without a test.
    socket->send(datagram, qb::LanEndpoint{*qb::LanAddress::parse(address), std::uint16_t(port)}, {});
    // Prints the size of the datagram that was built, not a count returned by the socket.
    std::printf("sent %d\n", int(datagram.size()));
    return 0;
}

int main(int argc, char** argv) {
    // Leaves out the program name, so the counts below cover the command word and its operands:
    // "serve DIR" is 2.
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (arguments.size() == 2 && arguments[0] == QLatin1String("identity"))
        return identity(arguments[1]);
    if (arguments.size() == 2 && arguments[0] == QLatin1String("serve"))
        return serve(arguments[1]);
    // fromHex turns the printed fingerprint back into the raw bytes that the pin compares.
    if (arguments.size() == 5 && arguments[0] == QLatin1String("send"))
        return send(arguments[1], arguments[2].toInt(), QByteArray::fromHex(arguments[3].toLatin1()),
                    arguments[4]);
    if (arguments.size() == 1 && arguments[0] == QLatin1String("interfaces"))
        return interfaces();
    if (arguments.size() == 3 && arguments[0] == QLatin1String("announce"))
        return announce(arguments[1], arguments[2].toInt());
    // Reached for an unknown command and also for a known one with the wrong number of operands;
    // 64 sets this apart from the 1 and 2 of failed commands.
    std::fprintf(stderr,
                 "usage: lan_probe identity DIR | serve DIR | send DIR PORT FINGERPRINT FRAMES | interfaces"
                 " | announce ADDRESS PORT\n");
    return 64;
}
