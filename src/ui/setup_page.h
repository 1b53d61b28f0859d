#pragma once

// The first tab: the claimant's details, the receipt folder, how to read, the cost estimate and the read
// buttons. The page only holds its widgets; the window decides what they do. The texts the page shows for an
// estimate and after a read are worked out by the plain functions below.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/reading_mode.h"
#include "reading/statement_reading.h"
#include "ui/run_progress.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pellory {

// The six profile keys, in the order of their fields.
inline const QStringList PROFILE_KEYS = {"country",  "last_name",    "applicant",
                                         "receiver", "service_card", "bank"};

// Reading modes, in the order of their items, and the text of each item; an item's data is the mode's stored
// word.
inline const ReadingMode MODES[] = {ReadingMode::Ocr, ReadingMode::OpenAi, ReadingMode::Claude};
inline const QStringList MODE_LABELS = {"Text recognition · On this computer", "AI · OpenAI", "AI · Claude"};

// The estimate label's text and tooltip for an inspection priced for `model` of `provider`.
struct EstimateView {
    QString text;
    QString tooltip;
};
EstimateView estimate_view(const FolderInspection& inspection, const QString& model, const QString& provider);

// What the window says after a read: the status line, whether to switch to the review tab, and the title of
// the warning that lists the errors (empty when there are none).
struct ReadOutcome {
    QString status;
    bool to_review = false;
    QString warning_title;
};
ReadOutcome read_outcome(int received, bool stopped, const QStringList& errors);
// The errors of a read separated by blank lines, cut to 5000 characters.
QString errors_text(const QStringList& errors);

class SetupPage : public QWidget {
    Q_OBJECT

  public:
    explicit SetupPage(QWidget* parent = nullptr);

    QMap<QString, QLineEdit*> profile_fields;  // by profile key
    QLabel* folder_label = nullptr;
    QPushButton* choose_folder_button = nullptr;
    QPushButton* open_folder_button = nullptr;
    QFormLayout* reading_form = nullptr;  // the rows of "How to read receipts"
    QComboBox* mode = nullptr;
    QLabel* key_label = nullptr;
    QLineEdit* key_field = nullptr;
    QLabel* workspace_label = nullptr;
    QLineEdit* workspace = nullptr;
    QLabel* key_hint = nullptr;
    QLabel* model_label = nullptr;
    QComboBox* model = nullptr;
    QLabel* mode_note = nullptr;
    QLabel* estimate_label = nullptr;
    QPushButton* estimate_button = nullptr;
    QPushButton* read_button = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* photo_button = nullptr;
    QPushButton* review_button = nullptr;
};

}  // namespace pellory
