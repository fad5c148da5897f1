#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace qb {

// One library the program is built with, as the about box lists it.
struct LibraryInfo {
    QString name;
    QString version;
    QString license;
    // The identifier the version was looked up under in PackageVersions; none for a
    // version the library reports itself at run time.
    std::optional<QString> packageId;

    // "Name Version (License)".
    QString line() const;
    QString toString() const { return line(); }
    bool operator==(const LibraryInfo&) const = default;
};

// Versions of the libraries that report none at run time (header-only ones, or ones
// without a version call), as the build found them. Filled once; read-only afterwards.
class PackageVersions {
public:
    static const QHash<QString, QString>& table();
    // The stored version, or an empty text for an unknown identifier (exact match).
    static QString of(const QString& id);
};

// What the user can see about the program itself: its version, the about text with
// the libraries and their licences, and the addresses of the product's web pages.
// Everything but the about text is computed once and kept for the run.
class AppInfo {
public:
    static QString name() { return QStringLiteral("QuillBarrow"); }
    // The program's version as shown in titles and the about box.
    static QString version();
    // The version stamped into the build cut before "+" (build metadata); "0.0.0" for
    // a build without one.
    static QString readVersion(const char* stamped);
    // The language, its standard and the UI toolkit, e.g. "C++ 20 + Qt".
    static QString technologyLine();
    // The line of the catalog's about text that technologyLine() replaces.
    static QString technologyMarker() { return QStringLiteral("C++ + Qt"); }
    static const QList<LibraryInfo>& libraries();

    // The about text of the current language.
    static QString aboutText();
    // The template's product line ("QuillBarrow v...") gets the running version, its
    // technology marker line the technology line, every other line stays as it is
    // (carriage return included); the libraries follow after one blank line, one per
    // line, and the text then ends with one line feed. A null template is an argument
    // error naming "template".
    static QString aboutText(const QString& templateText, const QString& applicationName,
                             const QString& version, const QString& technologyLine,
                             const QList<LibraryInfo>& libraries);

    // The product's web site (HTTPS), a build setting.
    static QString websiteBase();
    // base + "/quillbarrow/" + page, and "?lang=" + the language unless it is Polish
    // (an empty or unknown code counts as Polish). A null page is an argument error
    // naming "page".
    static QString websitePageUrl(const QString& page, const QString& language);
    static QString websitePageUrl(const QString& base, const QString& page, const QString& language);
    // The home page the about box links to: no page, no language.
    static QString homePageUrl();
};

} // namespace qb
