#pragma once

// What the steps of the self-check share: the window under test, its folder, the documents drawn for it, the
// recorded message boxes, and small helpers to drive the real widgets. Each area of the window adds its steps
// as functions taking the context and the step's checks.

#include <QAbstractButton>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTest>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/models.h"
#include "selfcheck/self_check_documents.h"
#include "ui/prompts.h"

class QProgressBar;
class QPushButton;
class QTabWidget;

namespace pellory {

class MainWindow;
class ReviewPage;
class StatementCanvas;
class StatementDialog;

// Message boxes are recorded and answered: questions are confirmed, file dialogs cancelled.
class RecordingPrompts : public Prompts {
  public:
    struct Box {
        QString title, text;
    };
    std::vector<Box> boxes;

    void warning(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({title, text});
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({title, text});
    }
    bool confirm(QWidget*, const QString& title, const QString& text, const QString&) override {
        boxes.push_back({title, text});
        return true;
    }
    QString existing_folder(QWidget*, const QString&, const QString&) override { return {}; }
    FileChoice open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

// The checks of one step: every failed expectation is kept for the report, notes are reported as well.
struct Check {
    QStringList failures;
    QStringList notes;
    bool expect(bool condition, const QString& what) {
        if (!condition) failures << what;
        return condition;
    }
};

struct SelfCheckContext {
    MainWindow& window;
    std::filesystem::path folder;  // the self-check's own folder (report, screens, settings)
    SelfCheckDocuments docs;
    RecordingPrompts& prompts;
    // Starts the step's stall measurement afresh: steps call it after preparing their own files, so that only
    // the window's own work is measured.
    std::function<void()> restart_stall_meter;

    // Runs the event loop until `done` is true or `timeout_ms` passed; false on a time-out.
    static bool wait_for(const std::function<bool()>& done, int timeout_ms) {
        return QTest::qWaitFor(done, timeout_ms);
    }
    // A left click on the button, as the user makes it.
    static void click(QAbstractButton* target) { QTest::mouseClick(target, Qt::LeftButton); }
    // The text of a record's field in its saved form (kinds and states as their stored words).
    static QString field(const Receipt& record, const char* key);
    // The saved session file of the window's receipt folder, parsed (null when it cannot be read).
    Json saved_session() const;
};

// Saves a picture of `widget` as screens/`name` in the self-check's folder. The picture is taken at once; its
// PNG is written on another thread, so that the check's own encoding is not counted as the window's stall.
void save_screenshot(const SelfCheckContext& ctx, QWidget& widget, const QString& name);
// Waits until every picture handed off so far is written.
void finish_screenshots();

// The parts of a window as the user finds them there (not in the windows it opened): its tabs, the progress
// bar of its status row, and a button by its text. A part that is missing ends the run: the script is wrong.
QTabWidget& tabs_of(QWidget& window);
QProgressBar& progress_bar_of(QWidget& window);
QPushButton& button_labelled(QWidget& window, const QString& text);

// Review page helpers shared by the steps: a click on a record's row in "All items" (scrolled into view; true
// when it became the selection), and typing a value into a detail field as the user does, leaving it with
// Return.
bool click_row(ReviewPage& page, const QString& id);
// The saved form of one record in the window's session file, or null.
Json saved_record(SelfCheckContext& ctx, const QString& id);
void type_into(QLineEdit* field, const QString& value);

// Runs the scripts in turn on each statement dialog that opens while `open` runs, as the user works in it,
// each once its page is prepared and after it has shown for `settle_ms` more; a dialog a script
// leaves open is cancelled, so a failed expectation cannot hang the run. Returns how many dialogs opened.
using StatementScript = std::function<void(StatementDialog&)>;
int drive_statement_dialogs(const std::function<void()>& open, const std::vector<StatementScript>& scripts,
                            int settle_ms = 60);
// Drags a rectangle on a statement canvas between two points given as page fractions.
void drag_on_canvas(StatementCanvas& canvas, double x0, double y0, double x1, double y1);

// The steps, in the order the self-check runs them (each area of the window adds its own here and in the list
// of run_self_check).
void check_setup(SelfCheckContext& ctx, Check& check);
void check_estimate(SelfCheckContext& ctx, Check& check);
void check_read(SelfCheckContext& ctx, Check& check);
void check_cancel(SelfCheckContext& ctx, Check& check);
void check_review(SelfCheckContext& ctx, Check& check);
void check_card_picker(SelfCheckContext& ctx, Check& check);
void check_image_tools(SelfCheckContext& ctx, Check& check);
void check_crop_outlines(SelfCheckContext& ctx, Check& check);
void check_statement_review(SelfCheckContext& ctx, Check& check);
void check_bank_approval(SelfCheckContext& ctx, Check& check);
void check_propose_masks(SelfCheckContext& ctx, Check& check);
void check_evidence_wheel(SelfCheckContext& ctx, Check& check);
void check_duplicate_edit(SelfCheckContext& ctx, Check& check);
void check_help_licences(SelfCheckContext& ctx, Check& check);
void check_camera(SelfCheckContext& ctx, Check& check);
void check_export(SelfCheckContext& ctx, Check& check);
void check_revision(SelfCheckContext& ctx, Check& check);
void check_reopen_review(SelfCheckContext& ctx, Check& check);
void check_start_over(SelfCheckContext& ctx, Check& check);

// Approves every statement page of `window`'s packets through "Review bank statement PDFs", drawing one
// packet mask on each; saves the first dialog as `screen` in the screens folder when given. Returns the pages
// approved.
int approve_bank_pages(SelfCheckContext& ctx, MainWindow& window, Check& check, const char* screen = nullptr);
// Expects the first page image of the bank PDF to be black at every mask of the statement page that has
// masks.
void check_bank_pdf_masks(SelfCheckContext& ctx, Check& check, const std::filesystem::path& pdf);

}  // namespace pellory
