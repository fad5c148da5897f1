#pragma once

#include <QString>

namespace qb {

// UTF-8 decoded piece by piece, with every ill-formed sequence dropped (not replaced)
// and a sequence split between two pieces joined. Ill-formed means what Unicode calls
// it: an overlong form, an encoded surrogate, a value past U+10FFFF, a stray
// continuation byte, a sequence cut short; the byte that breaks a sequence starts the
// next one. A byte-order mark is kept as U+FEFF.
class Utf8StreamDecoder {
public:
    // Appends the text of data to output; an unfinished sequence at the end waits for
    // the next piece.
    void decode(const char* data, qsizetype size, QString& output);
    // Forgets an unfinished sequence: the end of the text, or a piece that begins with
    // a byte that cannot continue it.
    void reset() { need_ = 0; }
    bool pending() const { return need_ != 0; }

private:
    int need_ = 0;
    char32_t value_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
};

} // namespace qb
