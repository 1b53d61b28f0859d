#pragma once

// Answers the message boxes a test makes the application open, and remembers what they said.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <utility>
#include <vector>

namespace pellory::test {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// While it lives, every message box that opens is recorded and answered: with the button whose text is
// `answer` when there is one, otherwise closed as Escape would.
class DialogAnswerer {
  public:
    explicit DialogAnswerer(QString answer = {}) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }
    const std::vector<SeenBox>& seen() const { return seen_; }

  private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seen_.push_back({box->windowTitle(), box->text(), box->icon()});
        for (QAbstractButton* button : box->buttons()) {
            if (!answer_.isEmpty() && button->text() == answer_) {
                button->click();
                return;
            }
        }
        box->close();
    }

    QString answer_;
    QTimer timer_;
    std::vector<SeenBox> seen_;
};

}  // namespace pellory::test
