/*
 * Holds the fixed rows that describe the formats and answers questions about names and compression
 * levels from them. The two row lists are built once, on first use, and joined by all(), which
 * forPath() and archiveBaseName() scan from the top, so the first row with a matching extension
 * wins. The lists are function statics returned by reference, so callers need not copy them.
 */
#include "core/archives/ArchiveFormats.h"

#include <algorithm>

namespace qb {

namespace {

ArchiveFormat row(const char* key, QStringList extensions, ArchiveCompression compression, bool canCreate) {
    const QString k = QString::fromLatin1(key);
    return ArchiveFormat{k, QStringLiteral("archive.format.") + k, std::move(extensions), compression,
                         canCreate};
}

} // namespace

const QList<ArchiveFormat>& ArchiveFormats::creatable() {
    static const QList<ArchiveFormat> rows{
        row("zip", {QStringLiteral(".zip")}, ArchiveCompression::None, true),
        row("tar", {QStringLiteral(".tar")}, ArchiveCompression::None, true),
        row("tar_gz", {QStringLiteral(".tar.gz"), QStringLiteral(".tgz")}, ArchiveCompression::GZip, true),
        row("tar_bz2", {QStringLiteral(".tar.bz2"), QStringLiteral(".tbz"), QStringLiteral(".tbz2")},
            ArchiveCompression::BZip2, true),
        row("tar_xz", {QStringLiteral(".tar.xz"), QStringLiteral(".txz")}, ArchiveCompression::Xz, true),
        row("gzip", {QStringLiteral(".gz")}, ArchiveCompression::GZip, true),
    };
    return rows;
}

const QList<ArchiveFormat>& ArchiveFormats::readOnly() {
    static const QList<ArchiveFormat> rows{
        row("sevenzip", {QStringLiteral(".7z")}, ArchiveCompression::None, false),
        row("rar", {QStringLiteral(".rar")}, ArchiveCompression::None, false),
        row("bzip2", {QStringLiteral(".bz2"), QStringLiteral(".bz")}, ArchiveCompression::BZip2, false),
        row("xz", {QStringLiteral(".xz")}, ArchiveCompression::Xz, false),
    };
    return rows;
}

const QList<ArchiveFormat>& ArchiveFormats::all() {
    // Putting the creatable rows first keeps tar_bz2 and tar_xz ahead of bzip2 and xz, whose .bz2
    // and .xz also end a name such as a.tar.bz2.
    static const QList<ArchiveFormat> rows = creatable() + readOnly();
    return rows;
}

// Just the end of the text is compared, in either case: a.TGZ gives tar_gz, and an unknown ending
// gives no format.
std::optional<ArchiveFormat> ArchiveFormats::forPath(const QString& path) {
    for (const ArchiveFormat& format : all()) {
        for (const QString& extension : format.extensions) {
            if (path.endsWith(extension, Qt::CaseInsensitive))
                return format;
        }
    }
    return std::nullopt;
}

QString ArchiveFormats::extensionFor(const ArchiveFormat& format) {
    // value(0) yields an empty string for a format without extensions, where plain indexing would
    // be out of range.
    return format.extensions.value(0);
}

QString ArchiveFormats::archiveBaseName(const QString& name) {
    for (const ArchiveFormat& format : all()) {
        QStringList longestFirst = format.extensions;
        // Within a row the longest matching extension is cut off; across rows the table order
        // still decides.
        std::stable_sort(longestFirst.begin(), longestFirst.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& extension : longestFirst) {
            if (name.endsWith(extension, Qt::CaseInsensitive)) {
                const QString rest = name.left(name.size() - extension.size());
                // backup.tar.gz gives backup, while a bare .tgz leaves nothing and takes the
                // fallback.
                return rest.isEmpty() ? QStringLiteral("archive") : rest;
            }
        }
    }
    return name.isEmpty() ? QStringLiteral("archive") : name;
}

QList<ArchiveCompressionLevel> ArchiveFormats::levelsFor(const ArchiveFormat& format) {
    using L = ArchiveCompressionLevel;
    // zip has to be tested before the switch: its row carries ArchiveCompression::None, so it
    // would otherwise get None as its single level.
    if (format.isZip())
        return {L::None, L::Fastest, L::Normal, L::Maximum};
    switch (format.compression) {
    case ArchiveCompression::GZip:
    case ArchiveCompression::Xz:
        return {L::Fastest, L::Normal, L::Maximum};
    case ArchiveCompression::BZip2:
        return {L::Normal};
    case ArchiveCompression::None:
        break;
    }
    return {L::None};
}

} // namespace qb
