/*
 * Converts receipt records to and from JSON, checks whether they are complete and groups the
 * finished purchases into packets. Loading goes through small readers that leave a field's default
 * in place when the stored value has the wrong type, while an unreadable state takes a fallback
 * and can withdraw the confirmation. Amounts stay text in the record; problems turns them into
 * Decimal through parse_money to compare them. batches relies on problems and on the confirmed
 * flag, and refuses the whole set if one open purchase is not ready. The text helpers at the end
 * serve sorting, trimming and naming.
 */
#include "core/models.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <QDate>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "core/errors.h"

namespace pellory {

namespace {

const char* const AMOUNT_MESSAGE = "Enter an amount such as 24.50.";
const char* const NAME_MESSAGE = "Enter a country and last name, each no more than 70 characters.";

// A fixed set that includes the separators 0x1C to 0x1F and the no-break spaces. The zero-width
// space U+200B lies just outside the 0x2000 range and counts as text.
bool is_white(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// UTF-16 strings in code-point order (surrogate pairs sort above every other unit).
int compare_code_points(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y) continue;
        // Surrogates (D800 to DFFF) encode characters above U+FFFF, yet as raw units they sort
        // below E000 to FFFF. The shifts swap the two ranges without overlap: 0xD83D becomes
        // 0xF83D and 0xFF01 becomes 0xF701, so the surrogate now sorts last.
        auto fix = [](char16_t c) -> int {
            if (c >= 0xD800 && c <= 0xDFFF) return c + 0x2000;
            if (c >= 0xE000) return c - 0x800;
            return c;
        };
        return fix(x) < fix(y) ? -1 : 1;
    }
    // One text is a prefix of the other here, and the shorter one sorts first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

qsizetype code_point_count(const QString& text) {
    // A surrogate pair counts once, at its high half, and an unpaired surrogate counts as one. A
    // single emoji outside the basic plane has size 2 but count 1.
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) ++count;
    return count;
}

// ---- JSON form ---------------------------------------------------------------------------------------

Json text_list(const QStringList& values) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const QString& v : values)
        out.push_back(v.toStdString());
    return out;
}

Json box_json(const Box& box) {
    Json out = Json::array();
    for (double v : box)
        out.push_back(v);
    return out;
}

Json boxes_json(const Boxes& boxes) {
    Json out = Json::array();
    for (const Box& b : boxes)
        out.push_back(box_json(b));
    return out;
}

// A number as text the way it was written ("24.5", "7").
QString number_text(const Json& value) {
    // The value must already be known to be a number. Unsigned values are handled before the
    // signed case, because those above the signed maximum would not survive a read as long long.
    if (value.is_number_float()) return QString::fromStdString(value.dump());
    if (value.is_number_unsigned()) return QString::number(value.get<unsigned long long>());
    return QString::number(value.get<long long>());
}

// Null, booleans, arrays and objects leave the field as it is. from_dict depends on this, since it
// passes null for a missing key.
void read_text(const Json& value, QString& field) {
    if (value.is_string())
        field = QString::fromStdString(value.get<std::string>());
    else if (value.is_number())
        field = number_text(value);
}

void read_bool(const Json& value, bool& field) {
    if (value.is_boolean())
        field = value.get<bool>();
    else if (value.is_number_integer())
        field = value.get<long long>() != 0;
}

void read_int(const Json& value, int& field) {
    long long v = 0;
    if (value.is_number_unsigned()) {
        // Compared while still unsigned, because a value above the signed maximum could turn
        // negative in the cast and pass for a small number.
        if (value.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<int>::max()))
            return;
        v = static_cast<long long>(value.get<unsigned long long>());
    } else if (value.is_number_integer()) {
        v = value.get<long long>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.0 is accepted and 3.5 is not. The range test has to come before the cast, since
        // converting a double that does not fit is undefined behaviour.
        if (!std::isfinite(d) || d != std::floor(d)) return;
        if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return;
        v = static_cast<long long>(d);
    } else if (value.is_string()) {
        bool ok = false;
        // " 3 " reads as 3, while "3.0" is not integer text and leaves the field unchanged.
        v = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok) return;
    } else {
        return;
    }
    // Narrows the signed and string cases, which have only been checked against long long so far.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return;
    field = static_cast<int>(v);
}

