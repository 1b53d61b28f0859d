// Building the statement dialog: the matches it shows, its widgets in named steps, and its page, decoded on a
// thread while the dialog is already shown. What the dialog does once built is in statement_dialog.cpp.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "core/errors.h"
#include "evidence/mask_proposal.h"
#include "io/image.h"
#include "ui/prompts.h"
#include "ui/statement_dialog.h"
#include "ui/widgets.h"

namespace pellory {

namespace {

const QString DRAW_NOTE = QStringLiteral(
    "Draw around the whole transaction, including wrapped lines. Green = holder; blue = selected row; red = "
    "hidden region.");
const QString RATE_TIP = QStringLiteral(
    "Optional aid for suggesting USD bank matches to EUR receipts. Never required to save or export.");

}  // namespace

StatementDialog::StatementDialog(const Receipt& page, const std::vector<Receipt>& all, const QString& cache,
                                 QWidget* parent, const std::optional<std::vector<BankMatch>>& given,
                                 const QString& packet_label, const std::vector<ContextMatch>& context,
                                 const Json& user_settings)
    : QDialog(parent),
      statement(page),
      receipts(all),
      cache_path(cache),
      settings(user_settings),
      approving(given.has_value()) {
    for (const Receipt& r : receipts)
        if (r.kind == Kind::Bank && r.statement_id == statement.id) transactions.push_back(r);
    // Only the file's header is checked here; the page is decoded on a thread once the dialog is built.
    { ImageFrames frames(statement.image); }
    if (approving)
        keep_matches(*given, context);
    else
        find_matches();

    setWindowTitle(approving ? QStringLiteral("Review bank statement redactions")
                             : QStringLiteral("Statement details"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    explanation = label(explanation_text(packet_label));
    explanation->setTextFormat(Qt::PlainText);
    layout->addWidget(explanation);
    layout->addLayout(build_toolbar());
    auto* main = new QHBoxLayout;
    main->addWidget(build_canvas(), 1);
    main->addWidget(build_side_column());
    layout->addLayout(main, 1);
    layout->addLayout(build_bottom_row());
    // Return finishes a field; it never closes or approves.
    for (QPushButton* each : findChildren<QPushButton*>()) {
        each->setAutoDefault(false);
        each->setDefault(false);
    }
    for (QPushButton* each : {rates_button, add_button, remove_button})
        each->setEnabled(!approving);

    populate(first_row());
    render();
    resize(1250, 900);
    drawn_at_open_ = drawn_work();
    start_loading_page();
}

void StatementDialog::keep_matches(const std::vector<BankMatch>& given,
                                   const std::vector<ContextMatch>& context) {
    for (const BankMatch& m : given) {
        if (!m.purchase || !m.transaction) continue;
        others_[m.purchase->id] = *m.purchase;
        if (!transaction_for(m.transaction->id)) others_[m.transaction->id] = *m.transaction;
        match_refs_.push_back({m.number, m.purchase->id, m.transaction->id});
    }
    for (const ContextMatch& c : context) {
        if (!c.transaction) continue;
        if (!transaction_for(c.transaction->id)) others_[c.transaction->id] = *c.transaction;
        context_refs_.push_back({c.form, c.number, c.transaction->id});
    }
}

void StatementDialog::find_matches() {
    int number = 0;
    for (const Receipt& r : receipts) {
        if (r.kind != Kind::Purchase || r.ignored || r.exported || r.pairing != Pairing::Paired) continue;
        ++number;
        for (const Receipt& t : transactions) {
            if (r.pair_id != t.id) continue;
            others_[r.id] = r;
            match_refs_.push_back({number, r.id, t.id});
        }
    }
}

QString StatementDialog::explanation_text(const QString& packet_label) const {
    QString text;
    if (!packet_label.isEmpty()) text += packet_label + QLatin1Char('\n');
    text += (statement.source.isEmpty() ? statement.company : statement.source) + QStringLiteral(" · page ") +
            QString::number(statement.page);
    text += QStringLiteral(
        "\nNothing is redacted automatically. Blue numbers identify matched purchases. Draw over any areas "
        "you want to hide.");
    if (!context_refs_.empty())
        text += QStringLiteral(
            " Light blue labels show form.purchase on other forms (2.3 = form 2, purchase 3); keep those "
            "rows visible when needed.");
    text += approving
                ? QStringLiteral(" Redactions added here apply only to this packet.")
                : QStringLiteral(
                      " Redactions added in Statement details apply to every packet; Create files shows "
                      "the final purchase numbers.");
    if (!statement.holder_source_id.isEmpty() && statement.holder_boxes.empty())
        text += QStringLiteral(" The holder name is included on a separate statement page.");
    return text;
}

QLayout* StatementDialog::build_toolbar() {
    auto* toolbar = new QHBoxLayout;
    mode_group = new QButtonGroup(this);
    mode_group->setExclusive(true);
    const std::pair<CanvasMode, QString> modes[] = {{CanvasMode::Inspect, "Inspect"},
                                                    {CanvasMode::Holder, "Mark holder name"},
                                                    {CanvasMode::Row, "Mark selected row"},
                                                    {CanvasMode::Redact, "Add redaction"}};
    for (const auto& [mode, caption] : modes) {
        QPushButton* choice = button(caption, [this, mode = mode] { set_mode(mode); });
        choice->setCheckable(true);
        mode_group->addButton(choice);
        mode_buttons[mode] = choice;
        toolbar->addWidget(choice);
    }
    mode_buttons[CanvasMode::Inspect]->setChecked(true);
    output_box = new QCheckBox(QStringLiteral("Show manual redactions"));
    output_box->setChecked(approving);
    connect(output_box, &QCheckBox::toggled, this, [this](bool on) { toggle_output(on); });
    toolbar->addSpacing(12);
    toolbar->addWidget(output_box);
    toolbar->addStretch(1);
    zoom = new QComboBox;
    zoom->addItems({"Fit page", "Fit width", "100%", "150%", "200%"});
    zoom->setAccessibleName(QStringLiteral("Zoom"));
    connect(zoom, &QComboBox::currentTextChanged, this, [this](const QString& choice) { set_zoom(choice); });
    toolbar->addWidget(zoom);
    return toolbar;
}

QWidget* StatementDialog::build_canvas() {
    canvas = new StatementCanvas(QImage(), approving, !context_refs_.empty());
    canvas->preview = approving;
    connect(canvas, &StatementCanvas::marked, this, [this](const Box& box) { marked(box); });
    connect(canvas, &StatementCanvas::mask_moved, this,
            [this](int index, const Box& box) { move_mask(index, box); });
    connect(canvas, &StatementCanvas::remove_at, this, [this](double x, double y) { remove_mask_at(x, y); });
    scroll = new QScrollArea;
    scroll->setWidget(canvas);
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll->setBackgroundRole(QPalette::Dark);
    return scroll;
}

QWidget* StatementDialog::build_side_column() {
    auto* column = new QWidget;
    column->setFixedWidth(360);
    auto* side = new QVBoxLayout(column);
    side->setContentsMargins(0, 0, 0, 0);
    auto* holder_form = new QFormLayout;
    holder_edit = new QLineEdit(statement.account_holder);
    holder_edit->setPlaceholderText(QStringLiteral("Full name printed on this statement"));
    holder_form->addRow(QStringLiteral("Account holder"), holder_edit);
    side->addLayout(holder_form);
    side->addWidget(label(QStringLiteral("Transactions on this page")));
    list = new QListWidget;
    list->setAccessibleName(QStringLiteral("Transactions on this page"));
    // Long merchant names wrap instead of pushing the amount out of sight.
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!loading) select_transaction(row);
    });
    side->addWidget(list, 1);
    side->addLayout(build_transaction_form());

