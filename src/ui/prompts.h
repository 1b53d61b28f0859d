#pragma once

// Message boxes and file dialogs behind one small interface, so that tests and the self-check can answer them
// without a person at the screen.

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace pellory {

class Prompts {
  public:
    virtual ~Prompts() = default;

    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    // A question with one confirming button and Cancel (the default and the Escape button); true only when
    // the confirming button was pressed.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text,
                         const QString& confirm_text);
    // A folder, or empty when the user cancelled.
    virtual QString existing_folder(QWidget* parent, const QString& title, const QString& start);
    struct FileChoice {
        QStringList files;
        QString filter;  // the filter the user chose
    };
    virtual FileChoice open_files(QWidget* parent, const QString& title, const QString& start,
                                  const QString& filters);
};

// The prompts in use (message boxes and dialogs of the desktop unless replaced).
Prompts& prompts();
// Puts `replacement` in use (null restores the desktop's) and returns the one it replaces.
std::unique_ptr<Prompts> set_prompts(std::unique_ptr<Prompts> replacement);

}  // namespace pellory
