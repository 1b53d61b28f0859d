#pragma once

// The help window (the user guide) and the licences window (the application's notice and the component
// licences, searchable). Both are non-modal, and each exists at most once: opening it again raises it.

#include <QDialog>
#include <QString>
#include <filesystem>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;

namespace pellory {

inline constexpr const char* HELP_TITLE = "Using Pellory · Help";
inline constexpr const char* LICENSES_TITLE = "Pellory · Copyright and third-party licenses";

class HelpWindow : public QDialog {
    Q_OBJECT

  public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // The guide as plain text.
    QString text() const;

    QTextBrowser* browser;  // object name "help_text"; links open in the web browser
    QPushButton* close_button;
};

class LicensesWindow : public QDialog {
    Q_OBJECT

  public:
    // `notices` replaces the notices file of the assets folder when given.
    explicit LicensesWindow(QWidget* parent = nullptr, const std::filesystem::path& notices = {});

    // The whole licences text shown.
    QString text() const;
    // Selects the next occurrence of `needle` after the selection, wrapping around at the end; false (and
    // "Not found" under the box) when the text has none.
    bool find(const QString& needle);

    QPlainTextEdit* licenses;  // object name "licenses_text"
    QLineEdit* search;         // object name "find"
    QPushButton* find_button;  // object name "find_next"
    QLabel* find_status;       // object name "find_status"
    QPushButton* close_button;
};

// Opens the window, or raises the one already open, and returns it.
HelpWindow* show_help(QWidget* parent);
LicensesWindow* show_licenses(QWidget* parent);

}  // namespace pellory
