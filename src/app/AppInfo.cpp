/*
 * Gathers what the program tells about itself from build stamps and from versions the linked
 * libraries report. libraries() joins both sources into one list, taking the stamped versions from
 * PackageVersions. The aboutText() without arguments feeds that list and the translated template
 * to the overload that does the text work, and the page addresses are likewise built by the
 * websitePageUrl overload that takes a base. The version, the technology line and the library list
 * are local statics, filled at their first call.
 */
#include "app/AppInfo.h"

#include "core/Exception.h"
#include "core/archives/LibLzma.h"
#include "core/loc/Loc.h"
#include "core/platform/LinkedLibraries.h"
#include "network/NetworkLibraries.h"

#include <QStringList>
#include <QtGlobal>

#include <asio/version.hpp>
#include <png.h>

// The build stamps these; a build without them still compiles and shows what it lacks.
#ifndef QB_VERSION
#define QB_VERSION ""
#endif
#ifndef QB_WEBSITE_BASE
#define QB_WEBSITE_BASE "https://quillbarrow.app"
#endif
#ifndef QB_QCORO_VERSION
#define QB_QCORO_VERSION ""
#endif
#ifndef QB_TOML11_VERSION
#define QB_TOML11_VERSION ""
#endif
#ifndef QB_TSL_ORDERED_MAP_VERSION
#define QB_TSL_ORDERED_MAP_VERSION ""
#endif
#ifndef QB_NLOHMANN_JSON_VERSION
#define QB_NLOHMANN_JSON_VERSION ""
#endif

namespace qb {

namespace {

// Compared as a prefix, so the template may carry any version after the "v"; the whole line is
// replaced.
const QString productLinePrefix = QStringLiteral("QuillBarrow v");

// Used only for comparing: a template line "C++ + Qt\r" still matches the technology marker, while
// the line itself keeps its ending unless it is replaced.
QString withoutTrailingCarriageReturns(const QString& line) {
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1) == QLatin1Char('\r'))
        --end;
    return line.left(end);
}

// xz put liblzma in the public domain and moved it to 0BSD with 5.6.
QString lzmaLicense(const QString& version) {
    // value() gives an empty string for a missing part, so "5" alone or the "?" from libraries()
    // fails the number check below and gets the text naming both licences.
    const QStringList parts = version.split(QLatin1Char('.'));
    bool majorOk = false;
    bool minorOk = false;
    const int major = parts.value(0).toInt(&majorOk);
    const int minor = parts.value(1).toInt(&minorOk);
    if (!majorOk || !minorOk)
        return QStringLiteral("public domain / 0BSD");
    // The parts are compared as numbers, not as text: 5.4.1 is public domain, while 5.6.0, 5.10.0
    // and 6.0.0 are all 0BSD.
    return major > 5 || (major == 5 && minor >= 6) ? QStringLiteral("0BSD") : QStringLiteral("public domain");
}

} // namespace

QString LibraryInfo::line() const {
    return name + QLatin1Char(' ') + version + QStringLiteral(" (") + license + QLatin1Char(')');
}

const QHash<QString, QString>& PackageVersions::table() {
    // The asio number is split by integer division: 102201 / 100000 is 1, 102201 / 100 is 1022 and
    // its remainder by 1000 is 22, and 102201 % 100 is 1.
    static const QHash<QString, QString> versions{
        {QStringLiteral("QCoro"), QStringLiteral(QB_QCORO_VERSION)},
        {QStringLiteral("toml11"), QStringLiteral(QB_TOML11_VERSION)},
        {QStringLiteral("tsl-ordered-map"), QStringLiteral(QB_TSL_ORDERED_MAP_VERSION)},
        {QStringLiteral("nlohmann-json"), QStringLiteral(QB_NLOHMANN_JSON_VERSION)},
        {QStringLiteral("libsecret"), NetworkLibraries::libsecret()},
        // 102201 is 1.22.1.
        {QStringLiteral("asio"), QStringLiteral("%1.%2.%3")
                                     .arg(ASIO_VERSION / 100000)
                                     .arg(ASIO_VERSION / 100 % 1000)
                                     .arg(ASIO_VERSION % 100)},
    };
    return versions;
}

QString PackageVersions::of(const QString& id) {
    return table().value(id);
}

