#pragma once

#include <QByteArray>
#include <QString>

namespace qb {

// On Linux a file name is bytes, not always valid UTF-8. Every local file-system call
// converts through here so that no name is lost: valid UTF-8 decodes as usual, and
// each byte that is not part of valid UTF-8 becomes U+DC80..U+DCFF ("surrogate
// escape"), turned back into that byte on the way out.
class LocalPath {
public:
    static QString decode(const QByteArray& bytes);
    static QString decode(const char* bytes, qsizetype length);
    static QByteArray encode(const QString& path);
};

// Letter case in local path comparisons: ignored only where default volumes are
// case-insensitive (macOS, Windows); Linux compares exactly.
class PathCase {
public:
    static constexpr bool insensitive() {
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
        return true;
#else
        return false;
#endif
    }
    static Qt::CaseSensitivity sensitivity() { return insensitive() ? Qt::CaseInsensitive : Qt::CaseSensitive; }
    static bool equal(const QString& a, const QString& b) { return a.compare(b, sensitivity()) == 0; }
    static bool startsWith(const QString& text, const QString& prefix) {
        return text.startsWith(prefix, sensitivity());
    }
};

} // namespace qb
