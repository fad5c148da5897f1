#pragma once

#include "core/burning/DiscMedia.h"

#include <QList>
#include <QString>
#include <optional>

namespace qb {

// Everything one burn needs. Each source path becomes an entry at the root of the disc.
struct DiscBurnRequest {
    DiscDrive drive;
    QList<QString> sourcePaths;
    // Already cleaned by sanitizeLabel.
    QString label;
    bool verify = false;
    bool eject = false;
    // None: the drive's maximum speed.
    std::optional<DiscSpeed> speed;
    // Carried for the burner; the burners here leave the medium's own formatting alone.
    bool spareAreas = false;

    bool operator==(const DiscBurnRequest&) const = default;
    QString toString() const;

    // The disc label, also used as the name of the staging folder: trimmed, without
    // control characters and the characters "*/:<>?\|, at most 32 UTF-16 units. A label
    // left empty or made only of dots (which as a folder name would climb out of the
    // staging folder) gives the fallback; the cut never splits a surrogate pair.
    static QString sanitizeLabel(const QString& label, const QString& fallback);
};

enum class DiscBurnStage { Preparing = 0, Writing = 1, Verifying = 2, Finishing = 3 };

QString toString(DiscBurnStage stage);

// One report of a running burn; -1 means unknown for the percentage and the image size.
struct DiscBurnProgress {
    DiscBurnStage stage = DiscBurnStage::Preparing;
    int percent = -1;
    std::optional<QString> outputLine;
    qint64 imageBytes = -1;

    bool operator==(const DiscBurnProgress&) const = default;
    QString toString() const;
};

} // namespace qb
