#pragma once

// One bank statement page with its transaction rows and masks, in a dialog of its own. In editing mode
// ("Statement details") the user corrects the parsed transactions, adds or removes rows, draws row boxes, the
// holder-name box and masks for every packet. In approval mode ("Review bank statement redactions") the
// transactions are read-only, masks apply to one packet, and accepting stores the approval of the page as it
// will be printed. The dialog works on private copies; the window takes them in only when it is accepted.

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "evidence/bank_groups.h"
#include "ui/jobs.h"
#include "ui/statement_canvas.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;

namespace pellory {

// A match of another packet that uses the same page: its form (packet) number and purchase number.
struct ContextMatch {
    int form = 0;
    int number = 0;
    const Receipt* purchase = nullptr;
    const Receipt* transaction = nullptr;
};

class StatementDialog : public QDialog {
    Q_OBJECT

  public:
    // `matches` absent selects editing mode; `receipts` is the window's record list (read for the pairing
    // state only); `settings` give the rate service's address. Throws UserError or FileError when the page
    // image cannot be read.
    StatementDialog(const Receipt& statement, const std::vector<Receipt>& receipts, const QString& cache_path,
                    QWidget* parent = nullptr,
                    const std::optional<std::vector<BankMatch>>& matches = std::nullopt,
                    const QString& packet_label = {}, const std::vector<ContextMatch>& context_matches = {},
                    const Json& settings = Json::object());
    ~StatementDialog() override;

    // The edited copies; the caller reads them after the dialog was accepted.
    Receipt statement;
    std::vector<Receipt> transactions;

    // The matches with the dialog's copies of their transactions (valid until the transactions change).
    std::vector<BankMatch> matches() const;
    // The packet key of the matches (approval mode).
    QString packet() const;
    // The masks drawing adds to: the page's statement-wide masks, or this packet's own.
    Boxes editable_masks() const;
    // The masks the output view shows.
    Boxes effective_masks() const;

    void populate(int selected_row);
    void select_transaction(int row);
    void save_current(bool relabel = true);
    void update_rate_note();
    void marked(const Box& box);
    // Adds masks over the page's rows that are not evidence here and over the balance and personal lines
    // located on it, as one step that "Undo last added redaction" takes back.
    void propose();
    // Puts editable mask `index` at `box` (dragged there on the canvas).
    void move_mask(int index, const Box& box);
    // Removes the last drawn of the editable masks under the point (page fractions), if any.
    void remove_mask_at(double x, double y);
    void undo_redaction();
    void set_mode(CanvasMode mode);
    void toggle_output(bool on);
    // `choice` is the caption chosen in the zoom box.
    void set_zoom(const QString& choice);
    void fit_canvas();
    void add_row();
    void remove_row();
    void get_rates();
    void rates_ready(const std::vector<Receipt>& rated, const QString& message);
    // Draws the canvas again from the current state.
    void render();
    bool rate_running() const;
    // True once the page image is decoded (by a job of the dialog's runner) and the controls work.
    bool page_ready() const { return page_ready_; }

    void accept() override;
    void done(int result) override;

    const std::vector<Receipt>& receipts;
    QString cache_path;
    Json settings;
    bool approving = false;
    Receipt* current = nullptr;
    bool loading = false;
    // Runs the page's preparation and the rate lookup; destroying the dialog stops them and waits for them.
    JobRunner jobs;
    // How the page is fitted: to the viewport, to its width, or at `zoom_scale`.
    enum class Zoom { FitPage, FitWidth, Fixed };
    Zoom zoom_mode = Zoom::FitPage;
    double zoom_scale = 1;

    StatementCanvas* canvas = nullptr;
    QScrollArea* scroll = nullptr;
    QLabel* explanation = nullptr;
    std::map<CanvasMode, QPushButton*> mode_buttons;  // mode -> its toolbar button
    QButtonGroup* mode_group = nullptr;
    QCheckBox* output_box = nullptr;
    QComboBox* zoom = nullptr;
    QLineEdit* holder_edit = nullptr;
    QListWidget* list = nullptr;
    QLineEdit* merchant_edit = nullptr;
    QLineEdit* date_edit = nullptr;
    QLineEdit* amount_edit = nullptr;
    QComboBox* currency = nullptr;
    QLineEdit* rate_edit = nullptr;
    QLineEdit* rate_date_edit = nullptr;
    QCheckBox* outgoing = nullptr;
    QLabel* rate_note = nullptr;
    QPushButton* rates_button = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;
    QPushButton* propose_button = nullptr;
    QPushButton* undo_button = nullptr;
    QLabel* note = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // A match kept by ids; the purchase is the dialog's own copy.
    struct MatchRef {
        int number = 0;
        QString purchase_id;
        QString transaction_id;
    };
    struct ContextRef {
        int form = 0;
        int number = 0;
        QString transaction_id;
    };
    // The steps of building the dialog: the matches it shows (given for a packet, or found in the receipts
    // for the details), the text above the page, the toolbar, the canvas in its scroll area, the side column
    // with the transaction form, the bottom row, the row selected first and the page decoded on a thread.
    void keep_matches(const std::vector<BankMatch>& given, const std::vector<ContextMatch>& context);
    void find_matches();
    QString explanation_text(const QString& packet_label) const;
    QLayout* build_toolbar();
    QWidget* build_canvas();
    QWidget* build_side_column();
    QLayout* build_transaction_form();
    QLayout* build_bottom_row();
    int first_row() const;
    void start_loading_page();
    Receipt* find_transaction(const QString& id);
    const Receipt* transaction_for(const QString& id) const;
    bool is_matched(const Receipt& transaction) const;
    QString item_text(const Receipt& transaction) const;
    int current_row() const;
    void fill_fields();
    void set_busy(bool busy);
    // Enables what needs the page once it is decoded; until then the note says it is being prepared.
    void page_loaded(const QImage& page, const QString& error);
    void enable_controls();
    void set_editable_masks(const Boxes& masks);
    void scroll_to_selected();
    // What the user drew (masks, holder boxes, row boxes, the rows themselves) in one comparable text.
    std::string drawn_work() const;

    std::vector<MatchRef> match_refs_;
    std::vector<ContextRef> context_refs_;
    std::map<QString, Receipt> others_;  // the matched purchases, and transactions not on this page, by id
    bool shown_ = false;
    std::string drawn_at_open_;  // drawn_work() as the dialog opened
    bool page_ready_ = false;
    bool rates_running_ = false;
    // Found while the page is decoded: the SHA-256 of its file, and balance lines located from its text.
    QByteArray image_sha256_;
    Boxes balance_boxes_;
    // How many masks each drawing or proposal added, most recent last, for undoing them as they were added.
    std::vector<size_t> added_;
};

}  // namespace pellory
