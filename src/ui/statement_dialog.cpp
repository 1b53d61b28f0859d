#include "ui/statement_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

#include "core/errors.h"
#include "evidence/bank.h"
#include "evidence/exchange.h"
#include "evidence/mask_proposal.h"
#include "evidence/review_actions.h"
#include "io/image.h"
#include "ui/prompts.h"
#include "ui/rate_worker.h"
#include "ui/widgets.h"

namespace pellory {

namespace {

const QColor HOLDER_COLOUR(0x17, 0x83, 0x3f);
const QColor MASK_COLOUR(0xc7, 0x37, 0x37);
const QColor ROW_COLOUR(0x12, 0x54, 0xc4);
const QColor CONTEXT_COLOUR(0x74, 0x9b, 0xd6);

const QString DRAW_NOTE = QStringLiteral(
    "Draw around the whole transaction, including wrapped lines. Green = holder; blue = selected row; red = "
    "hidden region.");
const QString RATE_TIP = QStringLiteral(
    "Optional aid for suggesting USD bank matches to EUR receipts. Never required to save or export.");

bool valid_row(const std::vector<double>& box) {
    return valid_box(box);
}

// The valid boxes of a list; stored data may hold others, which the canvas does not draw.
Boxes valid_only(const Boxes& boxes) {
    Boxes out;
    std::copy_if(boxes.begin(), boxes.end(), std::back_inserter(out),
                 [](const Box& b) { return valid_box(b); });
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Canvas

StatementCanvas::StatementCanvas(const QImage& page, bool review, bool context, QWidget* parent)
    : QWidget(parent), gutter(context ? 126 : 46), packet_review(review) {
    if (page.isNull()) {
        // The page is still being decoded: room for the note that says so.
        setFixedSize(690 + gutter + 6, 400);
    } else {
        set_page(to_rgb(page));
    }
}

StatementCanvas::~StatementCanvas() {
    if (job_) {
        job_->wait();
        delete job_;
    }
}

void StatementCanvas::set_page(const QImage& page) {
    original = page;
    shown_.reset();
    scaled_ = QImage();
    scale = original.width() > 0 ? std::min(1.0, 690.0 / original.width()) : 1.0;
    set_scale(scale);
}

void StatementCanvas::render(const std::optional<Boxes>& burnt) {
    wanted_.burn = burnt.has_value();
    wanted_.burnt = burnt ? *burnt : Boxes{};
    make_picture();
    update();
}

void StatementCanvas::set_scale(double value) {
    scale = value;
    if (original.isNull()) return;
    const QSize size(static_cast<int>(std::lround(original.width() * scale)),
                     static_cast<int>(std::lround(original.height() * scale)));
    setFixedSize(size.width() + gutter + 6, size.height() + 12);
    wanted_.size = size;
    make_picture();
    update();
}

bool StatementCanvas::picture_current() const {
    return !original.isNull() && shown_ == wanted_;
}

void StatementCanvas::make_picture() {
    if (job_ || original.isNull() || wanted_.size.isEmpty() || shown_ == wanted_) return;
    // The job works on its own copies; the page is shared read-only with it.
    auto result = std::make_shared<QImage>();
    const Picture order = wanted_;
    const QImage page = original;
    job_ = QThread::create([result, order, page] {
        try {
            const QImage source = order.burn ? masked_image(page, order.burnt) : page;
            *result = source.scaled(order.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        } catch (const std::exception&) {
            // An invalid mask cannot be burnt in: the plain page, with the outlines showing where it is.
            *result = page.scaled(order.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    });
    connect(job_, &QThread::finished, this, [this, result, order] {
        job_->wait();
        delete job_;
        job_ = nullptr;
        scaled_ = *result;
        shown_ = order;
        update();
        make_picture();  // asked for something else meanwhile
        if (picture_current()) emit picture_ready();
    });
    job_->start();
}

QRect StatementCanvas::image_rect() const {
    return QRect(gutter, 6, static_cast<int>(std::lround(original.width() * scale)),
                 static_cast<int>(std::lround(original.height() * scale)));
}

QPoint StatementCanvas::to_canvas(double x, double y) const {
    const QRect r = image_rect();
    return QPoint(r.left() + static_cast<int>(std::lround(x * r.width())),
                  r.top() + static_cast<int>(std::lround(y * r.height())));
}

Box StatementCanvas::to_box(const QRect& rect) const {
    const QRect r = image_rect();
    const double w = std::max(1, r.width()), h = std::max(1, r.height());
    // A QRect's right edge is one pixel short of left + width: the fractions use the full width.
    auto fx = [&](int x) { return std::clamp((x - r.left()) / w, 0.0, 1.0); };
    auto fy = [&](int y) { return std::clamp((y - r.top()) / h, 0.0, 1.0); };
    return {fx(rect.left()), fy(rect.top()), fx(rect.left() + rect.width()), fy(rect.top() + rect.height())};
}

QRect StatementCanvas::drawn_rect() const {
    if (!start || !current) return {};
    const QRect r = image_rect();
    const int x0 = std::min(start->x(), current->x()), x1 = std::max(start->x(), current->x());
    const int y0 = std::min(start->y(), current->y()), y1 = std::max(start->y(), current->y());
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(r.adjusted(0, 0, 1, 1));
}

void StatementCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRect area = image_rect();
    if (original.isNull() || scaled_.isNull()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Preparing the page…"));
        if (original.isNull()) return;
    } else if (scaled_.size() == area.size()) {
        painter.drawImage(area.topLeft(), scaled_);
    } else {
        painter.drawImage(area, scaled_);  // the last picture until the one at this size is made
    }
    auto outline = [&](const auto& box, const QColor& colour, int width) {
        painter.setPen(QPen(colour, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(to_canvas(box[0], box[1]), to_canvas(box[2], box[3])));
    };
    if (!preview) {
        for (const Box& box : valid_only(holder_boxes))
            outline(box, HOLDER_COLOUR, 2);
        for (const Box& box : valid_only(masks))
            outline(box, MASK_COLOUR, 2);
        if (valid_row(selected)) outline(selected, ROW_COLOUR, 3);
    }

    // Numbers beside their rows, sized to the closest pair of rows.
    std::vector<int> centres;
    for (const Label& each : labels)
        if (valid_row(each.box)) centres.push_back(to_canvas(0, (each.box[1] + each.box[3]) / 2).y());
    std::sort(centres.begin(), centres.end());
    centres.erase(std::unique(centres.begin(), centres.end()), centres.end());
    double spacing = 24;
    if (centres.size() >= 2) {
        spacing = centres[1] - centres[0];
        for (size_t i = 2; i < centres.size(); ++i)
            spacing = std::min<double>(spacing, centres[i] - centres[i - 1]);
    }
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::min(18, std::max(8, static_cast<int>(spacing * 0.75))));
    painter.setFont(font);
    for (const Label& each : labels) {
        if (!valid_row(each.box)) continue;
        const int centre = to_canvas(0, (each.box[1] + each.box[3]) / 2).y();
        painter.setPen(each.context ? CONTEXT_COLOUR : ROW_COLOUR);
        const QRect place =
            each.context ? QRect(0, centre - 11, gutter - 52, 22) : QRect(gutter - 46, centre - 11, 39, 22);
        painter.drawText(place, Qt::AlignRight | Qt::AlignVCenter, each.text);
    }

    const QRect drawing = drawn_rect();
    if (!drawing.isEmpty()) {
        painter.setPen(QPen(ROW_COLOUR, 2));
        painter.setBrush(QColor(20, 100, 220, 35));
        painter.drawRect(drawing);
    }
}

void StatementCanvas::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::RightButton && !start && image_rect().contains(at)) {
        const QRect r = image_rect();
        emit remove_at((at.x() - r.left()) / double(std::max(1, r.width())),
                       (at.y() - r.top()) / double(std::max(1, r.height())));
        return;
    }
    if (event->button() != Qt::LeftButton || mode == QStringLiteral("inspect") ||
        !image_rect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    start = event->position().toPoint();
    current = start;
    update();
}

void StatementCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!start) return;
    const QRect r = image_rect();
    const QPoint at = event->position().toPoint();
    current = QPoint(std::clamp(at.x(), r.left(), r.left() + r.width()),
                     std::clamp(at.y(), r.top(), r.top() + r.height()));
    update();
}

void StatementCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (!start) return;
    mouseMoveEvent(event);
    const QRect r = image_rect();
    const int x0 = std::min(start->x(), current->x()), x1 = std::max(start->x(), current->x());
    const int y0 = std::min(start->y(), current->y()), y1 = std::max(start->y(), current->y());
    start.reset();
    current.reset();
    update();
    // A click or a slip of the hand is not a region.
    if (x1 - x0 > 3 && y1 - y0 > 3 && r.width() > 0 && r.height() > 0) {
        const Box box = to_box(QRect(x0, y0, x1 - x0, y1 - y0));
        if (valid_box(box)) emit marked(box);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Dialog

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

    if (approving) {
        for (const BankMatch& m : *given) {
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
    } else {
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

    setWindowTitle(approving ? QStringLiteral("Review bank statement redactions")
                             : QStringLiteral("Statement details"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    QString text;
    if (!packet_label.isEmpty()) text += packet_label + QLatin1Char('\n');
    text += (statement.source.isEmpty() ? statement.company : statement.source) + QStringLiteral(" · page ") +
            QString::number(statement.page);
    text += QStringLiteral(
        "\nNothing is redacted automatically. Blue numbers identify matched purchases. Draw over any areas "
        "you "
        "want to hide.");
    if (!context_refs_.empty())
        text += QStringLiteral(
            " Light blue labels show form.purchase on other forms (2.3 = form 2, purchase 3); keep those "
            "rows "
            "visible when needed.");
    text += approving
                ? QStringLiteral(" Redactions added here apply only to this packet.")
                : QStringLiteral(
                      " Redactions added in Statement details apply to every packet; Create files shows "
                      "the final purchase numbers.");
    if (!statement.holder_source_id.isEmpty() && statement.holder_boxes.empty())
        text += QStringLiteral(" The holder name is included on a separate statement page.");
    explanation = label(text);
    explanation->setTextFormat(Qt::PlainText);
    layout->addWidget(explanation);

    // Toolbar.
    auto* toolbar = new QHBoxLayout;
    mode_group = new QButtonGroup(this);
    mode_group->setExclusive(true);
    const std::pair<QString, QString> modes[] = {{"inspect", "Inspect"},
                                                 {"holder", "Mark holder name"},
                                                 {"row", "Mark selected row"},
                                                 {"redact", "Add redaction"}};
    for (const auto& [mode, caption] : modes) {
        QPushButton* choice = button(caption, [this, mode = mode] { set_mode(mode); });
        choice->setCheckable(true);
        mode_group->addButton(choice);
        mode_buttons[mode] = choice;
        toolbar->addWidget(choice);
    }
    mode_buttons["inspect"]->setChecked(true);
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
    layout->addLayout(toolbar);

    // Canvas and side column.
    auto* main = new QHBoxLayout;
    canvas = new StatementCanvas(QImage(), approving, !context_refs_.empty());
    canvas->preview = approving;
    connect(canvas, &StatementCanvas::marked, this, [this](const Box& box) { marked(box); });
    connect(canvas, &StatementCanvas::remove_at, this, [this](double x, double y) { remove_mask_at(x, y); });
    scroll = new QScrollArea;
    scroll->setWidget(canvas);
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll->setBackgroundRole(QPalette::Dark);
    main->addWidget(scroll, 1);

    auto* side_widget = new QWidget;
    side_widget->setFixedWidth(360);
    auto* side = new QVBoxLayout(side_widget);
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
    side->addLayout(form);
    for (QLineEdit* field : {merchant_edit, date_edit, amount_edit, rate_edit, rate_date_edit})
        connect(field, &QLineEdit::editingFinished, this, [this] { save_current(); });
    connect(currency, &QComboBox::currentIndexChanged, this, [this] { save_current(); });
    connect(outgoing, &QCheckBox::toggled, this, [this] { save_current(); });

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
        "Adds masks over the transactions that are not evidence here and over balance lines. Right-click a "
        "mask to remove it. Nothing is hidden until you check the masks and approve the page."));
    undo_button = button(QStringLiteral("Undo last added redaction"), [this] { undo_redaction(); });
    // One above the other: side by side the column is too narrow for their captions.
    side->addWidget(propose_button);
    side->addWidget(undo_button);
    note = label(DRAW_NOTE, QStringLiteral("notice"));
    note->setTextFormat(Qt::PlainText);
    side->addWidget(note);
    main->addWidget(side_widget);
    layout->addLayout(main, 1);

    auto* bottom = new QHBoxLayout;
    cancel_button = button(QStringLiteral("Cancel"), [this] { reject(); });
    bottom->addWidget(cancel_button);
    bottom->addStretch(1);
    save_button = button(
        approving ? QStringLiteral("Approve this page") : QStringLiteral("Save statement details"),
        [this] { accept(); }, true);
    bottom->addWidget(save_button);
    layout->addLayout(bottom);

    // Return finishes a field; it never closes or approves.
    for (QPushButton* each : findChildren<QPushButton*>()) {
        each->setAutoDefault(false);
        each->setDefault(false);
    }
    for (QPushButton* each : {rates_button, add_button, remove_button})
        each->setEnabled(!approving);

    // The first matched transaction, else the first one.
    int first = 0;
    if (!match_refs_.empty()) {
        for (size_t i = 0; i < transactions.size(); ++i) {
            if (transactions[i].id == match_refs_.front().transaction_id) {
                first = static_cast<int>(i);
                break;
            }
        }
    }
    populate(first);
    render();
    resize(1250, 900);
    drawn_at_open_ = drawn_work();

    // Decoding a large page, hashing its file and locating its balance lines take longer than a window may
    // stall: a thread does them on copies, and the controls that need the page wait for it.
    enable_controls();
    note->setText(QStringLiteral("Preparing the page…"));
    struct Loaded {
        QImage page;
        QByteArray digest;
        Boxes balances;
        QString error;
    };
    auto loaded = std::make_shared<Loaded>();
    loader_ = QThread::create([loaded, page = statement, rows = transactions] {
        try {
            ImageFrames frames(page.image);
            QImage image;
            if (!frames.next(image) || image.isNull())
                throw UserError(
                    QStringLiteral("The statement page image could not be read. Read the page again."));
            loaded->page = to_rgb(image);
            loaded->digest = image_digest(page);
            loaded->balances = page_balance_boxes(page, rows);
        } catch (const std::exception& error) {
            loaded->page = QImage();
            loaded->error = QString::fromUtf8(error.what());
        }
    });
    connect(loader_, &QThread::finished, this, [this, loaded] {
        loader_->wait();
        delete loader_;
        loader_ = nullptr;
        image_sha256_ = loaded->digest;
        balance_boxes_ = loaded->balances;
        page_loaded(loaded->page, loaded->error);
    });
    loader_->start();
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

std::string StatementDialog::drawn_work() const {
    Json drawn = Json::array();
    const Json page = statement.to_dict();
    for (const char* key : {"holder_boxes", "sensitive_boxes", "manual_redactions", "packet_redactions"})
        drawn.push_back(page[key]);
    for (const Receipt& t : transactions)
        drawn.push_back(Json::array({t.id.toStdString(), t.to_dict()["row_box"]}));
    return drawn.dump();
}

StatementDialog::~StatementDialog() {
    if (loader_) {
        loader_->wait();
        delete loader_;
    }
    if (rate_worker) {
        rate_worker->requestInterruption();
        rate_worker->wait();
    }
}

Receipt* StatementDialog::find_transaction(const QString& id) {
    for (Receipt& t : transactions)
        if (t.id == id) return &t;
    return nullptr;
}

const Receipt* StatementDialog::transaction_for(const QString& id) const {
    for (const Receipt& t : transactions)
        if (t.id == id) return &t;
    const auto other = others_.find(id);
    return other == others_.end() ? nullptr : &other->second;
}

std::vector<BankMatch> StatementDialog::matches() const {
    std::vector<BankMatch> out;
    for (const MatchRef& ref : match_refs_) {
        const auto purchase = others_.find(ref.purchase_id);
        const Receipt* transaction = transaction_for(ref.transaction_id);
        if (purchase == others_.end() || !transaction) continue;
        out.push_back({ref.number, &purchase->second, transaction});
    }
    return out;
}

QString StatementDialog::packet() const {
    return packet_key(matches());
}

Boxes StatementDialog::editable_masks() const {
    if (!approving) return statement.manual_redactions;
    const Boxes* own = statement.packet_boxes(packet());
    return own ? *own : Boxes{};
}

Boxes StatementDialog::effective_masks() const {
    if (!approving) return statement.manual_redactions;
    const std::vector<BankMatch> current_matches = matches();
    return manual_boxes(statement, &current_matches);
}

bool StatementDialog::is_matched(const Receipt& transaction) const {
    return std::any_of(receipts.begin(), receipts.end(),
                       [&](const Receipt& r) { return !r.ignored && r.pair_id == transaction.id; });
}

QString StatementDialog::item_text(const Receipt& t) const {
    return (t.date.isEmpty() ? QStringLiteral("Date?") : t.date) + QStringLiteral(" · ") +
           (t.company.isEmpty() ? QStringLiteral("New transaction") : t.company) + QStringLiteral(" · ") +
           t.bank_currency + QLatin1Char(' ') + (t.total.isEmpty() ? QStringLiteral("?") : t.total);
}

int StatementDialog::current_row() const {
    return current ? static_cast<int>(current - transactions.data()) : -1;
}

void StatementDialog::populate(int selected_row) {
    loading = true;
    list->clear();
    for (const Receipt& t : transactions)
        list->addItem((is_matched(t) ? QStringLiteral("Matched · ") : QString()) + item_text(t));
    loading = false;
    current = nullptr;
    if (transactions.empty()) {
        fill_fields();
        update_rate_note();
        canvas->selected.clear();
        canvas->update();
        return;
    }
    const int row = std::clamp(selected_row, 0, static_cast<int>(transactions.size()) - 1);
    loading = true;
    list->setCurrentRow(row);
    loading = false;
    select_transaction(row);
}

void StatementDialog::select_transaction(int row) {
    save_current(false);
    current = row >= 0 && row < static_cast<int>(transactions.size()) ? &transactions[size_t(row)] : nullptr;
    fill_fields();
    canvas->selected = current ? current->row_box : std::vector<double>{};
    canvas->update();
    update_rate_note();
    QTimer::singleShot(0, this, [this] { scroll_to_selected(); });
}

void StatementDialog::fill_fields() {
    loading = true;
    const Receipt* t = current;
    merchant_edit->setText(t ? t->company : QString());
    date_edit->setText(t ? t->date : QString());
    amount_edit->setText(t ? t->total : QString());
    rate_edit->setText(t ? t->fx_rate : QString());
    rate_date_edit->setText(t ? t->fx_date : QString());
    currency->setCurrentIndex(t && t->bank_currency == QStringLiteral("USD") ? 1 : 0);
    outgoing->setChecked(t ? t->bank_debit : true);
    const bool editable = t && !approving && !t->exported && !rate_running();
    for (QWidget* field : std::initializer_list<QWidget*>{merchant_edit, date_edit, amount_edit, rate_edit,
                                                          rate_date_edit, currency, outgoing})
        field->setEnabled(editable);
    loading = false;
}

void StatementDialog::save_current(bool relabel) {
    if (loading || !current || approving || current->exported) return;
    Receipt& t = *current;
    const TransactionEdit edit{merchant_edit->text(), date_edit->text(),      amount_edit->text(),
                               rate_edit->text(),     rate_date_edit->text(), currency->currentText(),
                               outgoing->isChecked()};
    if (edit_transaction(t, edit)) {
        loading = true;
        rate_edit->clear();
        rate_date_edit->clear();
        loading = false;
    }
    if (relabel) {
        // The row keeps saying that a purchase uses it: renaming a transaction does not unpair it.
        if (QListWidgetItem* item = list->item(current_row()))
            item->setText((is_matched(t) ? QStringLiteral("Matched · ") : QString()) + item_text(t));
    }
    update_rate_note();
}

void StatementDialog::update_rate_note() {
    if (!current) {
        rate_note->clear();
        return;
    }
    const Receipt& t = *current;
    try {
        const std::optional<Decimal> euro = euro_amount(t);
        if (!euro) {
            rate_note->setText(QStringLiteral(
                "No EUR matching estimate. Exchange rates are optional; you can choose bank evidence, save "
                "redactions and export without one."));
            return;
        }
        QString text = QStringLiteral("Matching estimate: EUR ") + QString::fromStdString(euro->to_fixed(2));
        if (t.bank_currency == QStringLiteral("USD"))
            text += QLatin1Char('\n') + (t.fx_source.isEmpty() ? QStringLiteral("Manual") : t.fx_source) +
                    QStringLiteral(" rate dated ") + (t.fx_date.isEmpty() ? QStringLiteral("?") : t.fx_date) +
                    QStringLiteral(". Bank fees may cause differences.");
        rate_note->setText(text);
    } catch (const UserError& error) {
        rate_note->setText(QString::fromUtf8(error.what()));
    }
}

void StatementDialog::marked(const Box& box) {
    const QString mode = canvas->mode;
    if (mode == QStringLiteral("holder")) {
        statement.holder_boxes = {box};
    } else if (mode == QStringLiteral("row")) {
        if (!current) {
            note->setText(QStringLiteral("Select a transaction or add a row first."));
            return;
        }
        current->row_box.assign(box.begin(), box.end());
        canvas->selected = current->row_box;
    } else if (mode == QStringLiteral("redact")) {
        Boxes own = editable_masks();
        own.push_back(box);
        set_editable_masks(own);
        added_.push_back(1);
    } else {
        return;
    }
    render();
}

void StatementDialog::set_editable_masks(const Boxes& masks) {
    if (approving)
        statement.set_packet_boxes(packet(), masks);
    else
        statement.manual_redactions = masks;
}

void StatementDialog::propose() {
    if (!page_ready_) return;
    save_current();
    // Evidence: in approval this packet's rows; in the details, every row a purchase uses, since masks drawn
    // there apply to every packet.
    std::set<QString> evidence;
    if (approving) {
        for (const BankMatch& m : matches())
            evidence.insert(m.transaction->id);
    } else {
        for (const Receipt& t : transactions)
            if (is_matched(t)) evidence.insert(t.id);
    }
    MaskProposalInput input;
    for (const Receipt& t : transactions)
        (evidence.count(t.id) ? input.keep : input.other_rows).push_back(t.row_box);
    for (const BankMatch& m : matches())
        input.keep.push_back(m.transaction->row_box);
    for (const Box& b : statement.holder_boxes)
        input.keep.push_back({b[0], b[1], b[2], b[3]});
    input.personal = statement.sensitive_boxes;
    input.personal.insert(input.personal.end(), balance_boxes_.begin(), balance_boxes_.end());
    input.existing = effective_masks();
    const Boxes proposed = propose_masks(input);
    if (proposed.empty()) {
        note->setText(
            QStringLiteral("Nothing to propose: every other row and balance line found on this page "
                           "is masked already. Draw any other area you want to hide."));
        return;
    }
    Boxes own = editable_masks();
    own.insert(own.end(), proposed.begin(), proposed.end());
    set_editable_masks(own);
    added_.push_back(proposed.size());
    note->setText(
        QStringLiteral(
            "%1 mask(s) proposed over rows that are not evidence %2 and over balance lines found on "
            "the page. Check them: right-click a mask to remove it, draw any others; \"Undo last added "
            "redaction\" takes the whole proposal back. Nothing is hidden until you %3.")
            .arg(proposed.size())
            .arg(approving ? QStringLiteral("in this packet") : QStringLiteral("for any purchase"))
            .arg(approving ? QStringLiteral("approve the page")
                           : QStringLiteral("save and approve the page")));
    render();
}

void StatementDialog::remove_mask_at(double x, double y) {
    if (!page_ready_) return;
    Boxes own = editable_masks();
    // The topmost (last drawn) of the masks under the point that this window may change.
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
        const Box& b = *it;
        if (!(x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3])) continue;
        own.erase(std::next(it).base());
        set_editable_masks(own);
        // The counts of the last additions no longer describe the end of the list: undo goes one by one.
        added_.clear();
        note->setText(QStringLiteral("Mask removed."));
        render();
        return;
    }
    if (approving) {
        const Boxes wide = statement.manual_redactions;
        if (std::any_of(wide.begin(), wide.end(),
                        [&](const Box& b) { return x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3]; }))
            note->setText(QStringLiteral(
                "This mask applies to every packet: remove it in Statement details on the review page."));
    }
}

void StatementDialog::undo_redaction() {
    Boxes own = editable_masks();
    if (own.empty()) return;
    // The last drawing or proposal as a whole; masks that were there when the dialog opened, one at a time.
    size_t count = 1;
    if (!added_.empty()) {
        count = std::min(added_.back(), own.size());
        added_.pop_back();
    }
    own.erase(own.end() - static_cast<std::ptrdiff_t>(count), own.end());
    set_editable_masks(own);
    render();
}

void StatementDialog::set_mode(const QString& mode) {
    canvas->mode = mode;
    if (QPushButton* choice = mode_buttons.count(mode) ? mode_buttons.at(mode) : nullptr)
        choice->setChecked(true);
    canvas->setCursor(mode == QStringLiteral("inspect") ? Qt::ArrowCursor : Qt::CrossCursor);
}

void StatementDialog::toggle_output(bool on) {
    canvas->preview = on;
    render();
}

void StatementDialog::render() {
    canvas->holder_boxes = statement.holder_boxes;
    canvas->masks = effective_masks();
    canvas->selected = current ? current->row_box : std::vector<double>{};
    canvas->labels.clear();
    for (const BankMatch& m : matches())
        canvas->labels.push_back({QString::number(m.number), m.transaction->row_box, false});
    for (const ContextRef& c : context_refs_) {
        if (const Receipt* t = transaction_for(c.transaction_id))
            canvas->labels.push_back({QStringLiteral("%1.%2").arg(c.form).arg(c.number), t->row_box, true});
    }
    // The output view shows the masks burnt in exactly as the bank PDF prints them.
    canvas->render(canvas->preview ? std::optional<Boxes>(valid_only(canvas->masks)) : std::nullopt);
}

void StatementDialog::set_zoom(const QString& choice) {
    if (choice == QStringLiteral("Fit page"))
        zoom_mode = QStringLiteral("page");
    else if (choice == QStringLiteral("Fit width"))
        zoom_mode = QStringLiteral("width");
    else if (choice == QStringLiteral("150%"))
        zoom_mode = QStringLiteral("1.5");
    else if (choice == QStringLiteral("200%"))
        zoom_mode = QStringLiteral("2");
    else
        zoom_mode = QStringLiteral("1");
    fit_canvas();
    QTimer::singleShot(0, this, [this] { scroll_to_selected(); });
}

void StatementDialog::fit_canvas() {
    if (canvas->original.isNull()) return;
    const double width = std::max(1, canvas->original.width()),
                 height = std::max(1, canvas->original.height());
    double value = 1;
    if (zoom_mode == QStringLiteral("page") || zoom_mode == QStringLiteral("width")) {
        const QSize view = scroll->viewport()->size();
        value = std::max(40, view.width() - canvas->gutter - 10) / width;
        if (zoom_mode == QStringLiteral("page"))
            value = std::min(value, std::max(40, view.height() - 16) / height);
        value = std::min(value, 1.0);
    } else {
        value = zoom_mode.toDouble();
    }
    canvas->set_scale(value);
}

void StatementDialog::scroll_to_selected() {
    if (!current || !valid_row(current->row_box)) return;
    const std::vector<double>& box = current->row_box;
    const QPoint centre = canvas->to_canvas((box[0] + box[2]) / 2, (box[1] + box[3]) / 2);
    scroll->ensureVisible(centre.x(), centre.y(), 20, 40);
}

void StatementDialog::add_row() {
    save_current();
    transactions.push_back(new_bank_row(statement));
    populate(static_cast<int>(transactions.size()) - 1);
    set_mode(QStringLiteral("row"));
    render();
}

void StatementDialog::remove_row() {
    if (!current) return;
    const int row = current_row();
    if (const std::optional<QString> refused =
            remove_bank_row(transactions, static_cast<size_t>(row), is_matched(*current))) {
        note->setText(*refused);
        return;
    }
    current = nullptr;
    populate(0);
    render();
}

bool StatementDialog::rate_running() const {
    return rate_worker && rate_worker->isRunning();
}

void StatementDialog::set_busy(bool busy) {
    list->setEnabled(!busy);
    for (QPushButton* each : {add_button, remove_button, rates_button})
        each->setEnabled(!busy && !approving);
    save_button->setEnabled(!busy && page_ready_);
    fill_fields();
}

void StatementDialog::get_rates() {
    if (rate_running()) return;
    save_current();
    rate_worker = new RateWorker(transactions, cache_path, settings, this);
    connect(
        rate_worker, &RateWorker::completed, this,
        [this](const std::vector<Receipt>& rated, const QString& message) { rates_ready(rated, message); });
    rate_worker->start();
    set_busy(true);
    note->setText(
        QStringLiteral("Getting public ECB rates. Only dates are sent; statement content stays here."));
}

void StatementDialog::rates_ready(const std::vector<Receipt>& rated, const QString& message) {
    if (rate_worker) {
        // The thread has sent its result and is ending; nothing may be left running once the dialog is free.
        rate_worker->wait();
        rate_worker->deleteLater();
        rate_worker = nullptr;
    }
    for (const Receipt& copy : rated) {
        if (Receipt* t = find_transaction(copy.id)) {
            t->fx_rate = copy.fx_rate;
            t->fx_date = copy.fx_date;
            t->fx_source = copy.fx_source;
        }
    }
    set_busy(false);
    update_rate_note();
    note->setText(message);
}

void StatementDialog::accept() {
    if (rate_running()) {
        note->setText(QStringLiteral("Wait for the historical-rate lookup to finish."));
        return;
    }
    if (!page_ready_) {
        note->setText(QStringLiteral("Preparing the page…"));
        return;
    }
    save_current();
    statement.account_holder = holder_edit->text().trimmed();
    if (!approving) {
        QDialog::accept();
        return;
    }
    try {
        const std::vector<BankMatch> current_matches = matches();
        validate_statement(statement, current_matches, false);
        if (!output_box->isChecked()) {
            output_box->setChecked(true);
            note->setText(QStringLiteral(
                "Inspect the output with your manual redactions, then click Approve this page again."));
            return;
        }
        const QString digest = review_signature(statement, current_matches, image_sha256_);
        if (!statement.redaction_reviews.contains(digest)) statement.redaction_reviews << digest;
    } catch (const std::exception& error) {
        if (!dynamic_cast<const UserError*>(&error) && !dynamic_cast<const FileError*>(&error) &&
            !dynamic_cast<const std::filesystem::filesystem_error*>(&error))
            throw;
        prompts().information(this, QStringLiteral("Check statement details"),
                              QString::fromUtf8(error.what()));
        return;
    }
    QDialog::accept();
}

void StatementDialog::done(int result) {
    if (rate_running()) {
        note->setText(QStringLiteral("Wait for the historical-rate lookup to finish."));
        return;
    }
    // Cancel, Escape and the close button would throw away what was drawn: only after asking.
    if (result == QDialog::Rejected && drawn_work() != drawn_at_open_ &&
        !prompts().confirm(this, QStringLiteral("Discard your changes?"),
                           QStringLiteral("The masks, row boxes and account-holder boxes you drew in this "
                                          "window will be lost."),
                           QStringLiteral("Discard")))
        return;
    QDialog::done(result);
}

void StatementDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (zoom_mode == QStringLiteral("page") || zoom_mode == QStringLiteral("width"))
        QTimer::singleShot(0, this, [this] { fit_canvas(); });
}

void StatementDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shown_) return;
    shown_ = true;
    QTimer::singleShot(0, this, [this] {
        fit_canvas();
        scroll_to_selected();
    });
}

}  // namespace pellory
