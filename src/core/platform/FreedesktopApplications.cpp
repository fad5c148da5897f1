/*
 * Finds the applications for a file's type and builds the command that opens the file with one of
 * them. A lookup expands the MIME type to its ancestors, then goes through the association files
 * and caches in order of priority, resolving each desktop id through an index of the installed
 * .desktop files. commandFor takes an id from such a lookup, splits its Exec line into arguments
 * and fills in the field codes. Nothing is cached between calls, so each one sees the current
 * files and environment. The order of directories set by the helpers decides both which file wins
 * and how the results are sorted.
 */
#include "core/platform/FreedesktopApplications.h"

#include "core/filesystems/LocalPath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QMimeDatabase>
#include <QSet>

namespace qb {

namespace {

// One group of an ini-style freedesktop file: keys in file order.
using Group = QList<std::pair<QString, QString>>;

// A file that can't be opened gives an empty hash, so callers needn't check that it exists. Lines
// ahead of the first group header are dropped, and a group whose header appears twice collects the
// entries of both parts.
QHash<QString, Group> readIni(const QString& path) {
    QHash<QString, Group> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString current;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = line.mid(1, line.size() - 2);
            continue;
        }
        // Splits at the first "=" only, so "Exec=env A=1 app" has the key "Exec" and the value
        // "env A=1 app". A line with no "=" or an empty key is skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || current.isEmpty())
            continue;
        groups[current].append({line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return groups;
}

// The first of duplicate keys wins. A missing key and an empty value both read as empty; hasKey
// tells them apart.
QString valueOf(const Group& group, const QString& key) {
    for (const auto& [k, v] : group) {
        if (k == key)
            return v;
    }
    return {};
}

bool hasKey(const Group& group, const QString& key) {
    return std::any_of(group.begin(), group.end(), [&](const auto& entry) { return entry.first == key; });
}

// Accepts the usual closing semicolon: "a.desktop;b.desktop;" gives two items.
QStringList listOf(const Group& group, const QString& key) {
    QStringList items;
    for (const QString& item : valueOf(group, key).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            items << trimmed;
    }
    return items;
}

// The string escapes of desktop-entry values: \s \n \t \r \\.
QString unescapeValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Each escape is consumed as a pair in a single pass, so two backslashes followed by "n"
        // become one backslash and an "n", not a line break. A lone backslash at the end is kept.
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            switch (next.unicode()) {
            case 's':
                out += QLatin1Char(' ');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            default:
                // Unknown escapes keep their backslash, because splitExec later needs those in
                // front of quotes and dollar signs.
                out += QLatin1Char('\\');
                out += next;
                break;
            }
        } else {
            out += value[i];
        }
    }
    return out;
}

// A variable that is set but empty counts as unset.
QString environmentOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// Relative entries are ignored. Cleaning also strips a trailing slash, so callers can append
// "/applications" directly.
QStringList absoluteDirectories(const QString& list) {
    QStringList directories;
    for (const QString& entry : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (entry.startsWith(QLatin1Char('/')))
            directories << QDir::cleanPath(entry);
    }
    return directories;
}

// The user's own directory comes before the system ones; the index and the association lookup both
// rely on this order.
QStringList dataDirectories() {
    QStringList directories = absoluteDirectories(
        environmentOr("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")));
    directories +=
        absoluteDirectories(environmentOr("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")));
    return directories;
}

QStringList currentDesktops() {
    QStringList desktops;
    // Lower case because the names become file name prefixes: "GNOME" leads to
    // "gnome-mimeapps.list".
    for (const QString& name :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << name.toLower();
    return desktops;
}

// The mimeapps.list files, most important first.
QStringList mimeAppsFiles() {
    QStringList directories =
        absoluteDirectories(environmentOr("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config")));
    directories += absoluteDirectories(environmentOr("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")));
    for (const QString& data : dataDirectories())
        directories << data + QStringLiteral("/applications");
    const QStringList desktops = currentDesktops();
    QStringList files;
    // Within a directory the desktop-specific files precede the general one, but a directory's
    // general file still outranks everything in the next directory.
    for (const QString& directory : directories) {
        for (const QString& desktop : desktops)
            files << directory + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        files << directory + QStringLiteral("/mimeapps.list");
    }
    return files;
}

