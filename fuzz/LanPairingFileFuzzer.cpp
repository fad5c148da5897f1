// Treats arbitrary bytes as the decrypted text of a pairing file: seals them under a
// fixed key and opens the result, which runs the whole reader. Opening never fails in
// any way but its three results; a file that opens writes back to a file that opens to
// the same document, unknown keys included.

#include "FuzzSupport.h"

#include "core/configuration/Settings.h"
#include "core/sync/SealedFile.h"
#include "network/lan/LanPairingFile.h"

using qb::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool silenced = (qb::fuzz::silenceQtMessages(), true);
    (void)silenced;
    static const QByteArray key(32, '\x5a');
    const QByteArray sealed = qb::SealedFile::seal(
        qb::LanPairingFile::magic(), 1, qb::LanPairingFile::label(), key, qb::fuzz::bytesOf(data, size));
    std::optional<qb::LanPairingData> opened;
    const int result = qb::LanPairingFile::open(sealed, key, opened);
    require(result >= 0 && result <= 2);
    require((result == 0) == opened.has_value());
    if (!opened)
        return 0;
    require(opened->peers.size() <= 32 && !opened->privateKey.isEmpty() && !opened->certificateDer.isEmpty());

    std::optional<qb::LanPairingData> again;
    require(qb::LanPairingFile::open(qb::LanPairingFile::seal(*opened, key), key, again) == 0);
    const QString first = qb::Settings::serialize(qb::LanPairingFile::toDocument(*opened));
    const QString second = qb::Settings::serialize(qb::LanPairingFile::toDocument(*again));
    require(first == second);
    return 0;
}
