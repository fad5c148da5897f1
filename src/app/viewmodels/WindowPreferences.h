#pragma once

#include <QObject>
#include <QString>

namespace qb {

// The values of the general section a main window binds to: theme, font, row spacing
// and whether hidden files show. Each setter signals only a real change; what a change
// sets off (re-texting, saving, refreshing) is the window's. The language is not among
// them: it is the catalog's, one for the process, so that no window keeps (and stores)
// a language another window has since replaced.
class WindowPreferences final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Tells the menus the language again, so a toggled language item shows the current one.
    void reannounceLanguage() { Q_EMIT languageChanged(); }
    const QString& theme() const { return theme_; }
    void setTheme(const QString& value);
    const QString& fontFamily() const { return fontFamily_; }
    void setFontFamily(const QString& value);
    double fontSize() const { return fontSize_; }
    void setFontSize(double value);
    double rowSpacing() const { return rowSpacing_; }
    void setRowSpacing(double value);
    bool showHiddenFiles() const { return showHiddenFiles_; }
    void setShowHiddenFiles(bool value);

Q_SIGNALS:
    void languageChanged();
    void themeChanged();
    void fontFamilyChanged();
    void fontSizeChanged();
    void rowSpacingChanged();
    void showHiddenFilesChanged();

private:
    QString theme_;
    QString fontFamily_;
    double fontSize_ = 0;
    double rowSpacing_ = 0;
    bool showHiddenFiles_ = false;
};

} // namespace qb
