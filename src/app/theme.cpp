/*
 * Builds one style sheet and one palette with shared colours and applies them to the whole
 * application. The sheet is assembled once, into STYLE, while static objects are initialised; the
 * palette is built afresh on each call of light_palette. configure_appearance takes the sheet as a
 * parameter, so STYLE reaches the widgets only when a caller passes it. Colours such as #195fc6
 * stand in both the sheet and the palette, so a change of colour has to be made in both.
 */
#include "app/theme.h"

#include <QApplication>
#include <QColor>
#include <QStyleFactory>
#include <QStyleHints>
#include <utility>

namespace pellory {

namespace {

// The Windows font family and the common font size are separate QWidget rules. They set different
// properties, so both take effect.
QString style_sheet() {
    QString css;
#ifdef Q_OS_WIN
    css += QStringLiteral("QWidget { font-family: \"Segoe UI\"; }\n");
#endif
    // Selectors with #, such as QPushButton#primary, match a widget's object name and must agree
    // with the names given to the widgets. Such a rule outranks the plain QPushButton:disabled,
    // which is why the primary button has a disabled rule of its own: without it a disabled
    // primary button would stay blue with white text.
    css += QStringLiteral(R"css(QWidget { font-size: 10pt; color: #20314b; }
QMainWindow, QDialog { background: #f4f7fb; }
QLabel#brand { font-size: 26pt; font-weight: 700; color: #1558c0; }
QLabel#heading { font-size: 18pt; font-weight: 650; color: #182d50; }
QLabel#muted { color: #60718b; }
QLabel#notice { background: #e8f0ff; border-radius: 7px; padding: 12px; color: #264b7d; }
QLabel#warning { background: #fff2dc; border-radius: 7px; padding: 10px; color: #815214; }
QLineEdit, QComboBox, QPlainTextEdit, QTextEdit { background: white; color: #20314b; border: 1px solid #cdd8e6; border-radius: 5px; padding: 7px; selection-background-color: #2469cf; selection-color: white; }
QAbstractItemView, QComboBox QAbstractItemView { background: white; color: #20314b; alternate-background-color: #edf2f9; selection-background-color: #195fc6; selection-color: white; }
QComboBox QAbstractItemView::item:selected { background: #195fc6; color: white; }
QMenu, QToolTip { background: white; color: #20314b; border: 1px solid #b8cae2; }
QMenu::item:selected { background: #195fc6; color: white; }
QLineEdit:focus, QComboBox:focus { border: 1px solid #2469cf; }
QLineEdit:disabled, QComboBox:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { background: #eef1f5; color: #6b7a90; border-color: #dde3eb; }
QPushButton { background: white; border: 1px solid #c8d5e5; border-radius: 6px; padding: 8px 15px; font-weight: 600; }
QPushButton:hover { background: #eaf1fd; border-color: #82a9df; }
QPushButton:checked { background: #e0edff; border: 2px solid #195fc6; color: #124a98; }
QPushButton#primary { background: #195fc6; color: white; border: none; padding: 10px 20px; }
QPushButton#primary:hover { background: #104ba2; }
QPushButton:disabled { background: #e7ecf3; color: #60718b; border-color: #e1e6ed; }
QPushButton#primary:disabled { background: #e7ecf3; color: #60718b; border: 1px solid #e1e6ed; }
QGroupBox { background: white; border: 1px solid #dae2ee; border-radius: 8px; margin-top: 16px; padding: 17px; }
QGroupBox::title { subcontrol-origin: margin; left: 14px; padding: 0 5px; font-weight: 600; }
QTabWidget::pane { border: none; }
QTabBar::tab { background: #e9eff8; padding: 13px 28px; font-weight: 600; margin-right: 6px; border-top-left-radius: 6px; border-top-right-radius: 6px; }
QTabBar::tab:selected { background: #195fc6; color: white; }
QTableWidget { background: white; border: 1px solid #d7e0ec; border-radius: 6px; gridline-color: #eef2f7; }
QHeaderView::section { background: #edf2f9; border: none; padding: 9px; color: #4f6380; font-weight: 600; }
QTableWidget::item { padding: 6px; border: none; }
QTableWidget::item:selected { background: #e0edff; color: #143e79; }
QProgressBar { border: none; border-radius: 5px; background: #e1e8f2; text-align: center; }
QProgressBar::chunk { background: #4583dc; border-radius: 5px; }
QScrollArea { border: none; background: transparent; }
)css");
    return css;
}

}  // namespace

// Filled in during static initialisation, whose order between source files is not fixed, so the
// initialiser of another global object must not read it.
const QString STYLE = style_sheet();

QPalette light_palette() {
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, "#f4f7fb"},
        {QPalette::WindowText, "#20314b"},
        {QPalette::Base, "#ffffff"},
        {QPalette::AlternateBase, "#edf2f9"},
        {QPalette::Text, "#20314b"},
        {QPalette::Button, "#ffffff"},
        {QPalette::ButtonText, "#20314b"},
        {QPalette::ToolTipBase, "#ffffff"},
        {QPalette::ToolTipText, "#20314b"},
        {QPalette::Highlight, "#195fc6"},
        {QPalette::HighlightedText, "#ffffff"},
        {QPalette::Link, "#1558c0"},
        {QPalette::LinkVisited, "#674399"},
        {QPalette::PlaceholderText, "#60718b"},
        {QPalette::Light, "#ffffff"},
        {QPalette::Midlight, "#edf2f9"},
        {QPalette::Mid, "#b8cae2"},
        {QPalette::Dark, "#60718b"},
        {QPalette::Shadow, "#20314b"},
        {QPalette::BrightText, "#ffffff"},
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        {QPalette::Accent, "#195fc6"},
#endif
    };
    QPalette palette;
    // Gives all three groups the same colours first; the loop after it must run second. Disabled
    // Text, for example, is #20314b here and becomes #60718b there, while disabled Base keeps
    // #ffffff.
    for (const auto& [role, colour] : roles) {
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, role, QColor(QString::fromLatin1(colour)));
    }
    const QColor muted(QStringLiteral("#60718b"));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, muted);
    return palette;
}

void configure_appearance(QApplication& app, const QString& stylesheet) {
    // The application takes ownership of the style object. Fusion is drawn by Qt from the palette
    // rather than by the platform's native theme, so the colours set below take effect on each
    // system.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    app.styleHints()->setColorScheme(Qt::ColorScheme::Light);
#endif
    // Before Qt 6.8 there is no way to ask for the light scheme; the palette below sets every role in every
    // group, so the system's dark mode has nothing left to change.
    QApplication::setPalette(light_palette());
    app.setStyleSheet(stylesheet);
}

}  // namespace pellory
