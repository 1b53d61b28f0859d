/*
 * Makes the buttons, labels and scroll areas that pages are put together from, each handed back
 * without a parent so that the caller's layout or window takes ownership, and holds a closed
 * drop-down's entry steady by ignoring the wheel and the keys that would step through its entries.
 */
#include "ui/widgets.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWheelEvent>

namespace pellory {

QPushButton* button(const QString& text, std::function<void()> action, bool primary) {
    auto* result = new QPushButton(text);
    if (primary) result->setObjectName(QStringLiteral("primary"));
    if (action)
        QObject::connect(result, &QPushButton::clicked, result, [action = std::move(action)] { action(); });
    return result;
}

QLabel* label(const QString& text, const QString& style) {
    auto* result = new QLabel(text);
    result->setWordWrap(true);
    if (!style.isEmpty()) result->setObjectName(style);
    return result;
}

void PickOnlyComboBox::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

// An ignored event goes on to the parent widget, which lets the surrounding page scroll. Tab,
// Backtab and Escape keep the base class handling, so moving the focus and leaving a dialog still
// work.
void PickOnlyComboBox::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool alt_arrow =
        (event->modifiers() & Qt::AltModifier) && (key == Qt::Key_Up || key == Qt::Key_Down);
    if (alt_arrow || key == Qt::Key_F4 || key == Qt::Key_Space || key == Qt::Key_Return ||
        key == Qt::Key_Enter || key == Qt::Key_Select) {
        showPopup();
        event->accept();
        return;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape) {
        QComboBox::keyPressEvent(event);
        return;
    }
    event->ignore();
}

QScrollArea* scroll_page(QWidget* widget) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(widget);
    return area;
}

}  // namespace pellory
