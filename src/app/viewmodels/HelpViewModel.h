#pragma once

#include "app/viewmodels/HelpContent.h"

#include <QObject>

namespace qb {

class ShortcutMap;

// The help window's content: an introduction, the shortcuts in force when help was
// asked for (grouped as in the shortcut table, an action without a key left out), the
// fixed keys of the file list and of the server and terminal lists, the mouse notes and
// the links to the product's pages. Built once, in the language current at
// construction, and never changed: a new model is made each time help opens, so a key
// the user changed shows the next time.
class HelpViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(QString linksTitle READ linksTitle CONSTANT)

public:
    // languageCode chooses the language of the web pages.
    HelpViewModel(const ShortcutMap& shortcuts, const QString& languageCode, QObject* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& subtitle() const { return subtitle_; }
    const QString& intro() const { return intro_; }
    const QList<HelpSection>& sections() const { return sections_; }
    const QString& linksTitle() const { return linksTitle_; }
    const QList<HelpLink>& links() const { return links_; }

    static QList<HelpSection> buildSections(const ShortcutMap& shortcuts);
    // Trailing "." and "…" removed, then the white space at both ends.
    static QString withoutEllipsis(const QString& text);

private:
    QString title_;
    QString subtitle_;
    QString intro_;
    QList<HelpSection> sections_;
    QString linksTitle_;
    QList<HelpLink> links_;
};

} // namespace qb
