#pragma once

#include "core/burning/DiscPreset.h"
#include "core/configuration/TomlValue.h"

#include <optional>

namespace qb {

// A disc type and its capacity: a preset id, or a lower-case free name.
struct DiscTemplate {
    QString preset;
    qint64 capacityBytes = 0;

    std::optional<DiscPreset> knownPreset() const;
    static DiscTemplate fromPreset(const DiscPreset& preset);
    QString toString() const;
    bool operator==(const DiscTemplate&) const = default;
};

// A directory marked with a disc template. The mark carries the table it was read
// from, so keys the program does not know survive a rewrite of the entry.
class DirectoryMark {
public:
    DirectoryMark() = default;
    DirectoryMark(QString path, std::optional<DiscTemplate> discTemplate, TomlTablePtr sourceTable = nullptr);

    const QString& path() const { return path_; }
    const std::optional<DiscTemplate>& discTemplate() const { return discTemplate_; }
    // The same mark with another template (or none), keeping the source table.
    DirectoryMark withDiscTemplate(std::optional<DiscTemplate> discTemplate) const;
    DirectoryMark withPath(QString path) const;

    bool hasUnknownKeys() const;
    bool isEmpty() const { return !discTemplate_ && !hasUnknownKeys(); }

    static DirectoryMark fromTable(const TomlTablePtr& table);
    TomlTablePtr toTable() const;

    bool operator==(const DirectoryMark& other) const {
        return path_ == other.path_ && discTemplate_ == other.discTemplate_;
    }

private:
    QString path_;
    std::optional<DiscTemplate> discTemplate_;
    TomlTablePtr sourceTable_;
};

} // namespace qb
