/*
 * Builds two dialogs around read-only text, each filled once in its constructor, and hands them
 * out through functions that reuse the one on screen. Each function keeps a static guarded pointer
 * that empties itself when closing deletes the window, so the next call builds a fresh one. In the
 * licences dialog Enter and the button run the same search, which works through the text cursor: a
 * match becomes the selection, and the next search goes on from there.
 */
#include "ui/help_windows.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ui/help_content.h"
#include "ui/licensing.h"

namespace pellory {

namespace {

// A bottom row with "Close" at the right.
QPushButton* add_close_row(QDialog* dialog, QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("close_button"));
    // A QDialog lets Enter press an auto-default button, so without this Enter could close the
    // window, for instance while the user searches the licences.
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    row->addWidget(close);
    layout->addLayout(row);
    return close;
}

// Shows the one window of its kind, making it first when there is none.
template <class Window>
Window* show_once(QPointer<Window>& open, QWidget* parent) {
    // The pointer is null on the first call and again once a closed window has been deleted, which
    // the attribute below brings about. A window that still exists keeps the parent it was made
    // with; `parent` is then ignored.
    if (!open) {
        open = new Window(parent);
        open->setAttribute(Qt::WA_DeleteOnClose);
    }
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}

}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(HELP_TITLE));
    setModal(false);
    resize(820, 760);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);

    browser = new QTextBrowser;
    browser->setObjectName(QStringLiteral("help_text"));
    browser->setOpenExternalLinks(true);
    browser->document()->setDocumentMargin(14);
    browser->setHtml(help_html());
    layout->addWidget(browser, 1);
    close_button = add_close_row(this, layout);
}

QString HelpWindow::text() const {
    return browser->toPlainText();
}

LicensesWindow::LicensesWindow(QWidget* parent, const std::filesystem::path& notices) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(LICENSES_TITLE));
    setModal(false);
    resize(850, 700);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);

    auto* find_row = new QHBoxLayout;
    search = new QLineEdit;
    search->setObjectName(QStringLiteral("find"));
    search->setPlaceholderText(QStringLiteral("Find in licenses"));
    search->setClearButtonEnabled(true);
    find_button = new QPushButton(QStringLiteral("Find next"));
    find_button->setObjectName(QStringLiteral("find_next"));
    find_button->setAutoDefault(false);
    find_status = new QLabel;
    find_status->setObjectName(QStringLiteral("find_status"));
    find_status->setMinimumWidth(90);
    find_row->addWidget(search, 1);
    find_row->addWidget(find_button);
    find_row->addWidget(find_status);
    layout->addLayout(find_row);

    licenses = new QPlainTextEdit;
    licenses->setObjectName(QStringLiteral("licenses_text"));
    licenses->setReadOnly(true);
    // Licence texts are laid out for a fixed-width font.
    licenses->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    licenses->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    licenses->setPlainText(licenses_text(notices));
    layout->addWidget(licenses, 1);
    close_button = add_close_row(this, layout);

    const auto find_next = [this] { find(search->text()); };
    connect(search, &QLineEdit::returnPressed, this, find_next);
    connect(find_button, &QPushButton::clicked, this, find_next);
    // An earlier "Not found" no longer applies once the text to look for changes.
    connect(search, &QLineEdit::textChanged, find_status, &QLabel::clear);
    auto* shortcut = new QShortcut(QKeySequence::Find, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
        search->setFocus();
        search->selectAll();
    });
}

QString LicensesWindow::text() const {
    return licenses->toPlainText();
}

bool LicensesWindow::find(const QString& needle) {
    find_status->clear();
    if (needle.isEmpty()) return false;
    // QPlainTextEdit::find ignores case by default, starts after the current selection and selects
    // what it finds, so repeated calls step through the matches.
    if (licenses->find(needle)) return true;
    // Wrap around to the start.
    const QTextCursor before = licenses->textCursor();
    licenses->moveCursor(QTextCursor::Start);
    if (licenses->find(needle)) return true;
    // With no match anywhere, the cursor that was moved to the start goes back, so a failed search
    // leaves the selection as it was.
    licenses->setTextCursor(before);
    find_status->setText(QStringLiteral("Not found"));
    return false;
}

HelpWindow* show_help(QWidget* parent) {
    static QPointer<HelpWindow> open;
    return show_once(open, parent);
}

LicensesWindow* show_licenses(QWidget* parent) {
    static QPointer<LicensesWindow> open;
    return show_once(open, parent);
}

}  // namespace pellory
