/*
 * Turns a completed packet back into editable records and links purchases of a session to the
 * packets that hold them. prepare_revision picks the path: it resumes a pending session, loads the
 * archive, or has recover_legacy rebuild the records from the workbook and the invoice PDF.
 * recover_legacy hands the purchases marked for the bank PDF to recover_bank, which reads page
 * images and pairs printed numbers with transaction rows. Both recovery methods throw as soon as a
 * page or number does not fit, and the store is written after they return. The word reader behind
 * the mutex is the one piece of mutable state shared between calls.
 */
#include "output/revision.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/platform_support.h"
#include "io/xml.h"
#include "io/zip.h"
#include "output/workbook.h"
#include "reading/ocr_engine.h"
#include "reading/pages.h"

namespace pellory {

namespace fs = std::filesystem;

namespace {

constexpr const char* NS = SPREADSHEET_NS;
constexpr const char* EXCHANGE_RATES_NAME = "exchange-rates.json";

// Guards bank_word_reader, which one thread may replace while another starts a recovery.
std::mutex reader_mutex;
ImageWords bank_word_reader;

// Returns a copy, so the lock is held for the copy alone and not while the reader later works
// through an image.
ImageWords current_word_reader() {
    std::lock_guard lock(reader_mutex);
    return bank_word_reader;
}

// An empty std::function throws when called, so callers that pass no progress callback are handled
// here.
void report(const Progress& progress, const QString& text) {
    if (progress) progress(text);
}

// A missing cell and a cell without a value both come back as empty text, so callers need a single
// isEmpty test.
QString cell(const std::map<QString, QString>& values, const QString& ref) {
    const auto it = values.find(ref);
    return it == values.end() ? QString() : it->second;
}

// The day `serial` whole days after `origin`, or an invalid date when the text is not a number.
QDate serial_day(const QDate& origin, const QString& serial) {
    // The limit of three million days and the finite test keep the cast to qint64 defined, and
    // floor drops a time of day. With origin 1899-12-30 the text "45292.75" becomes day 45292,
    // which is 2024-01-01; with origin 1904-01-01 the same day is serial 43830.
    bool ok = false;
    const double days = serial.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(days) || std::fabs(days) > 3e6) return {};
    return origin.addDays(static_cast<qint64>(std::floor(days)));
}

// Brings an amount to two decimals, the same form fill_workbook writes, whatever number of
// decimals the cell text has.
QString amount_text(const QString& text) {
    return QString::fromStdString(money(text).to_fixed(2));
}

// Ids of the purchases a workbook without archive holds, or nothing when a row is not matched exactly once.
std::vector<QString> workbook_purchase_ids(const fs::path& workbook, const std::vector<Receipt>& receipts) {
    // Each numbered row is compared with the purchases by date, invoice, company and total. The
    // order of the returned ids is the row order of the form.
    const auto [values, origin] = workbook_values(workbook);
    std::vector<QString> ids;
    for (int row = FIRST_PURCHASE_ROW; row <= LAST_PURCHASE_ROW; ++row) {
        const QString r = QString::number(row);
        // A row without a number in column A counts as unused and is passed over; it does not make
        // the workbook fail.
        if (cell(values, "A" + r).isEmpty()) continue;
        const QDate day = serial_day(origin, cell(values, "D" + r));
        const auto total = parse_money(cell(values, "E" + r));
        const QString company = cell(values, "B" + r), invoice = cell(values, "C" + r);
        const Receipt* found = nullptr;
        int count = 0;
        for (const Receipt& p : receipts) {
            // An unreadable date or total in the row rules out all receipts, so the count stays 0
            // and the whole workbook is given up below.
            if (p.kind != Kind::Purchase || !day.isValid() || !total) continue;
            if (p.date != day.toString(Qt::ISODate) || p.invoice != invoice || p.company != company) continue;
            // Totals are compared as parsed amounts and not as text, because the cell and the
            // receipt may write the same sum differently.
            const auto own = parse_money(p.total);
            if (!own || !(*own == *total)) continue;
            found = &p;
            ++count;
        }
        // Zero matches means the purchase is not in this session, two or more means it cannot be
        // told apart. Either way the ids gathered so far are dropped, since a partly matched
        // packet would give wrong links. Past this line found is set.
        if (count != 1) return {};
        ids.push_back(found->id);
    }
    return ids;
}

std::vector<QString> archive_purchase_ids(const fs::path& archive) {
    Json packet;
    try {
        packet = parse_json(ZipReader(archive).read("packet.json", ARCHIVE_MAX_JSON));
    } catch (const Json::exception& error) {
        // Turns the JSON library's exception into the program's own FileError and adds which
        // archive it came from.
        throw FileError(path_text(archive).toStdString() + ": packet.json: " + error.what());
    }
    std::vector<QString> ids;
    if (!packet.is_object() || !packet.contains("receipts") || !packet["receipts"].is_array()) return ids;
    for (const Json& item : packet["receipts"]) {
        const Receipt record = Receipt::from_dict(item);
        if (record.kind == Kind::Purchase) ids.push_back(record.id);
    }
    return ids;
}

// The words of page images: the test seam's reader, or one local engine kept for the whole PDF.
class PageReader {
  public:
    // The reader is copied once here, so a call to set_bank_word_reader during a recovery does not
    // change the reader halfway through a PDF.
    PageReader() : reader_(current_word_reader()) {}
    ~PageReader() { close(); }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    std::vector<Word> words(const QImage& image) {
        if (reader_) return reader_(image);
        // The engine is created at the first image that needs it and then reused for later pages.
        // With a reader set for tests it is not created at all.
        if (!engine_) engine_ = std::make_unique<OcrEngine>();
        return engine_->words(image);
    }
    // May be called repeatedly: after the first call engine_ is empty and nothing happens. The
    // destructor calls it too, so the engine is also closed when a page throws.
    void close() {
        if (engine_) {
            engine_->close();
            engine_.reset();
        }
    }

