/*
 * Shows the desktop's message boxes and file dialogs through one shared object. prompts() hands
 * out the object in use, and set_prompts swaps in another, whose overrides then answer the same
 * calls.
 */
#include "ui/prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace pellory {

namespace {

// Built on first use and not null afterwards: set_prompts puts a fresh Prompts in for null, which
// lets prompts() dereference without a check.
std::unique_ptr<Prompts>& current() {
    static std::unique_ptr<Prompts> instance = std::make_unique<Prompts>();
    return instance;
}

}  // namespace

void Prompts::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void Prompts::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

bool Prompts::confirm(QWidget* parent, const QString& title, const QString& text,
                      const QString& confirm_text) {
    QMessageBox question(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QAbstractButton* yes = question.addButton(confirm_text, QMessageBox::AcceptRole);
    QPushButton* cancel = question.addButton(QMessageBox::Cancel);
    question.setDefaultButton(cancel);
    question.setEscapeButton(cancel);
    question.exec();
    // Escape and closing the box count as a click on Cancel, so both give false.
    return question.clickedButton() == yes;
}

QString Prompts::existing_folder(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
}

Prompts::FileChoice Prompts::open_files(QWidget* parent, const QString& title, const QString& start,
                                        const QString& filters) {
    FileChoice choice;
    choice.files = QFileDialog::getOpenFileNames(parent, title, start, filters, &choice.filter);
    return choice;
}

Prompts& prompts() {
    return *current();
}

std::unique_ptr<Prompts> set_prompts(std::unique_ptr<Prompts> replacement) {
    // Moved out first, because assigning over the pointer would destroy the old object. References
    // taken earlier from prompts() stay valid only while the caller keeps the returned pointer.
    std::unique_ptr<Prompts> previous = std::move(current());
    current() = replacement ? std::move(replacement) : std::make_unique<Prompts>();
    return previous;
}

}  // namespace pellory
