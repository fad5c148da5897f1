#include <openssl/crypto.h>

// OpenSSL frees its global and per-thread state from an atexit handler unless told
// otherwise. Worker threads still end while the exit handlers run (a pool that has just
// been waited for lets its threads go, and each still frees its thread-local data
// after the wait has returned), so a thread that ever hashed, encrypted or spoke TLS
// could free its OpenSSL state a second time, after the handler had: a double free
// that aborts the program as it closes. Nothing of that state needs freeing at exit,
// so the handler is never registered. This runs before any other code of the program
// can reach OpenSSL (constructors of priority 101 run before the ordinary ones), and
// OpenSSL registers its handler, or not, once, at its first initialisation.
extern "C" void qb_openssl_without_atexit() {}

namespace {

[[gnu::constructor(101)]] void initialiseOpenSslWithoutAtExit() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace
