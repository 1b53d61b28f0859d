#pragma once

// The application's one fixed light appearance: Fusion style, a light palette and the style sheet.

#include <QPalette>
#include <QString>

class QApplication;

namespace pellory {

// The application's style sheet. On Windows it starts with the Segoe UI font rule.
extern const QString STYLE;

// The light palette: every role in every colour group, with muted text in the disabled group.
QPalette light_palette();

// Applies the Fusion style, the light colour scheme, the palette and then `stylesheet` to `app`.
void configure_appearance(QApplication& app, const QString& stylesheet);

}  // namespace pellory