    rate_note = label(QString(), QStringLiteral("muted"));
    rate_note->setTextFormat(Qt::PlainText);
    side->addWidget(rate_note);
    rates_button = button(QStringLiteral("Get historical USD/EUR rates"), [this] { get_rates(); });
    side->addWidget(rates_button);
    auto* rows = new QHBoxLayout;
    add_button = button(QStringLiteral("Add row"), [this] { add_row(); });
    remove_button = button(QStringLiteral("Remove row"), [this] { remove_row(); });
    rows->addWidget(add_button);
    rows->addWidget(remove_button);
    side->addLayout(rows);
    propose_button = button(QStringLiteral("Propose masks"), [this] { propose(); });
    propose_button->setToolTip(QStringLiteral(
        "Adds masks over the transactions that are not evidence here and over balance lines. Drag a mask "
        "to move it, right-click one to remove it. Nothing is hidden until you check the masks and "
        "approve the page."));
    undo_button = button(QStringLiteral("Undo last added redaction"), [this] { undo_redaction(); });
    // One above the other: side by side the column is too narrow for their captions.
    side->addWidget(propose_button);
    side->addWidget(undo_button);
    note = label(DRAW_NOTE, QStringLiteral("notice"));
    note->setTextFormat(Qt::PlainText);
    side->addWidget(note);
    return column;
}

