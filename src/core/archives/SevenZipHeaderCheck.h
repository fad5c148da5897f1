#pragma once

#include <QString>
#include <QtGlobal>

namespace qb {

// Looks at the header of a 7z file before libarchive reads it, because libarchive
// trusts the sizes written there: it sets aside as much memory as the start header
// says the next header takes, and grows its buffer to whatever a field of an encoded
// header claims once unpacked. A few hundred bytes could so make it ask for 10 GB, or
// fill gigabytes from a small LZMA stream. Refused here, as damaged data: a next
// header that does not lie inside the file, and an encoded header that would unpack
// to more than maxHeaderBytes. Anything else it cannot follow is left to libarchive.
// Costs two reads at the start and at the end of the file.
class SevenZipHeaderCheck {
public:
    // The names, sizes, times and attributes of a million files take some 100 to 250 MB
    // before the header is compressed; libarchive holds all of it in memory.
    static constexpr qint64 maxHeaderBytes = qint64(256) << 20;

    // Throws InvalidDataException; a file that is not 7z passes untouched.
    static void verify(const QString& archivePath);
};

} // namespace qb
