#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qb {

// One line of the help window: the keys to press, as the user sees them, and what
// they do.
struct HelpRow {
    QString keys;
    QString description;

    QString toString() const { return keys + QStringLiteral(": ") + description; }
    bool operator==(const HelpRow&) const = default;
};

struct HelpSection {
    QString title;
    QList<HelpRow> rows;
    QStringList notes;

    bool operator==(const HelpSection&) const = default;
};

struct HelpLink {
    QString label;
    QString url;

    QString toString() const { return label + QStringLiteral(" <") + url + QLatin1Char('>'); }
    bool operator==(const HelpLink&) const = default;
};

} // namespace qb