QLayout* StatementDialog::build_transaction_form() {
    auto* form = new QFormLayout;
    merchant_edit = new QLineEdit;
    date_edit = new QLineEdit;
    amount_edit = new QLineEdit;
    currency = new QComboBox;
    currency->addItems({"EUR", "USD"});
    rate_edit = new QLineEdit;
    rate_date_edit = new QLineEdit;
    for (QLineEdit* optional : {rate_edit, rate_date_edit}) {
        optional->setPlaceholderText(QStringLiteral("Optional"));
        optional->setToolTip(RATE_TIP);
    }
    outgoing = new QCheckBox(QStringLiteral("Outgoing payment"));
    form->addRow(QStringLiteral("Merchant / payee"), merchant_edit);
    form->addRow(QStringLiteral("Date (YYYY-MM-DD)"), date_edit);
    form->addRow(QStringLiteral("Original amount"), amount_edit);
    form->addRow(QStringLiteral("Bank currency"), currency);
    form->addRow(QStringLiteral("USD per 1 EUR"), rate_edit);
    form->addRow(QStringLiteral("Rate date"), rate_date_edit);
    form->addRow(QString(), outgoing);
    for (QLineEdit* field : {merchant_edit, date_edit, amount_edit, rate_edit, rate_date_edit})
        connect(field, &QLineEdit::editingFinished, this, [this] { save_current(); });
    connect(currency, &QComboBox::currentIndexChanged, this, [this] { save_current(); });
    connect(outgoing, &QCheckBox::toggled, this, [this] { save_current(); });
    return form;
}

QLayout* StatementDialog::build_bottom_row() {
    auto* bottom = new QHBoxLayout;
    cancel_button = button(QStringLiteral("Cancel"), [this] { reject(); });
    bottom->addWidget(cancel_button);
    bottom->addStretch(1);
    save_button = button(
        approving ? QStringLiteral("Approve this page") : QStringLiteral("Save statement details"),
        [this] { accept(); }, true);
    bottom->addWidget(save_button);
    return bottom;
}

int StatementDialog::first_row() const {
    // The first matched transaction, else the first one.
    if (match_refs_.empty()) return 0;
    for (size_t i = 0; i < transactions.size(); ++i)
        if (transactions[i].id == match_refs_.front().transaction_id) return static_cast<int>(i);
    return 0;
}

void StatementDialog::start_loading_page() {
    // Decoding a large page, hashing its file and locating its balance lines take longer than a window may
    // stall: a job does them on copies, and the controls that need the page wait for it.
    enable_controls();
    note->setText(QStringLiteral("Preparing the page…"));
    struct Loaded {
        QImage page;
        QByteArray digest;
        Boxes balances;
    };
    jobs.run<Loaded>(
        this,
        [page = statement, rows = transactions](const JobControl&) {
            ImageFrames frames(page.image);
            QImage image;
            if (!frames.next(image) || image.isNull())
                throw UserError(
                    QStringLiteral("The statement page image could not be read. Read the page again."));
            return Loaded{to_rgb(image), image_digest(page), page_balance_boxes(page, rows)};
        },
        [this](JobOutcome<Loaded> outcome) {
            if (!outcome.value) {
                page_loaded(QImage(), outcome.failure);
                return;
            }
            image_sha256_ = outcome.value->digest;
            balance_boxes_ = outcome.value->balances;
            page_loaded(outcome.value->page, {});
        });
}

void StatementDialog::page_loaded(const QImage& page, const QString& error) {
    if (page.isNull()) {
        prompts().information(
            this, windowTitle(),
            error.isEmpty() ? QStringLiteral("The statement page image could not be read.") : error);
        QDialog::done(QDialog::Rejected);
        return;
    }
    canvas->set_page(page);
    page_ready_ = true;
    enable_controls();
    note->setText(DRAW_NOTE);
    fit_canvas();
    render();
    QTimer::singleShot(0, this, [this] { scroll_to_selected(); });
}

void StatementDialog::enable_controls() {
    for (const auto& [mode, choice] : mode_buttons)
        choice->setEnabled(page_ready_);
    for (QWidget* each : std::initializer_list<QWidget*>{output_box, zoom, propose_button, undo_button})
        each->setEnabled(page_ready_);
    save_button->setEnabled(page_ready_ && !rate_running());
}

}  // namespace pellory
