#pragma once

// The second tab: every purchase checked beside its image and its payment evidence, given its evidence and
// confirmed; card slips, supporting pages and statement pages classified, attached or ignored. Every change
// is saved at once. The rules it follows live in review_logic and evidence/review_actions; this class fills
// and reads the widgets, calls a rule and commits. It refreshes itself whenever the session changes.

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "core/models.h"
#include "evidence/evidence_search.h"
#include "evidence/pair_returns.h"
#include "ui/image_tools.h"
#include "ui/review_logic.h"

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTableWidget;
class QVBoxLayout;

namespace pellory {

class BankRowImages;
class CardPicker;
class ImagePanel;
class PreviewController;
class Session;
class WindowServices;

class ReviewPage : public QWidget {
    Q_OBJECT

  public:
    ReviewPage(Session& session, WindowServices& services);
    ~ReviewPage() override;

    // Rebuilds the table under the current filter and shows the selected record again (or the first).
    void refresh();
    // Shows the record of the table's current row in the detail area.
    void select_item();
    // Writes the edited fields into the selected record; true when anything changed.
    bool save_current(bool refresh = true);
    void kind_changed(Kind kind);
    void proof_changed(Pairing state);
    void pair_changed();
    void apply_pair_choice(Pairing state, const QString& card_id = {});
    void select_browsed_card(const QString& card_id);
    void unpair_evidence();
    // Index in the evidence list of the entry with this state and evidence id, else 0.
    int pair_index(const QString& state, const QString& rid = {}) const;
    void open_original(const QString& link = QStringLiteral("original"));
    QStringList onward_review_ids() const;
    bool advance_review(const QStringList& onward);
    void confirm();
    void ignore();
    void clear_duplicate();
    // The records changed under the page (reopened, cleared, another folder, a new read): shows "All items"
    // afresh, so that nothing seems gone behind an old filter.
    void records_replaced();
    // Saves pending edits and closes the picker: the user leaves the page.
    void leave();

    // The bank rows the picker offers, and the row image of one transaction (empty when it cannot be made).
    std::vector<EvidenceEntry> bank_picker_rows();
    QString bank_row_image(const QString& transaction_id);
    // Moves both previews into a full-screen workspace while the picker is open, and back exactly as before.
    void expand_card_picker(bool expanded);
    // Runs one image tool of a side.
    void image_tool(ImageSide side, ImageAction action);

    // The selected record, or null.
    Receipt* current();
    // The ids of the table rows in display order.
    QStringList table_ids() const;

    Session& session;
    WindowServices& services;
    QString selected;  // id of the record in the detail area
    bool updating = false;
    QString preview_receipt_id;

    QLabel* summary = nullptr;
    QComboBox* filter = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* photo_button = nullptr;
    QSplitter* splitter = nullptr;
    QTableWidget* table = nullptr;
    QWidget* details = nullptr;
    QScrollArea* detail_scroll = nullptr;
    QLabel* source_line = nullptr;
    ImagePanel* receipt_panel = nullptr;
    CardPicker* picker = nullptr;
    QVBoxLayout* receipt_column = nullptr;
    QVBoxLayout* proof_column = nullptr;
    QPushButton* statement_button = nullptr;
    QMap<QString, QLineEdit*> fields;
    QMap<QString, QPushButton*> kind_buttons;                  // by the kind's stored word
    QMap<QString, QPushButton*> proof_buttons;                 // by the pairing's stored word
    QMap<QString, QMap<QString, QPushButton*>> image_buttons;  // side -> action -> button, by their words
    QComboBox* evidence_list = nullptr;
    QLabel* notice_label = nullptr;
    QLabel* found_label = nullptr;
    QLabel* notes_label = nullptr;
    QPushButton* ignore_button = nullptr;
    QPushButton* duplicate_button = nullptr;
    QPushButton* confirm_button = nullptr;
    PreviewController* previews = nullptr;
    ImageTools* tools = nullptr;  // the image tools under both previews

    QWidget* picker_workspace = nullptr;
    std::optional<PickerRestore> restore;
    BankRowImages* row_images = nullptr;

  signals:
    // "Add files", "Take photo" and "Statement details and redactions": the window runs them.
    void add_files_asked();
    void photo_asked();
    void statement_asked();

  private:
    // Commits the page's own change; the page refreshes itself where the change wants it.
    void commit();
    QWidget* build_details();
    QWidget* image_column(ImageSide side, const QString& title, ImagePanel* panel, QVBoxLayout*& column);
    void clear_details();
    void set_checked(QButtonGroup* group, QPushButton* button);
    // Shows row images that finished rendering where they are waited for.
    void row_images_ready(const QStringList& transaction_ids);

    bool committing_ = false;
    QButtonGroup* kind_group_ = nullptr;
    QButtonGroup* proof_group_ = nullptr;
    QHash<QString, QString> search_memo_;  // raw searchable text -> its normalised form
    std::vector<TakenEvidence> taken_;     // evidence the user's choices took from other purchases
};

}  // namespace pellory
