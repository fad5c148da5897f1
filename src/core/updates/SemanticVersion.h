#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// A release version as the feed and release.toml give it: MAJOR.MINOR.PATCH with an
// optional pre-release part after "-"; build metadata after "+" is dropped and a
// leading "v" is accepted. Ordered by the semantic-versioning rules, so that the
// updater never offers a version that is not newer than the running one.
struct SemanticVersion {
    quint64 major = 0;
    quint64 minor = 0;
    quint64 patch = 0;
    QStringList preRelease;

    static std::optional<SemanticVersion> parse(const QString& text);
    // "1.2.3" or "1.2.3-rc.1".
    QString toString() const;
    // Negative, 0 or positive like strcmp.
    static int compare(const SemanticVersion& a, const SemanticVersion& b);
    bool operator==(const SemanticVersion&) const = default;
};

} // namespace qb