QString AppInfo::readVersion(const char* stamped) {
    const QString text = QString::fromUtf8(stamped ? stamped : "");
    // Without a "+" the first section is the whole text. "1.4.0+abc" gives "1.4.0"; "+abc" leaves
    // nothing, and the fallback below applies.
    const QString version = text.section(QLatin1Char('+'), 0, 0).trimmed();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

QString AppInfo::version() {
    static const QString value = readVersion(QB_VERSION);
    return value;
}

QString AppInfo::technologyLine() {
    // Takes the two year digits of the standard this file is compiled under: 202002 / 100 is 2020,
    // and 2020 % 100 is 20.
    static const QString value = QStringLiteral("C++ %1 + Qt").arg(__cplusplus / 100 % 100);
    return value;
}

const QList<LibraryInfo>& AppInfo::libraries() {
    // The lambda runs once, when the static is initialised, so the returned reference stays valid
    // until static destruction at process exit.
    static const QList<LibraryInfo> list = [] {
        const QString lzmaVersion = LibLzmaInfo::versionString().value_or(QStringLiteral("?"));
        // The identifier serves as both shown name and lookup key, so it must match a key of
        // PackageVersions::table() exactly or the version comes out empty.
        auto fromTable = [](const QString& id, const QString& license) {
            return LibraryInfo{id, PackageVersions::of(id), license, id};
        };
        auto reported = [](const QString& name, const QString& version, const QString& license) {
            return LibraryInfo{name, version, license, std::nullopt};
        };
        return QList<LibraryInfo>{
            reported(QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("LGPL-3.0-only")),
            fromTable(QStringLiteral("QCoro"), QStringLiteral("MIT")),
            fromTable(QStringLiteral("toml11"), QStringLiteral("MIT")),
            fromTable(QStringLiteral("tsl-ordered-map"), QStringLiteral("MIT")),
            fromTable(QStringLiteral("nlohmann-json"), QStringLiteral("MIT")),
            reported(QStringLiteral("PCRE2"), LinkedLibraries::pcre2(), QStringLiteral("BSD-3-Clause")),
            reported(QStringLiteral("libpng"), QString::fromLatin1(png_get_libpng_ver(nullptr)),
                     QStringLiteral("libpng-2.0")),
            reported(QStringLiteral("libarchive"), LinkedLibraries::libarchive(),
                     QStringLiteral("BSD-2-Clause")),
            reported(QStringLiteral("liblzma"), lzmaVersion, lzmaLicense(lzmaVersion)),
            reported(QStringLiteral("zlib"), LinkedLibraries::zlib(), QStringLiteral("Zlib")),
            reported(QStringLiteral("OpenSSL"), LinkedLibraries::openssl(), QStringLiteral("Apache-2.0")),
            fromTable(QStringLiteral("asio"), QStringLiteral("BSL-1.0")),
            reported(QStringLiteral("libssh"), NetworkLibraries::libssh(),
                     QStringLiteral("LGPL-2.1-or-later")),
            fromTable(QStringLiteral("libsecret"), QStringLiteral("LGPL-2.1-or-later")),
        };
    }();
    return list;
}

// Only the template is fetched anew at each call, so the text follows a change of language.
QString AppInfo::aboutText() {
    return aboutText(Loc::tr(QStringLiteral("dialog.about.text")), name(), version(), technologyLine(),
                     libraries());
}

QString AppInfo::aboutText(const QString& templateText, const QString& applicationName,
                           const QString& version, const QString& technologyLine,
                           const QList<LibraryInfo>& libraries) {
    if (templateText.isNull())
        throw ArgumentNullException(QStringLiteral("template"));
    QStringList lines = templateText.split(QLatin1Char('\n'));
    // Edits the lines in place. A replaced line also loses its carriage return, since the new text
    // is written without one.
    for (QString& line : lines) {
        const QString bare = withoutTrailingCarriageReturns(line);
        if (bare.startsWith(productLinePrefix))
            line = applicationName + QStringLiteral(" v") + version;
        else if (bare == technologyMarker())
            line = technologyLine;
    }
    QString text = lines.join(QLatin1Char('\n'));
    // With no libraries the text goes back before the trimming below, so the template's own
    // trailing line ends survive.
    if (libraries.isEmpty())
        return text;
    // Cuts every line end at the tail, so that the two line feeds added next make exactly one
    // blank line however the template ends: "a\r\n\r\n" becomes "a\n\n".
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == QLatin1Char('\r') || text.at(end - 1) == QLatin1Char('\n')))
        --end;
    text.truncate(end);
    text += QStringLiteral("\n\n");
    for (const LibraryInfo& library : libraries)
        text += library.line() + QLatin1Char('\n');
    return text;
}

QString AppInfo::websiteBase() {
    return QStringLiteral(QB_WEBSITE_BASE);
}

QString AppInfo::websitePageUrl(const QString& page, const QString& language) {
    return websitePageUrl(websiteBase(), page, language);
}

QString AppInfo::websitePageUrl(const QString& base, const QString& page, const QString& language) {
    // Only null is refused; an empty page is valid and gives an address ending in "/quillbarrow/".
    if (page.isNull())
        throw ArgumentNullException(QStringLiteral("page"));
    QString url = base;
    // Drops all trailing slashes, not just one, so a base set with or without them joins to the
    // path with a single slash.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    url += QStringLiteral("/quillbarrow/") + page;
    const QString normalized = Loc::normalizeLanguage(language);
    if (normalized != QLatin1String("pl"))
        url += QStringLiteral("?lang=") + normalized;
    return url;
}

QString AppInfo::homePageUrl() {
    // The page is built from a literal because a default-constructed QString is null and would
    // throw; "pl" keeps the language query off.
    return websitePageUrl(websiteBase(), QString(QLatin1String("")), QStringLiteral("pl"));
}

} // namespace qb
