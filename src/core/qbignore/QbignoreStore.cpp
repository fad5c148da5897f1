/*
 * Reads and writes the ignore rules and the configuration kept in a directory's rule folder. Both
 * kinds of file are read through readTolerantly and decodeText; from there the rules go to
 * parsePatternLines and the configuration to the JSON parser. Updates read the current content,
 * change it in memory and write the whole file back. No state is kept between calls, so each call
 * sees what the file system holds at that moment.
 */
#include "core/qbignore/QbignoreStore.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/IFileSystem.h"

#include <QSet>

#include <nlohmann/json.hpp>

namespace qb {

namespace {

using Json = nlohmann::ordered_json;

void requireFileSystem(IFileSystem* fileSystem) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
}

// The BOM is cut from the bytes before decoding; otherwise it could become part of the first rule.
// Malformed UTF-8 does not fail here.
QString decodeText(const QByteArray& content) {
    QByteArray bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

// Unreadable rule files count as empty: a broken file must not stop a transfer.
QByteArray readTolerantly(IFileSystem& fileSystem, const QString& path, const CancellationToken& token) {
    try {
        return fileSystem.readFile(path, {}, token);
    } catch (const OperationCanceled&) {
        // Cancellation is passed on, so that a canceled read is not taken for an empty file.
        throw;
    } catch (const FileSystemException&) {
        return {};
    } catch (const KeyNotFoundException&) {
        return {};
    } catch (const std::system_error&) {
        return {};
    }
}

QStringList readPatterns(IFileSystem& fileSystem, const QString& path, const CancellationToken& token) {
    return QbignoreStore::parsePatternLines(readTolerantly(fileSystem, path, token));
}

Json readConfig(IFileSystem& fileSystem, const QString& path, const CancellationToken& token) {
    // The round trip through QString gives the parser well-formed UTF-8 without a BOM.
    const QByteArray utf8 = decodeText(readTolerantly(fileSystem, path, token)).toUtf8();
    // The last two arguments turn off exceptions and comments: malformed text gives a discarded
    // value instead of throwing. Valid JSON that is not an object, such as "[1]", also counts as
    // an empty configuration, so callers can look up keys without checking the type.
    Json parsed = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Json::object();
    return parsed;
}

QByteArray serializeConfig(const Json& config) {
    // Indents by two blanks and leaves non-ASCII text readable. The replace handler substitutes
    // invalid UTF-8 where the default would throw.
    std::string text = config.dump(2, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    return QByteArray::fromStdString(text);
}

} // namespace

QStringList QbignoreStore::parsePatternLines(const QByteArray& content) {
    const QString text = decodeText(content);
    QStringList lines;
    qsizetype start = 0;
    // The index runs one past the last character, so that a last line without a break is collected
    // too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QLatin1Char('\n') && text[i] != QLatin1Char('\r'))
            continue;
        if (i > start)
            lines.append(text.mid(start, i - start));
        // CR LF is taken as one break: for "a\r\nb" the line "a" ends at 1, the index moves on to
        // 2 and the next line starts at 3.
        if (i + 1 < text.size() && text[i] == QLatin1Char('\r') && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    return lines;
}

DirectoryConfigPaths QbignoreStore::ensureDirectoryConfig(IFileSystem* fileSystem, const QString& directory,
                                                          const CancellationToken& token) {
    requireFileSystem(fileSystem);
    const QString folder = fileSystem->join(directory, {configDirectoryName});
    if (!fileSystem->exists(folder, token))
        fileSystem->createDirectory(folder, token);
    const QString ignorePath = fileSystem->join(folder, {ignoreFileName});
    // An existing rule file is never overwritten here. A new one starts with a rule that leaves
    // out the rule folder itself.
    if (!fileSystem->exists(ignorePath, token))
        fileSystem->writeFile(ignorePath, QByteArrayLiteral(".quillbarrow\n"), {}, token);
    const QString configPath = fileSystem->join(folder, {configFileName});
    Json config = fileSystem->exists(configPath, token) ? readConfig(*fileSystem, configPath, token) : Json::object();
    const std::string key = defaultKey.toStdString();
    // A boolean false stays as it is; a missing key, null or a string such as "yes" becomes true.
    // Other keys keep their values and order.
    if (!config.contains(key) || !config[key].is_boolean())
        config[key] = true;
    fileSystem->writeFile(configPath, serializeConfig(config), {}, token);
    return {folder, ignorePath, configPath};
}

QStringList QbignoreStore::appendIgnorePatterns(IFileSystem* fileSystem, const QString& ignorePath,
                                                const std::optional<QStringList>& patterns,
                                                const CancellationToken& token) {
    requireFileSystem(fileSystem);
    if (!patterns)
        throw ArgumentNullException(QStringLiteral("patterns"));
    const QStringList existing = readPatterns(*fileSystem, ignorePath, token);
    // The set also takes in each pattern added below, so repeats within the request are dropped:
    // with "a" in the file, the request "a", "b", "b" adds only "b".
    QSet<QString> known(existing.constBegin(), existing.constEnd());
    QStringList added;
    for (const QString& pattern : *patterns) {
        if (pattern.isEmpty() || known.contains(pattern))
            continue;
        known.insert(pattern);
        added.append(pattern);
    }
    if (added.isEmpty())
        return added;
    QString text;
    // The file is rebuilt from its parsed lines, each ended by LF. A last line that had no break
    // gets one, so the first new pattern cannot run on from it. Blank lines and a BOM are not
    // carried over.
    for (const QString& line : existing + added) {
        text += line;
        text += QLatin1Char('\n');
    }
    fileSystem->writeFile(ignorePath, text.toUtf8(), {}, token);
    return added;
}

DirectoryCopyRules QbignoreStore::loadDirectoryCopyRules(IFileSystem* fileSystem, const QString& directory,
                                                         const CancellationToken& token) {
    requireFileSystem(fileSystem);
    const QString folder = fileSystem->join(directory, {configDirectoryName});
    const QString ignorePath = fileSystem->join(folder, {ignoreFileName});
    // Without a rule file there is nothing to apply, so the configuration is not read at all.
    if (!fileSystem->exists(ignorePath, token))
        return DirectoryCopyRules::empty();
    const QString configPath = fileSystem->join(folder, {configFileName});
    const Json config = fileSystem->exists(configPath, token) ? readConfig(*fileSystem, configPath, token)
                                                              : Json::object();
    const std::string key = defaultKey.toStdString();
    // The type is checked before get<bool>, which throws on other types. A missing or non-boolean
    // value means false here, while ensureDirectoryConfig would write true for it.
    const bool defaultEnabled = config.contains(key) && config.at(key).is_boolean() && config.at(key).get<bool>();
    return {true, defaultEnabled, readPatterns(*fileSystem, ignorePath, token)};
}

} // namespace qb
