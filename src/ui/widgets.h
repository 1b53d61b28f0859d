#pragma once

// Small builders every page uses.

#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace pellory {

// A push button whose click calls `action`; a primary button gets the object name "primary".
QPushButton* button(const QString& text, std::function<void()> action, bool primary = false);
// A word-wrapping label; a non-empty `style` ("brand", "heading", "muted", "notice", "warning") becomes its
// object name.
QLabel* label(const QString& text, const QString& style = {});
// Wraps a page in a scroll area that resizes the page with the window.
QScrollArea* scroll_page(QWidget* widget);

}  // namespace pellory
