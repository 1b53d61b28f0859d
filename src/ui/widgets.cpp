#include "ui/widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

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

QScrollArea* scroll_page(QWidget* widget) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(widget);
    return area;
}

}  // namespace pellory