  private:
    ImageWords reader_;
    std::unique_ptr<OcrEngine> engine_;
};

// Accepts ASCII digits alone, unlike QChar::isDigit, which takes digits of other scripts as well.
// The empty check is needed because all_of is true for an empty range.
bool digits_only(const QString& text) {
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void set_bank_word_reader(ImageWords reader) {
    std::lock_guard lock(reader_mutex);
    bank_word_reader = std::move(reader);
}

std::pair<std::map<QString, QString>, QDate> workbook_values(const fs::path& path) {
    std::map<QString, QString> values;
    // read_form_cells opens the package itself; the second ZipReader below is for workbook.xml
    // alone, which holds the date system.
    for (const auto& [ref, c] : read_form_cells(path))
        values.emplace(ref, c.has_value ? c.value : QString());

    // Day zero is 30 December 1899 because the 1900 date system counts a 29 February 1900 that did
    // not exist. With this origin, serials from 1 March 1900 onwards give the right day.
    QDate origin(1899, 12, 30);
    ZipReader package(path);
    if (package.contains("xl/workbook.xml")) {
        XmlDocument book =
            parse_xml(package.read("xl/workbook.xml"), path_text(path).toStdString() + ": xl/workbook.xml");
        if (xmlNode* root = xmlDocGetRootElement(book.get())) {
            if (xmlNode* pr = first_child_element(root, "workbookPr", NS)) {
                // The attribute is an XML boolean, so both "1" and "true" switch to the 1904
                // system; absent or other values keep the default origin.
                const std::string flag = attribute(pr, "date1904").value_or("");
                if (flag == "1" || flag == "true") origin = QDate(1904, 1, 1);
            }
        }
    }
    return {std::move(values), origin};
}

TextMap infer_packet_assignments(const std::vector<Receipt>& receipts, const fs::path& output) {
    // Ids in the session. A packet with even one purchase outside this set is not linked.
    std::set<QString> known;
    for (const Receipt& r : receipts)
        known.insert(r.id);
    TextMap assigned;
    for (const fs::path& workbook : completed_packets(output)) {
        const fs::path archive = archive_path(workbook);
        // The error_code overload reports a failed lookup as false instead of throwing, so an
        // archive that cannot be examined is treated like a missing one and the workbook rows are
        // matched instead.
        std::error_code error;
        const std::vector<QString> ids = fs::is_regular_file(archive, error)
                                             ? archive_purchase_ids(archive)
                                             : workbook_purchase_ids(workbook, receipts);
        if (ids.empty()) continue;
        // A packet is linked whole or not at all. Packets are taken in the order completed_packets
        // gives them, so an id already claimed by an earlier one makes this test fail: if packet
        // one took a and b, a later packet with b and c adds nothing, not even c.
        const bool usable = std::all_of(ids.begin(), ids.end(), [&](const QString& id) {
            return known.count(id) && !assigned.contains(id);
        });
        if (!usable) continue;
        const QString name = path_text(workbook.filename());
        for (const QString& id : ids)
            assigned.insert(id, name);
    }
    return assigned;
}

std::vector<std::pair<PdfBox, QString>> pdf_images(const PdfPage& page, const fs::path& cache) {
    std::vector<PdfImage> images = page.images();
    // Callers rely on the left-to-right order: recover_legacy takes the first image as the invoice
    // and the second as the card slip. The sort is stable, so images with the same left edge stay
    // in the order the page lists them.
    std::stable_sort(images.begin(), images.end(),
                     [](const PdfImage& a, const PdfImage& b) { return a.bounds.left < b.bounds.left; });
    std::vector<std::pair<PdfBox, QString>> saved;
    for (const PdfImage& image : images)
        saved.emplace_back(image.bounds, save_image(image.image, cache));
    return saved;
}

std::vector<Receipt> recover_bank(const fs::path& path, std::map<int, Receipt*>& purchases,
                                  const fs::path& cache, const QString& last_name, const Progress& progress) {
    // One reader serves all pages, so the engine is started at most once for the PDF.
    PageReader reader;
    const PdfDocument document(path_text(path));
    const QString name = path_text(path.filename());
    const QString full = path_text(fs::absolute(path));
    const int count = document.page_count();

    std::vector<Receipt> statements;
    std::vector<std::vector<Receipt>> kept;  // the transactions numbers point to, per statement page
    // Purchase numbers met so far on all pages. It catches a number printed twice and, after the
    // loop, a number that was not printed.
    std::set<int> found;
    for (int i = 1; i <= count; ++i) {
        report(progress, QString("Recovering bank page %1 of %2 locally…").arg(i).arg(count));
        const PdfPage page = document.page(i - 1);
        const auto images = pdf_images(page, cache);
        // Positions are measured against a single statement image, so a page with none or several
        // gives no usable reference frame.
        if (images.size() != 1) throw UserError("A bank statement page has an unfamiliar layout.");
        const PdfBox bounds = images[0].first;
        const QString image = images[0].second;

        const QImage picture(image);
        if (picture.isNull()) throw UserError("A bank statement page has an unfamiliar layout.");
        std::vector<Receipt> records =
            statement_records(parse_statement(reader.words(picture), last_name), image);
        // The first record is the statement of the page and the rest are its transactions. The
        // transactions go into parsed, and just those a purchase number points to are copied on
        // into chosen.
        Receipt statement = records.front();
        std::vector<Receipt> parsed(records.begin() + 1, records.end());
        statement.original = image;
        statement.source = name;
        statement.source_path = full;
        statement.page = i;
        statement.notes = RECOVERED_BANK_NOTE;

        // Pointers into this vector are used within one pass of the line loop only, because a
        // later push_back may move its elements. Longer-lived references go through chosen_index
        // or the record ids.
        std::vector<Receipt> chosen;
        std::map<QString, std::size_t> chosen_index;  // parsed id -> index in `chosen`
        for (const PdfTextLine& line : page.text_page().lines()) {
            const QString text = line.text.trimmed();
            if (!digits_only(text)) continue;
            const PdfBox& box = line.box;
            // Purchase numbers stand in the margin, so a line must end left of the image and lie
            // wholly within its height. Digits elsewhere on the page, such as a page number below
            // the image, are passed over.
            if (!(box.right < bounds.left)) continue;
            if (!(bounds.bottom < box.bottom && box.bottom < box.top && box.top < bounds.top)) continue;
            bool ok = false;
            const int number = text.toInt(&ok);
            // The number must fit an int, belong to a purchase that expects bank evidence and not
            // have been seen before. This also keeps purchases[number] below from adding a null
            // entry to the map.
            if (!ok || !purchases.count(number) || found.count(number))
                throw UserError("Bank statement numbers do not match this form.");
            found.insert(number);
            const double centre = (box.bottom + box.top) / 2;
            // PDF coordinates grow upwards, row boxes are fractions counted from the top of the
            // image, hence the subtraction from 1. For an image from 100 to 700 and a number
            // centred at 550 this is 1 - 450/600 = 0.25.
            const double position = 1 - (centre - bounds.bottom) / bounds.height();

            const Receipt* best = nullptr;
            double distance = 0;
            for (const Receipt& t : parsed) {
                // Elements 1 and 3 of a row box are its top and bottom. A transaction without a
                // complete box has no position and cannot be matched.
                if (t.row_box.size() != 4) continue;
                if (position < t.row_box[1] - BANK_ROW_MARGIN || position > t.row_box[3] + BANK_ROW_MARGIN)
                    continue;
                // Widened bands of neighbouring rows may overlap, so the nearest middle decides.
                // For rows 0.20 to 0.23 and 0.23 to 0.26, position 0.235 is within the margin of
                // both; the distances are 0.020 and 0.010, so the second wins. On a tie the
                // earlier row stays.
                const double d = std::fabs((t.row_box[1] + t.row_box[3]) / 2 - position);
                if (!best || d < distance) {
                    best = &t;
                    distance = d;
                }
            }
            Receipt* transaction = nullptr;
            // Several purchases may be printed beside the same row. They share one transaction
            // record, so the row is copied into chosen once and found by its id afterwards.
            if (best && chosen_index.count(best->id)) {
                transaction = &chosen[chosen_index[best->id]];
            } else if (best) {
                chosen_index[best->id] = chosen.size();
                chosen.push_back(*best);
                transaction = &chosen.back();
            } else {
                // No recognised row lies near the number. A blank transaction keeps the pairing
                // and shows where the row should be, for the user to fill in. It is not entered in
                // chosen_index, so each number of this kind gets its own blank.
                Receipt blank;
                blank.kind = Kind::Bank;
                blank.statement_id = statement.id;
                blank.image = image;
                blank.original = image;
                blank.bank_currency = statement.bank_currency;
                // The band runs over the full width, with clamping so it stays on the image: at
                // position 0.01 it is 0 to 0.025 instead of starting at -0.005.
                blank.row_box = {0, std::clamp(position - BANK_ROW_MARGIN, 0.0, 1.0), 1,
                                 std::clamp(position + BANK_ROW_MARGIN, 0.0, 1.0)};
                blank.notes = BLANK_TRANSACTION_NOTE;
                chosen.push_back(blank);
                transaction = &chosen.back();
            }
            transaction->source = name;
            transaction->source_path = full;
            transaction->page = i;
            // The caller's record is changed directly through the pointer. It refers to the
            // transaction by id, which stays valid when chosen is moved into kept.
            Receipt* purchase = purchases[number];
            purchase->pair_id = transaction->id;
            purchase->pairing = Pairing::Paired;
        }
        statements.push_back(std::move(statement));
        kept.push_back(std::move(chosen));
    }
    // Runs after the last page because numbers may be spread over several pages. A purchase left
    // over here would have no transaction to pair with.
    for (const auto& [number, purchase] : purchases) {
        (void)purchase;
        if (!found.count(number))
            throw UserError("Some purchase numbers were not found on the bank statement PDF.");
    }

    // The first page with a transaction is the main page; the other pages are attached to it.
    const Receipt* main = nullptr;
    for (std::size_t i = 0; i < statements.size() && !main; ++i)
        if (!kept[i].empty()) main = &statements[i];
    // When no page has a chosen transaction the id stays empty and the statements are left without
    // a parent. The main page itself gets no parent either.
    const QString main_id = main ? main->id : QString();
    std::vector<Receipt> result;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (!main_id.isEmpty() && statements[i].id != main_id) statements[i].statement_parent_id = main_id;
        result.push_back(statements[i]);
        result.insert(result.end(), kept[i].begin(), kept[i].end());
    }
    // Called on the finished list, once the parent ids are set and the statements stand beside
    // their transactions.
    link_statement_holders(result);
    reader.close();
    return result;
}

std::pair<std::vector<Receipt>, Json> recover_legacy(const fs::path& workbook, const fs::path& cache,
                                                     const Progress& progress) {
    // The packet's files by position, as used here and in prepare_revision: 0 is the form, 1 the
    // invoice PDF and 2 the bank statement PDF.
    const std::vector<fs::path> family = companions(workbook);
    const auto [values, origin] = workbook_values(workbook);

    std::vector<Receipt> purchases;
    for (int row = FIRST_PURCHASE_ROW; row <= LAST_PURCHASE_ROW; ++row) {
        const QString r = QString::number(row);
        const QString number = cell(values, "A" + r).trimmed();
        if (cell(values, "A" + r).isEmpty()) continue;
        bool ok = false;
        const double value = number.toDouble(&ok);
        // Numbers must run 1, 2, 3 over the filled rows, because the PDFs refer to purchases by
        // number and the code finds them at index number - 1. After two purchases only the value 3
        // passes; 2, 4 and 2.5 throw. A cell holding just spaces is not empty and fails here too.
        if (!ok || value != std::floor(value) || value != double(purchases.size() + 1))
            throw UserError("The purchase numbering in this form is not sequential.");
        Receipt p;
        p.kind = Kind::Purchase;
        p.company = cell(values, "B" + r);
        p.invoice = cell(values, "C" + r);
        const QDate day = serial_day(origin, cell(values, "D" + r));
        // An unreadable date does not stop the recovery; the field is left empty for the user to
        // complete.
        p.date = day.isValid() ? day.toString(Qt::ISODate) : QString();
        p.total = amount_text(cell(values, "E" + r));
        p.vat = amount_text(cell(values, "F" + r));
        p.pair_origin = PairOrigin::Manual;
        p.notes = RECOVERED_NOTE;
        purchases.push_back(std::move(p));
    }
    if (purchases.empty()) throw UserError("This form has no purchases to recover.");
    const int total = int(purchases.size());

    const fs::path invoices = family[1];
    const QString invoices_name = path_text(invoices.filename());
    const QString invoices_full = path_text(fs::absolute(invoices));
    const PdfDocument document(path_text(invoices));
    const int pages = document.page_count();
    static const QRegularExpression position_line(R"(Purchase (\d+) of (\d+))",
                                                  QRegularExpression::UseUnicodePropertiesOption);

    std::vector<Receipt> cards;
    // Indexes are kept instead of pointers because cards grows while pages are read. Keys here
    // count from 0, while for_bank below holds the printed numbers, which count from 1.
    std::map<int, std::size_t> card_of;  // purchase index -> index in `cards`
    std::set<int> for_bank;              // purchase numbers whose evidence is on the bank PDF
    for (int i = 1; i <= pages; ++i) {
        report(progress, QString("Recovering invoice page %1 of %2…").arg(i).arg(pages));
        const PdfPage page = document.page(i - 1);
        const QString text = page.text();
        const QRegularExpressionMatch match = position_line.match(text);
        const int x = match.hasMatch() ? match.captured(1).toInt() : 0;
        const int y = match.hasMatch() ? match.captured(2).toInt() : 0;
        // The printed total ties the PDF to this form: with 5 purchases, "Purchase 2 of 6" is
        // refused. A number too large for an int is read as 0 and fails the range test as well.
        if (!match.hasMatch() || y != total || x < 1 || x > total)
            throw UserError("The invoice PDF does not match the selected form.");
        const int index = x - 1;
        Receipt& purchase = purchases[index];
        const auto images = pdf_images(page, cache);

        // The headings are tested in this order, and each branch depends on earlier pages: a
        // continuation needs its first page to have been read, and a second first page for the
        // same purchase falls through to the error at the end.
        if (text.contains("CARD RECEIPT CONTINUED")) {
            if (!card_of.count(index) || images.size() != 1)
                throw UserError("A card continuation page could not be recovered.");
            cards[card_of[index]].images.append(images[0].second);
        } else if (text.contains("INVOICE CONTINUED") && images.size() == 1 && !purchase.image.isEmpty()) {
            purchase.images.append(images[0].second);
        } else if (text.contains("VAT RECEIPT") && (images.size() == 1 || images.size() == 2) &&
                   purchase.image.isEmpty()) {
            purchase.image = purchase.original = images[0].second;
            purchase.source = invoices_name;
            purchase.source_path = invoices_full;
            purchase.page = i;
            // Two images mean the card slip is printed beside the invoice. With one image the text
            // must say where the payment evidence is, and a page that says nothing of the kind is
            // refused instead of guessed at.
            if (images.size() == 2) {
                Receipt card;
                card.kind = Kind::Card;
                card.image = card.original = images[1].second;
                card.source = invoices_name;
                card.source_path = invoices_full;
                card.page = i;
                purchase.pair_id = card.id;
                purchase.pairing = Pairing::Paired;
                // The size before push_back is the index the new card will have.
                card_of[index] = cards.size();
                cards.push_back(std::move(card));
            } else if (text.contains("See matching BankStatement PDF")) {
                for_bank.insert(x);
            } else if (text.contains("Separate card receipt not required")) {
                purchase.pairing = Pairing::Exempt;
            } else if (text.contains("Included without a separate card receipt")) {
                purchase.pairing = Pairing::UseAlone;
            } else {
                throw UserError("Payment evidence could not be recovered for a purchase.");
            }
        } else {
            throw UserError("An invoice page has an unfamiliar layout. The original files have been kept.");
        }
    }
    // Needed besides the page checks, since those cannot notice a purchase that has no page at
    // all.
    for (const Receipt& p : purchases)
        if (p.image.isEmpty()) throw UserError("Some form purchases are missing from the invoice PDF.");

    Json profile = Json::object();
    profile["country"] = "";
    profile["last_name"] = "";
    profile["applicant"] = cell(values, "A11").toStdString();
    profile["service_card"] = cell(values, "D11").toStdString();
    profile["receiver"] = cell(values, "A13").toStdString();
    profile["bank"] = cell(values, "A17").toStdString();
    // The first group is lazy and stops at the first hyphen, the second takes the rest up to the
    // month part, so last names may contain hyphens. "Land-Double-Name-VAT-MAY2024-VAT-Form1"
    // gives "Land" and "Double-Name". A file renamed to another pattern leaves both fields blank.
    static const QRegularExpression family_name(R"(^(.+?)-(.+)-VAT-[A-Z]+\d{4}-VAT-Form\d+)",
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch named = family_name.match(path_text(workbook.stem()));
    if (named.hasMatch()) {
        profile["country"] = named.captured(1).toStdString();
        profile["last_name"] = named.captured(2).toStdString();
    }
    profile = packet_profile(profile);

    std::vector<Receipt> bank;
    if (!for_bank.empty()) {
        std::error_code error;
        if (!fs::is_regular_file(family[2], error))
            throw UserError("The matching BankStatement PDF is missing. Restore it beside the form first.");
        // Pointers into purchases: the vector must not grow or be moved from until recover_bank
        // has returned, since it writes the pairing through them.
        std::map<int, Receipt*> marked;
        for (int number : for_bank)
            marked[number] = &purchases[number - 1];
        bank = recover_bank(family[2], marked, cache,
                            QString::fromStdString(profile["last_name"].get<std::string>()), progress);
    }

    // Joined last, when the pairing is complete and no pointer into purchases is used again.
    std::vector<Receipt> records = std::move(purchases);
    records.insert(records.end(), cards.begin(), cards.end());
    records.insert(records.end(), bank.begin(), bank.end());
    return {std::move(records), std::move(profile)};
}

void prepare_revision(PacketStore& store, const fs::path& workbook, const Progress& progress) {
    // Goes through companions so that the form's own path and name are used from here on.
    const fs::path form = companions(workbook)[0];
    const QString name = path_text(form.filename());

    auto [session, imported] = store.load();
    (void)imported;
    // A purchase neither exported nor ignored means work is still open. In that case the stored
    // session is kept and the packet is not loaded again, which would overwrite the user's edits.
    const bool pending = std::any_of(session.begin(), session.end(), [](const Receipt& r) {
        return r.kind == Kind::Purchase && !r.exported && !r.ignored;
    });
    if (pending) {
        // Existing assignments are respected; the purchases are assigned to this form when there
        // are none at all.
        if (store.packet_assignments.isEmpty())
            for (const Receipt& r : session)
                if (r.kind == Kind::Purchase) store.packet_assignments.insert(r.id, name);
        store.save(session, {});
        return;
    }

    std::vector<Receipt> records;
    Json profile;
    const fs::path archive = archive_path(form);
    std::error_code error;
    if (fs::is_regular_file(archive, error)) {
        std::tie(records, profile) = load_archive(archive, store.cache);
    } else {
        std::tie(records, profile) = recover_legacy(form, store.cache, progress);
        // Recovered bank records have no exchange rate, so saved rates fill it in. Records that
        // are not in USD, lack a date or already have a rate are left as they are, and the source
        // is named just when a rate was found.
        const RateMap rates = load_rates(path_text(store.work / DATA_FOLDER / EXCHANGE_RATES_NAME));
        for (Receipt& r : records) {
            if (r.kind != Kind::Bank || r.bank_currency != "USD" || r.date.isEmpty() || !r.fx_rate.isEmpty())
                continue;
            const auto [day, rate] = prior_rate(rates, r.date);
            r.fx_date = day;
            r.fx_rate = rate;
            r.fx_source = rate.isEmpty() ? QString() : QString("ECB (saved)");
        }
    }

    // The records come back as open work. Clearing exported matters most: it makes the pending
    // test above true, so the next call resumes this revision instead of starting over.
    // Confirmations and redaction reviews must be given anew.
    for (Receipt& r : records) {
        r.exported = false;
        r.confirmed = false;
        r.duplicate_of.clear();
        r.redaction_reviews.clear();
        if (r.kind == Kind::Purchase) r.pair_origin = PairOrigin::Manual;
    }

    // Only the claimant's details reach the revision's settings.
    const Json known = packet_profile(Json::object());
    if (profile.is_object())
        for (const auto& [key, value] : profile.items())
            if (known.contains(key)) store.settings[key] = value;
    store.packet_assignments.clear();
    for (const Receipt& r : records)
        if (r.kind == Kind::Purchase) store.packet_assignments.insert(r.id, name);
    // Both writes come after loading and recovery, so an exception from those steps leaves the
    // stored settings and session as they were.
    store.save_settings();
    store.save(records, {});
}

}  // namespace pellory