struct DesktopFile {
    QString path;
    Group entry;
};

// Desktop-file ids ("vendor-app.desktop" for applications/vendor/app.desktop) mapped to
// the file that wins: the first applications directory that has the id.
class ApplicationIndex {
public:
    ApplicationIndex() {
        for (const QString& data : dataDirectories()) {
            const QString root = data + QStringLiteral("/applications");
            QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QString id = path.mid(root.size() + 1);
                id.replace(QLatin1Char('/'), QLatin1Char('-'));
                // The first file wins even if it turns out to be unusable. A user's copy with
                // Hidden=true therefore hides the system's application of the same id.
                if (!paths_.contains(id))
                    paths_.insert(id, path);
            }
        }
    }

    std::optional<DesktopFile> find(const QString& id) const {
        const auto it = paths_.constFind(id);
        if (it == paths_.constEnd())
            return std::nullopt;
        // Files are parsed only when looked up; building the index reads just the directory
        // listings.
        auto groups = readIni(*it);
        const auto entry = groups.constFind(QStringLiteral("Desktop Entry"));
        if (entry == groups.constEnd())
            return std::nullopt;
        return DesktopFile{*it, *entry};
    }

private:
    QHash<QString, QString> paths_;
};

bool isUsable(const DesktopFile& file) {
    const Group& entry = file.entry;
    if (valueOf(entry, QStringLiteral("Type")) != QLatin1String("Application"))
        return false;
    if (valueOf(entry, QStringLiteral("Hidden")) == QLatin1String("true"))
        return false;
    if (valueOf(entry, QStringLiteral("Exec")).isEmpty())
        return false;
    const QString tryExec = unescapeValue(valueOf(entry, QStringLiteral("TryExec")));
    // TryExec names a program that must be present for the entry to count. An absolute path is
    // checked directly, a bare name in each absolute PATH directory; without the key the entry
    // passes.
    if (!tryExec.isEmpty()) {
        if (tryExec.startsWith(QLatin1Char('/')))
            return QFileInfo(tryExec).isExecutable();
        const QStringList path = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
        return std::any_of(path.begin(), path.end(), [&](const QString& directory) {
            return directory.startsWith(QLatin1Char('/')) &&
                   QFileInfo(directory + QLatin1Char('/') + tryExec).isExecutable();
        });
    }
    return true;
}

QString localizedName(const Group& entry) {
    const QString locale = QLocale().name(); // "pl_PL"
    // For "pl_PL" this tries Name[pl_PL], then Name[pl], and falls back to the plain Name.
    for (const QString& variant : {locale, locale.section(QLatin1Char('_'), 0, 0)}) {
        const QString key = QStringLiteral("Name[%1]").arg(variant);
        if (hasKey(entry, key))
            return unescapeValue(valueOf(entry, key));
    }
    return unescapeValue(valueOf(entry, QStringLiteral("Name")));
}

} // namespace

QList<AssociatedApplication> FreedesktopApplications::forFile(const QString& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (!type.isValid())
        return {};
    return forMimeType(type.name());
}

QList<AssociatedApplication> FreedesktopApplications::forMimeType(const QString& mimeType) {
    // The name as given stays first, since association files may list an alias. The canonical name
    // follows if it differs, then the ancestors.
    QStringList types{mimeType};
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    if (type.isValid()) {
        if (type.name() != mimeType)
            types << type.name();
        types += type.allAncestors();
    }

    // Read once before the loop over types, so a type with many ancestors doesn't read the files
    // again.
    QList<QHash<QString, Group>> lists;
    for (const QString& file : mimeAppsFiles())
        lists.append(readIni(file));
    QList<Group> caches;
    for (const QString& data : dataDirectories())
        caches << readIni(data + QStringLiteral("/applications/mimeinfo.cache"))
                      .value(QStringLiteral("MIME Cache"));

    const ApplicationIndex index;
    QList<AssociatedApplication> applications;
    QSet<QString> seen;
    // The order of calls is the order of the result, and a repeated id keeps its first place. Ids
    // without a usable desktop file are passed over silently.
    auto add = [&](const QString& id) {
        if (seen.contains(id))
            return;
        const auto file = index.find(id);
        if (!file || !isUsable(*file))
            return;
        seen.insert(id);
        applications.append({localizedName(file->entry), id});
    };

    // Types form the outer loop, so applications for the exact type precede those for its
    // ancestors: a Python script's own editors come before those for plain text.
    for (const QString& name : types) {
        // A default comes first, even when no association lists it.
        for (const auto& list : lists) {
            for (const QString& id : listOf(list.value(QStringLiteral("Default Applications")), name))
                add(id);
        }
        // Removals in one file apply to that file's additions and to everything below it.
        QSet<QString> removed;
        for (const auto& list : lists) {
            for (const QString& id : listOf(list.value(QStringLiteral("Removed Associations")), name))
                removed.insert(id);
            for (const QString& id : listOf(list.value(QStringLiteral("Added Associations")), name)) {
                if (!removed.contains(id))
                    add(id);
            }
        }
        // The caches come last, so by now the removals of every association file apply to them.
        for (const Group& cache : caches) {
            for (const QString& id : listOf(cache, name)) {
                if (!removed.contains(id))
                    add(id);
            }
        }
    }
    return applications;
}