bool read_numbers(const Json& value, std::vector<double>& out) {
    if (!value.is_array()) return false;
    // Gathered separately so that one item that is not a number leaves `out` untouched. An empty
    // array is accepted and clears it.
    std::vector<double> numbers;
    for (const Json& v : value) {
        if (!v.is_number()) return false;
        numbers.push_back(v.get<double>());
    }
    out = std::move(numbers);
    return true;
}

std::optional<Box> read_box(const Json& value) {
    std::vector<double> numbers;
    if (!read_numbers(value, numbers) || numbers.size() != 4) return std::nullopt;
    return Box{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// Boxes that are not four numbers cannot be drawn and are left out.
void read_boxes(const Json& value, Boxes& field) {
    // Only a value that is not an array keeps the old list. An array replaces it, even with an
    // empty list when none of its entries is a usable box.
    if (!value.is_array()) return;
    Boxes boxes;
    for (const Json& v : value)
        if (auto box = read_box(v)) boxes.push_back(*box);
    field = std::move(boxes);
}

void read_texts(const Json& value, QStringList& field) {
    if (!value.is_array()) return;
    QStringList texts;
    for (const Json& v : value) {
        // Items that are neither text nor numbers are skipped, so later items move up in the list.
        if (v.is_string())
            texts.append(QString::fromStdString(v.get<std::string>()));
        else if (v.is_number())
            texts.append(number_text(v));
    }
    field = std::move(texts);
}

// A quad is kept only when every corner is a pair of numbers; anything else means the whole page.
void read_quad(const Json& value, Quad& field) {
    if (!value.is_array()) return;
    Quad quad;
    for (const Json& v : value) {
        std::vector<double> numbers;
        // Returning here drops the corners read so far, because the field is assigned only after
        // the loop.
        if (!read_numbers(v, numbers) || numbers.size() != 2) return;
        quad.push_back(Point{numbers[0], numbers[1]});
    }
    field = std::move(quad);
}

void read_packet_redactions(const Json& value, PacketRedactions& field) {
    if (!value.is_object()) return;
    PacketRedactions out;
    for (const auto& [key, boxes] : value.items()) {
        Boxes read;
        // A key whose value is not an array still gets an entry, with no boxes. packet_boxes tells
        // that apart from a key that is absent.
        read_boxes(boxes, read);
        out.emplace_back(QString::fromStdString(key), std::move(read));
    }
    field = std::move(out);
}

// Stored texts of the record states, in the order of their enumerators.
constexpr std::array<const char*, 5> KIND_TEXTS = {"purchase", "card", "support", "statement", "bank"};
constexpr std::array<const char*, 4> PAIRING_TEXTS = {"unresolved", "paired", "exempt", "use_alone"};
constexpr std::array<const char*, 3> ORIGIN_TEXTS = {"", "auto", "manual"};
constexpr std::array<const char*, 4> CONFIDENCE_TEXTS = {"", "strong", "possible", "weak"};

// An enumerator and its text must keep the same position: state_from_text returns the matching
// index as the enumerator, and this function does the reverse. "card" at index 1 thus belongs to
// the Kind with value 1. A value beyond the table gives an empty text.
template <typename E, size_t N>
QString state_text(E value, const std::array<const char*, N>& texts) {
    const auto index = static_cast<size_t>(value);
    return index < N ? QString::fromLatin1(texts[index]) : QString();
}

// The match is exact, including case: "Card" is not "card" and gives nullopt.
template <typename E, size_t N>
std::optional<E> state_from_text(const QString& text, const std::array<const char*, N>& texts) {
    for (size_t i = 0; i < N; ++i)
        if (text == QLatin1String(texts[i])) return static_cast<E>(i);
    return std::nullopt;
}

// Anything that is not one of the exact texts gives `fallback` and reports false, so the caller can treat
// the record as needing review.
template <typename E>
bool read_state(const Json& value, E& field, E fallback, std::optional<E> (*parse)(const QString&)) {
    std::optional<E> parsed;
    // A value that is not text leaves `parsed` empty and so takes the same path as an unknown
    // word.
    if (value.is_string()) parsed = parse(QString::fromStdString(value.get<std::string>()));
    field = parsed.value_or(fallback);
    return parsed.has_value();
}

}  // namespace

QString to_text(Kind value) {
    return state_text(value, KIND_TEXTS);
}
QString to_text(Pairing value) {
    return state_text(value, PAIRING_TEXTS);
}
QString to_text(PairOrigin value) {
    return state_text(value, ORIGIN_TEXTS);
}
QString to_text(PairConfidence value) {
    return state_text(value, CONFIDENCE_TEXTS);
}
std::optional<Kind> kind_from_text(const QString& text) {
    return state_from_text<Kind>(text, KIND_TEXTS);
}
std::optional<Pairing> pairing_from_text(const QString& text) {
    return state_from_text<Pairing>(text, PAIRING_TEXTS);
}
std::optional<PairOrigin> pair_origin_from_text(const QString& text) {
    return state_from_text<PairOrigin>(text, ORIGIN_TEXTS);
}
std::optional<PairConfidence> pair_confidence_from_text(const QString& text) {
    return state_from_text<PairConfidence>(text, CONFIDENCE_TEXTS);
}

QString Receipt::new_id() {
    // Id128 gives 32 hexadecimal digits without braces or hyphens.
    return QUuid::createUuid().toString(QUuid::Id128);
}

Json Receipt::to_dict() const {
    Json d = Json::object();
    auto str = [](const QString& v) { return v.toStdString(); };
    // ordered_json keeps insertion order, so these assignments fix the order of the keys in the
    // written text, and moving one changes that text. from_dict looks fields up by name and does
    // not depend on the order.
    d["id"] = str(id);
    d["source"] = str(source);
    d["source_path"] = str(source_path);
    d["page"] = page;
    d["image"] = str(image);
    d["original"] = str(original);
    Json quad = Json::array();
    for (const Point& p : crop_quad)
        quad.push_back(Json::array({p[0], p[1]}));
    d["crop_quad"] = std::move(quad);
    d["images"] = text_list(images);
    d["kind"] = str(to_text(kind));
    d["company"] = str(company);
    d["merchant"] = str(merchant);
    d["address"] = str(address);
    d["invoice"] = str(invoice);
    d["date"] = str(date);
    d["total"] = str(total);
    d["vat"] = str(vat);
    d["consolidated"] = consolidated;
    d["invoice_date"] = str(invoice_date);
    d["period_end"] = str(period_end);
    d["invoice_totals"] = invoice_totals;
    d["currency"] = str(currency);
    d["card_evidence"] = str(card_evidence);
    d["name_evidence"] = str(name_evidence);
    d["text"] = str(this->text);
    d["notes"] = str(notes);
    d["confidence"] = str(confidence);
    d["pair_id"] = str(pair_id);
    d["pairing"] = str(to_text(pairing));
    d["pair_origin"] = str(to_text(pair_origin));
    d["pair_confidence"] = str(to_text(pair_confidence));
    d["pair_reason"] = str(pair_reason);
    d["evidence_requested"] = evidence_requested;
    d["pairing_cleared"] = pairing_cleared;
    d["confirmed"] = confirmed;
    d["ignored"] = ignored;
    d["exported"] = exported;
    d["duplicate_of"] = str(duplicate_of);
    d["statement_id"] = str(statement_id);
    d["statement_parent_id"] = str(statement_parent_id);
    // Written number by number because row_box is a vector of any length and not a Box.
    Json row = Json::array();
    for (double v : row_box)
        row.push_back(v);
    d["row_box"] = std::move(row);
    d["account_holder"] = str(account_holder);
    d["holder_source_id"] = str(holder_source_id);
    d["holder_boxes"] = boxes_json(holder_boxes);
    d["sensitive_boxes"] = boxes_json(sensitive_boxes);
    d["manual_redactions"] = boxes_json(manual_redactions);
    // Entries become members named by their key, so two entries with the same key would collapse
    // into the last one. set_packet_boxes prevents that by replacing an existing entry.
    Json packets = Json::object();
    for (const auto& [key, boxes] : packet_redactions)
        packets[key.toStdString()] = boxes_json(boxes);
    d["packet_redactions"] = std::move(packets);
    d["redaction_reviews"] = text_list(redaction_reviews);
    d["bank_debit"] = bank_debit;
    d["bank_currency"] = str(bank_currency);
    d["posted_date"] = str(posted_date);
    d["fx_rate"] = str(fx_rate);
    d["fx_date"] = str(fx_date);
    d["fx_source"] = str(fx_source);
    return d;
}

Receipt Receipt::from_dict(const Json& data) {
    Receipt r;
    // Anything but an object gives a default receipt, not an error.
    if (!data.is_object()) return r;
    // An absent key yields one shared null, which the readers treat like a value of the wrong
    // type. It is static because the returned reference must outlive the call.
    auto get = [&data](const char* key) -> const Json& {
        static const Json missing;
        auto it = data.find(key);
        return it == data.end() ? missing : *it;
    };
    // False for a state that is present but unknown; a missing one simply keeps its default.
    auto state = [&data](const char* key, auto& field, auto fallback, auto parse) {
        auto it = data.find(key);
        return it == data.end() || read_state(*it, field, fallback, parse);
    };
    // Set when kind or pairing is present but unreadable. The |= below does not short-circuit, so
    // pairing is read even after kind has failed.
    bool doubtful = false;
    // A record without a usable identity gets a fresh one; an empty id would read as "no record".
    QString id;
    read_text(get("id"), id);
    if (!id.isEmpty()) r.id = id;
    read_text(get("source"), r.source);
    read_text(get("source_path"), r.source_path);
    read_int(get("page"), r.page);
    read_text(get("image"), r.image);
    read_text(get("original"), r.original);
    read_quad(get("crop_quad"), r.crop_quad);
    read_texts(get("images"), r.images);
    // Falling back to Purchase keeps the record within the reach of batches. Since its
    // confirmation is withdrawn at the end, batches then stops on it until someone has looked at
    // it.
    doubtful |= !state("kind", r.kind, Kind::Purchase, &kind_from_text);
    read_text(get("company"), r.company);
    read_text(get("merchant"), r.merchant);
    read_text(get("address"), r.address);
    read_text(get("invoice"), r.invoice);
    read_text(get("date"), r.date);
    read_text(get("total"), r.total);
    read_text(get("vat"), r.vat);
    read_bool(get("consolidated"), r.consolidated);
    read_text(get("invoice_date"), r.invoice_date);
    read_text(get("period_end"), r.period_end);
    read_bool(get("invoice_totals"), r.invoice_totals);
    // The stored currency is not read: a record loads as EUR whatever it holds, in line with
    // parse_money, which strips only the euro sign and "EUR".
    r.currency = "EUR";
    read_text(get("card_evidence"), r.card_evidence);
    read_text(get("name_evidence"), r.name_evidence);
    read_text(get("text"), r.text);
    read_text(get("notes"), r.notes);
    read_text(get("confidence"), r.confidence);
    read_text(get("pair_id"), r.pair_id);
    doubtful |= !state("pairing", r.pairing, Pairing::Unresolved, &pairing_from_text);
    // Origin and confidence only describe the pairing: unknown ones are dropped without doubting it.
    state("pair_origin", r.pair_origin, PairOrigin::None, &pair_origin_from_text);
    state("pair_confidence", r.pair_confidence, PairConfidence::None, &pair_confidence_from_text);
    read_text(get("pair_reason"), r.pair_reason);
    read_bool(get("evidence_requested"), r.evidence_requested);
    read_bool(get("pairing_cleared"), r.pairing_cleared);
    read_bool(get("confirmed"), r.confirmed);
    read_bool(get("ignored"), r.ignored);
    read_bool(get("exported"), r.exported);
    read_text(get("duplicate_of"), r.duplicate_of);
    read_text(get("statement_id"), r.statement_id);
    read_text(get("statement_parent_id"), r.statement_parent_id);
    // Takes a list of any length, unlike the box fields below, which need exactly four numbers per
    // box.
    read_numbers(get("row_box"), r.row_box);
    read_text(get("account_holder"), r.account_holder);
    read_text(get("holder_source_id"), r.holder_source_id);
    read_boxes(get("holder_boxes"), r.holder_boxes);
    read_boxes(get("sensitive_boxes"), r.sensitive_boxes);
    read_boxes(get("manual_redactions"), r.manual_redactions);
    read_packet_redactions(get("packet_redactions"), r.packet_redactions);
    read_texts(get("redaction_reviews"), r.redaction_reviews);
    read_bool(get("bank_debit"), r.bank_debit);
    read_text(get("bank_currency"), r.bank_currency);
    read_text(get("posted_date"), r.posted_date);
    read_text(get("fx_rate"), r.fx_rate);
    read_text(get("fx_date"), r.fx_date);
    read_text(get("fx_source"), r.fx_source);
    // Changing a purchase's kind or pairing withdraws its confirmation; a record whose state was unreadable
    // has had exactly that happen. Exported records stay locked as they are.
    if (doubtful && !r.exported) r.confirmed = false;
    return r;
}

// Collects every problem instead of stopping at the first, so the user sees them together. An
// empty list means the record is complete, not that it is confirmed; batches checks that
// separately.
QStringList Receipt::problems() const {
    QStringList out;
    if (strip_white(company).isEmpty()) out << "Enter the legal company name.";
    if (strip_white(invoice).isEmpty()) out << "Enter the invoice or receipt number.";
    if (!valid_iso_date(date)) out << "Enter a valid invoice date (YYYY-MM-DD).";
    // Blank or unreadable text gives nullopt, which keeps a missing VAT apart from a VAT of "0".
    const std::optional<Decimal> amount = parse_money(total), tax = parse_money(vat);
    if (amount && tax) {
        // For a total of 24.50, a VAT of 0 or 24.50 is accepted and 24.51 is not. A total of zero
        // is refused.
        if (*amount <= Decimal(0) || *tax < Decimal(0) || *tax > *amount)
            out << "Total must be positive; VAT must be between zero and the total.";
    } else {
        out << "Enter both the total and VAT amount. Missing VAT is not zero.";
    }
    if (pairing == Pairing::Unresolved)
        out << "Choose payment evidence, no card receipt needed, or use without one.";
    // Only Paired needs a partner; the exempt and use-alone states pass without a pair_id.
    if (pairing == Pairing::Paired && pair_id.isEmpty())
        out << "Choose the matching card receipt or bank transaction.";
    if (!duplicate_of.isEmpty())
        out << "Possible duplicate: ignore this item or mark it as a separate purchase.";
    return out;
}

// Null means that the packet has no entry, which differs from an entry with no boxes. The pointer
// leads into packet_redactions, so do not keep it across set_packet_boxes, which may append and
// move the entries.
const Boxes* Receipt::packet_boxes(const QString& key) const {
    for (const auto& [k, boxes] : packet_redactions)
        if (k == key) return &boxes;
    return nullptr;
}

void Receipt::set_packet_boxes(const QString& key, const Boxes& boxes) {
    // Replacing in place keeps the entry's position and the key unique; only a new key is
    // appended.
    for (auto& [k, existing] : packet_redactions) {
        if (k == key) {
            existing = boxes;
            return;
        }
    }
    packet_redactions.emplace_back(key, boxes);
}

std::optional<Decimal> parse_money(const QString& value) {
    QString text = strip_white(value);
    text.remove(QString::fromUtf8("€"));
    text.remove("EUR");
    text.remove(QChar(0x00A0));
    text.remove(QChar(' '));
    const qsizetype comma = text.lastIndexOf(',');
    const qsizetype point = text.lastIndexOf('.');
    // When both marks occur, the later one is the decimal mark and the other separates thousands.
    // "1.234,50" and "1,234.50" both become "1234.50".
    if (comma >= 0 && point >= 0) {
        if (point > comma) {
            text.remove(',');
        } else {
            text.remove('.');
            text.replace(',', '.');
        }
    } else {
        // With one kind of mark, a comma is read as the decimal mark: "24,50" becomes "24.50".
        text.replace(',', '.');
    }
    // The decimal reader ignores surrounding white space left over after the removals.
    const std::optional<Decimal> number = Decimal::parse(strip_white(text));
    if (!number) return std::nullopt;
    // Every accepted amount is brought to two places, so callers compare whole cents.
    return number->quantize(2);
}

std::optional<Decimal> parse_money(const Json& value) {
    if (value.is_string()) return parse_money(QString::fromStdString(value.get<std::string>()));
    // The number goes through its text, so 24.1 is read as those digits and not as the nearest
    // binary fraction.
    if (value.is_number()) return parse_money(number_text(value));
    return std::nullopt;
}

// For places where an amount is required: text that parse_money rejects becomes a message for the
// user instead of nullopt.
Decimal money(const QString& value) {
    const std::optional<Decimal> amount = parse_money(value);
    if (!amount) throw UserError(AMOUNT_MESSAGE);
    return *amount;
}

Decimal money(const Json& value) {
    const std::optional<Decimal> amount = parse_money(value);
    if (!amount) throw UserError(AMOUNT_MESSAGE);
    return *amount;
}

bool valid_iso_date(const QString& text) {
    // The length is tested first because the fixed positions that follow must exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // Checked one by one because toInt alone would also take signs and spaces, as in "+5".
    for (qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int year = text.mid(0, 4).toInt();
    const int month = text.mid(5, 2).toInt();
    const int day = text.mid(8, 2).toInt();
    // QDate knows the length of each month: 2024-02-29 is valid, 2023-02-29 is not.
    return year >= 1 && QDate::isValid(year, month, day);
}

QString month_label(const QString& iso) {
    static const char* const MONTHS[] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                         "MAY",       "JUNE",     "JULY",     "AUGUST",
                                         "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
    // The check also keeps the month between 1 and 12, and so the table index between 0 and 11.
    // "2024-03-15" gives "MARCH2024".
    if (!valid_iso_date(iso)) throw UserError("Enter a valid invoice date (YYYY-MM-DD).");
    return QString(MONTHS[iso.mid(5, 2).toInt() - 1]) + iso.left(4);
}

// The packets hold pointers into `receipts`, so they are usable only while that vector is neither
// resized nor destroyed.
std::vector<std::vector<Receipt*>> batches(std::vector<Receipt>& receipts) {
    struct Keyed {
        Receipt* receipt;
        QString folded;
    };
    std::vector<Keyed> purchases;
    // Ignored, exported and non-purchase records are left out before any check, so they cannot
    // block the rest. The folded company name is kept beside the pointer so that sorting does not
    // fold it again for each comparison.
    for (Receipt& r : receipts)
        if (r.kind == Kind::Purchase && !r.ignored && !r.exported)
            purchases.push_back({&r, casefold(r.company)});
    // Orders by date, company without regard to case, invoice and then id, so the result does not
    // depend on the input order as long as ids differ. ISO dates sort by time when compared as
    // text. An invalid date is only placed somewhere here; the loop below refuses it.
    std::stable_sort(purchases.begin(), purchases.end(), [](const Keyed& a, const Keyed& b) {
        using Pair = std::pair<const QString*, const QString*>;
        for (const Pair& p :
             {Pair{&a.receipt->date, &b.receipt->date}, Pair{&a.folded, &b.folded},
              Pair{&a.receipt->invoice, &b.receipt->invoice}, Pair{&a.receipt->id, &b.receipt->id}}) {
            const int c = compare_code_points(*p.first, *p.second);
            if (c != 0) return c < 0;
        }
        return false;
    });
    std::vector<std::vector<Receipt*>> packets;
    for (const Keyed& k : purchases) {
        Receipt* r = k.receipt;
        const QStringList problems = r->problems();
        // The first unready purchase in sorted order ends the run with an exception, so the caller
        // gets no partial set of packets.
        if (!r->confirmed || !problems.isEmpty()) {
            const QString name = r->company.isEmpty() ? r->source : r->company;
            throw UserError("Review " + name + ": " +
                            (problems.isEmpty() ? QString("Confirm this purchase.") : problems.join("; ")));
        }
        // A packet ends after 17 purchases or at a new month: 40 purchases in one month give
        // packets of 17, 17 and 6. The date order keeps each month together, so comparing
        // "YYYY-MM" with the packet's first record is enough. The empty test must come first, as
        // back() needs an element.
        if (packets.empty() || packets.back().size() >= 17 ||
            packets.back().front()->date.left(7) != r->date.left(7))
            packets.emplace_back();
        packets.back().push_back(r);
    }
    return packets;
}

std::vector<std::vector<Receipt>> batches(const std::vector<Receipt>& receipts) {
    // The copy is not const, so the call below picks the pointer overload; with a const vector
    // this function would call itself.
    std::vector<Receipt> copy = receipts;
    std::vector<std::vector<Receipt>> out;
    for (const auto& packet : batches(copy)) {
        std::vector<Receipt> records;
        records.reserve(packet.size());
        // The pointers lead into `copy`, which ends with this function, so the records are copied
        // out before returning.
        for (const Receipt* r : packet)
            records.push_back(*r);
        out.push_back(std::move(records));
    }
    return out;
}

QString safe_name(const QString& value) {
    QString text;
    text.reserve(value.size());
    for (QChar ch : value) {
        const char16_t c = ch.unicode();
        // Control characters and those that Windows forbids in file names are dropped, not
        // replaced: "A/B: Co" becomes "AB Co".
        if (c <= 0x1F || QStringView(u"<>:\"/\\|?*").contains(ch)) continue;
        text.append(ch);
    }
    // Trimming follows the removal because that can expose new edges: "? Acme." first becomes "
    // Acme." and then "Acme".
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '.'))
        ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '.'))
        --end;
    text = text.mid(start, end - start);
    // A name made up only of removed characters, spaces or dots, such as "..", ends up empty and
    // is refused. Length is counted in code points, so a surrogate pair uses one of the 70 places.
    if (text.isEmpty() || code_point_count(text) > 70) throw UserError(NAME_MESSAGE);
    return text;
}

QString casefold(const QString& value) {
    if (value.isEmpty()) return value;
    const auto* source = reinterpret_cast<const UChar*>(value.utf16());
    const auto length = static_cast<int32_t>(value.size());
    // Full folding at most triples the length of a text.
    QString out(value.size() * 3 + 4, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    // Folding can lengthen a text ("ß" becomes "ss"), so ICU returns the number of UTF-16 units
    // written, and the buffer is cut to that afterwards.
    const int32_t written =
        u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), source, length,
                      U_FOLD_CASE_DEFAULT, &status);
    // If ICU reports an error, Qt's own folding is used, so the caller still gets a text to
    // compare.
    if (U_FAILURE(status)) return value.toCaseFolded();
    out.truncate(written);
    return out;
}

QString strip_white(const QString& value) {
    qsizetype start = 0, end = value.size();
    while (start < end && is_white(value[start].unicode()))
        ++start;
    // Stopping at `start` makes a text of nothing but white space end as an empty range. White
    // space between words is kept.
    while (end > start && is_white(value[end - 1].unicode()))
        --end;
    return value.mid(start, end - start);
}

}  // namespace pellory
