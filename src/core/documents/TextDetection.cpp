/*
 * Judges whether raw bytes or decoded text look readable. An empty sample or a listed extension
 * settles it at once; otherwise the window is checked for a UTF-16 mark or zero-byte pattern,
 * which hands the verdict to TextDecoding, and only then for zero bytes and the share of control
 * bytes. Bytes and decoded characters go through the same control test and ratio. The two
 * extension sets are built on first use and stay unchanged.
 */
#include "core/documents/TextDetection.h"

#include "core/documents/TextDecoding.h"

namespace qb {

namespace {

// Tab, line feed, form feed and carriage return pass as text. Codes from 32 up are not counted, so
// accented letters in UTF-8 or single-byte encodings do not raise the ratio.
bool isControl(uint code) {
    return code < 32 && code != 9 && code != 10 && code != 12 && code != 13;
}

} // namespace

const QSet<QString>& TextDetection::primaryTextExtensions() {
    static const QSet<QString> extensions = [] {
        QSet<QString> set;
        for (const char* extension :
             {".txt",  ".md",  ".rst", ".log", ".ini",  ".cfg",  ".conf",       ".toml", ".json", ".yaml",
              ".yml",  ".xml", ".csv", ".tsv", ".html", ".htm",  ".css",        ".js",   ".ts",   ".jsx",
              ".tsx",  ".php", ".py",  ".sh",  ".zsh",  ".bash", ".c",          ".h",    ".cpp",  ".hpp",
              ".java", ".cs",  ".go",  ".rs",  ".sql",  ".env",  ".dockerfile", ".bat",  ".ps1"})
            set.insert(QString::fromLatin1(extension));
        return set;
    }();
    return extensions;
}

const QSet<QString>& TextDetection::secondaryTextExtensions() {
    static const QSet<QString> extensions = [] {
        QSet<QString> set;
        for (const char* extension :
             {".3dml",  ".appcache", ".asm",      ".c",        ".cc",    ".conf", ".cpp",  ".css",  ".csv",
              ".curl",  ".cxx",      ".dcurl",    ".def",      ".dic",   ".dsc",  ".etx",  ".f",    ".f77",
              ".f90",   ".flx",      ".fly",      ".for",      ".gv",    ".h",    ".hh",   ".htm",  ".html",
              ".ics",   ".ifb",      ".in",       ".jad",      ".java",  ".js",   ".json", ".ksh",  ".list",
              ".log",   ".man",      ".manifest", ".markdown", ".mcurl", ".md",   ".me",   ".mjs",  ".ms",
              ".n3",    ".nfo",      ".opml",     ".p",        ".pas",   ".pl",   ".py",   ".roff", ".rst",
              ".rtx",   ".s",        ".scurl",    ".sfv",      ".sgm",   ".sgml", ".spot", ".sub",  ".t",
              ".text",  ".tr",       ".tsv",      ".ttl",      ".txt",   ".uri",  ".uris", ".urls", ".uu",
              ".vcard", ".vcf",      ".vcs",      ".vtt",      ".wml",   ".wmls", ".xml",  ".xpdl", ".xsl"})
            set.insert(QString::fromLatin1(extension));
        return set;
    }();
    return extensions;
}

QString TextDetection::extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    // QString::toLower maps by Unicode data alone, never by the user's locale.
    return fileName.mid(dot).toLower();
}

bool TextDetection::isProbablyText(const QString& fileName, QByteArrayView sample) {
    // Besides answering for empty files, this keeps the ratio at the end from dividing by zero.
    if (sample.isEmpty())
        return true;
    const QString extension = extensionOf(fileName);
    if (!extension.isEmpty() &&
        (primaryTextExtensions().contains(extension) || secondaryTextExtensions().contains(extension)))
        return true;
    const QByteArrayView window = sample.first(std::min(sample.size(), Window));
    // A sample longer than the window is cut here, possibly inside a character; false tells the
    // detection to leave that character out instead of rejecting the text.
    const bool isComplete = sample.size() <= Window;
    const auto* p = reinterpret_cast<const uchar*>(window.data());
    const bool utf16Mark =
        window.size() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
    // This has to come before the loop: ASCII characters in UTF-16 carry a zero byte, which the
    // loop takes as proof of binary data.
    if (utf16Mark || looksLikeUtf16(window))
        return TextDecoding::detectSampleEncoding(window, isComplete).has_value();
    qsizetype controls = 0;
    for (qsizetype i = 0; i < window.size(); ++i) {
        if (p[i] == 0)
            return false;
        controls += isControl(p[i]) ? 1 : 0;
    }
    // In a full window 655 control bytes still pass (7.996%) and 656 do not (8.008%).
    return double(controls) / double(window.size()) < ControlRatio;
}

bool TextDetection::looksLikeUtf16(QByteArrayView sample, bool* bigEndian) {
    // Reset first, so false accompanies both little-endian text and no match; the flag has meaning
    // only when the method returns true.
    if (bigEndian)
        *bigEndian = false;
    const qsizetype n = std::min(sample.size(), Window);
    if (n < 4)
        return false;
    const auto* p = reinterpret_cast<const uchar*>(sample.data());
    const qsizetype pairs = n / 2;
    qsizetype evenZeros = 0, oddZeros = 0;
    for (qsizetype i = 0; i + 1 < n; i += 2) {
        evenZeros += p[i] == 0 ? 1 : 0;
        oddZeros += p[i + 1] == 0 ? 1 : 0;
    }
    // Zeros in the second byte of the pairs mean little-endian. Of 10 pairs, at least 4 must have
    // one there and at most 1 in the first byte; a 4-byte sample needs both.
    if (oddZeros > 1 && double(oddZeros) >= 0.4 * double(pairs) && double(evenZeros) <= 0.1 * double(pairs))
        return true;
    if (evenZeros > 1 && double(evenZeros) >= 0.4 * double(pairs) &&
        double(oddZeros) <= 0.1 * double(pairs)) {
        if (bigEndian)
            *bigEndian = true;
        return true;
    }
    return false;
}

bool TextDetection::looksLikeText(QStringView text) {
    if (text.isEmpty())
        return true;
    const qsizetype n = std::min(text.size(), Window);
    qsizetype controls = 0;
    for (qsizetype i = 0; i < n; ++i)
        controls += isControl(text[i].unicode()) ? 1 : 0;
    return double(controls) / double(n) < ControlRatio;
}

} // namespace qb