std::optional<QStringList> FreedesktopApplications::splitExec(const QString& exec) {
    QStringList arguments;
    QString current;
    // Tells an empty quoted argument from no argument: app "a b" "" gives three items, the last of
    // them empty.
    bool inToken = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Inside quotes a backslash escapes only a quote, backtick, dollar sign or backslash;
        // before other characters it stays. Outside quotes it is an ordinary character.
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringView(u"\"`$\\").contains(exec[i + 1])) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inToken) {
                arguments << current;
                current.clear();
                inToken = false;
            }
        } else if (c == QLatin1Char('"')) {
            // Quotes may open in the middle of a token, and closing them doesn't end it: a"b c"d
            // is the single argument "ab cd".
            quoted = true;
            inToken = true;
        } else {
            current += c;
            inToken = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inToken)
        arguments << current;
    return arguments;
}

std::optional<QStringList> FreedesktopApplications::commandFor(const QString& desktopId,
                                                               const QString& path) {
    const auto file = ApplicationIndex().find(desktopId);
    if (!file || !isUsable(*file))
        return std::nullopt;
    // The order matters: the string escapes are undone first, and only then are the quoting rules
    // applied to the result.
    const auto tokens = splitExec(unescapeValue(valueOf(file->entry, QStringLiteral("Exec"))));
    if (!tokens || tokens->isEmpty())
        return std::nullopt;

    // The file always travels as one absolute path, so it can never pass for an option.
    const QString target = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    QStringList arguments;
    bool fileGiven = false;
    // Field codes are expanded after the split, so a path or name with spaces stays within one
    // argument.
    for (const QString& token : *tokens) {
        // As a token of its own, %i becomes two arguments, or none without an icon. Inside a
        // longer token it is dropped like an unknown code.
        if (token == QLatin1String("%i")) {
            const QString icon = valueOf(file->entry, QStringLiteral("Icon"));
            if (!icon.isEmpty())
                arguments << QStringLiteral("--icon") << icon;
            continue;
        }
        QString expanded;
        for (qsizetype i = 0; i < token.size(); ++i) {
            // A percent sign at the very end has no code after it and is kept as it is.
            if (token[i] != QLatin1Char('%') || i + 1 >= token.size()) {
                expanded += token[i];
                continue;
            }
            const QChar code = token[++i];
            switch (code.unicode()) {
            case '%':
                expanded += QLatin1Char('%');
                break;
            case 'f':
            case 'F':
            case 'u':
            case 'U':
                // All four codes insert the same absolute path, also within a longer token:
                // "--file=%f" becomes "--file=/home/u/a.txt".
                expanded += target;
                fileGiven = true;
                break;
            case 'c':
                expanded += localizedName(file->entry);
                break;
            case 'k':
                expanded += file->path;
                break;
            default:
                break; // deprecated and unknown codes are dropped
            }
        }
        // A token that consisted only of dropped codes disappears, while an argument written as ""
        // in the Exec line is kept.
        if (!expanded.isEmpty() || token.isEmpty())
            arguments << expanded;
    }
    if (arguments.isEmpty())
        return std::nullopt;
    // An Exec line without a file code gets the path as its last argument: "viewer --new" becomes
    // "viewer --new /home/u/a.txt".
    if (!fileGiven)
        arguments << target;
    return arguments;
}

} // namespace qb
