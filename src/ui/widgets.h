#pragma once

// Small builders every page uses.

#include <QComboBox>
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
// A drop-down whose entry changes only by a deliberate choice: opened (by click, F4, Space, Return or Alt
// with an arrow) and picked. The wheel and the arrow, paging and letter keys over the closed list leave the
// entry as it is and pass on, so the page around it scrolls as the user meant.
class PickOnlyComboBox : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Wraps a page in a scroll area that resizes the page with the window.
QScrollArea* scroll_page(QWidget* widget);

}  // namespace pellory
