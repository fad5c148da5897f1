// Ends the process while threads that used OpenSSL are still ending, as a program's
// worker pool lets its threads go just before the exit. Exits 0 unless that exit
// crashes. Linked with the core, as the program is.
#include <openssl/rand.h>

#include <atomic>
#include <thread>

namespace {
std::atomic<int> started{0};
std::atomic<bool> released{false};
constexpr int threads = 16;
} // namespace

int main() {
    for (int i = 0; i < threads; ++i) {
        std::thread([] {
            // Gives the thread OpenSSL state of its own, freed as the thread ends.
            unsigned char bytes[32];
            RAND_bytes(bytes, sizeof bytes);
            started.fetch_add(1);
            while (!released.load()) {
            }
        }).detach();
    }
    while (started.load() < threads) {
    }
    released.store(true);
    return 0;
}
