#pragma once

class QLabel;
class QWidget;

namespace qb {

// The settings sections' explanatory text under a control: wrapped, in the theme's hint
// style and dimmed, so it reads as secondary in light and dark alike. objectName, when
// given, names the label for tests and style sheets.
QLabel* createHintLabel(QWidget* parent, const char* objectName = nullptr);

} // namespace qb
