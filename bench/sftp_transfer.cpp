// SFTP upload and download throughput of SftpFileSystem; bench/sftp_transfer.sh runs
// it against OpenSSH's sftp and scp on the same server in the same run.
//   bench_sftp_transfer --upload <local> <remote>     (server from QB_BENCH_SFTP_* variables)
//   bench_sftp_transfer --download <remote> <local>
//   bench_sftp_transfer --delay-line <target port> <milliseconds>
//       forwards a port on 127.0.0.1 (printed on the first line) to the target port and
//       holds every byte for the given time in each direction, as a link with that
//       one-way latency would, without limiting the rate; runs until it is killed.
// Without arguments it runs the Google Benchmark cases (path handling only).

#include "network/PosixPath.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshClientSftpConnection.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void BM_NormalizeRemotePath(benchmark::State& state) {
    const QString path = QStringLiteral("/home/user/./projects//quill/../barrow/src/network/sftp/File.cpp");
    for (auto _ : state)
        benchmark::DoNotOptimize(qb::PosixPath::normalize(path));
}
BENCHMARK(BM_NormalizeRemotePath);

qb::SftpFileSystem makeFileSystem() {
    qb::SftpConnectionSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = qEnvironmentVariableIntValue("QB_BENCH_SFTP_PORT");
    settings.username = qEnvironmentVariable("QB_BENCH_SFTP_USER");
    settings.privateKeyPath = qEnvironmentVariable("QB_BENCH_SFTP_KEY");
    qb::SshClientOptions options;
    options.knownHostsPath = qEnvironmentVariable("QB_BENCH_SFTP_KNOWN_HOSTS");
    // The script's own throw-away server on loopback.
    options.confirmHostKey = [](const qb::SftpHostKey&, bool changed) { return !changed; };
    qb::RemoteTransferOptions transfer;
    transfer.timeoutSeconds = 30;
    return qb::SftpFileSystem(settings, transfer, {}, qb::SshClientSftpConnection::factory(options));
}

// One direction of a delayed connection: a reader stamps what arrives, a sender passes
// it on once its time has come. Nothing limits how much is on the way, so the link's
// rate stays that of loopback and only the latency grows.
class DelayedDirection {
public:
    DelayedDirection(int from, int to, std::chrono::milliseconds delay)
        : from_(from), to_(to), delay_(delay) {}

    void run() {
        std::thread sender([this] { send(); });
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const ssize_t got = ::recv(from_, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            std::lock_guard lock(mutex_);
            chunks_.push_back(
                {std::chrono::steady_clock::now() + delay_, {buffer.data(), buffer.data() + got}});
            wake_.notify_one();
        }
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            wake_.notify_one();
        }
        sender.join();
    }

private:
    struct Chunk {
        std::chrono::steady_clock::time_point due;
        std::vector<char> bytes;
    };

    void send() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return ended_ || !chunks_.empty(); });
                if (chunks_.empty())
                    break;
                chunk = std::move(chunks_.front());
                chunks_.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            size_t done = 0;
            while (done < chunk.bytes.size()) {
                const ssize_t sent =
                    ::send(to_, chunk.bytes.data() + done, chunk.bytes.size() - done, MSG_NOSIGNAL);
                if (sent <= 0) {
                    ::shutdown(from_, SHUT_RDWR);
                    return;
                }
                done += size_t(sent);
            }
        }
        ::shutdown(to_, SHUT_WR);
    }

    int from_;
    int to_;
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Chunk> chunks_;
    bool ended_ = false;
};

int delayLine(int targetPort, int delayMilliseconds) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("delay line");
        return 1;
    }
    std::printf("%d\n", int(ntohs(address.sin_port)));
    std::fflush(stdout);
    const std::chrono::milliseconds delay(delayMilliseconds);
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(quint16(targetPort));
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            continue;
        }
        const int on = 1;
        for (const int fd : {client, server})
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread([client, server, delay] {
            DelayedDirection up(client, server, delay);
            DelayedDirection down(server, client, delay);
            std::thread other([&] { down.run(); });
            up.run();
            other.join();
            ::close(client);
            ::close(server);
        }).detach();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--delay-line") == 0)
        return delayLine(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 4 && (std::strcmp(argv[1], "--upload") == 0 || std::strcmp(argv[1], "--download") == 0)) {
        qb::SftpFileSystem fs = makeFileSystem();
        const QString from = QString::fromLocal8Bit(argv[2]);
        const QString to = QString::fromLocal8Bit(argv[3]);
        try {
            fs.connect({});
            if (argv[1][2] == 'u')
                fs.uploadLocalFile(from, to, {}, {});
            else
                fs.downloadToLocalFile(from, to, {}, {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
