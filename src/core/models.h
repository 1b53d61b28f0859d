#pragma once

// The one record every document and statement row becomes, and the rules all parts share for amounts,
// review problems, monthly packets and file-name words.

#include <QString>
#include <QStringList>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/decimal.h"

namespace pellory {

using Json = nlohmann::ordered_json;

// Four fractions [x0, y0, x1, y1] of one page image, origin top left, y downward.
using Box = std::array<double, 4>;
using Boxes = std::vector<Box>;
// One corner [x, y] of a crop quad, as fractions of the original page image.
using Point = std::array<double, 2>;
using Quad = std::vector<Point>;  // empty, or four corners TL, TR, BR, BL
// Boxes drawn for one packet only, keyed by that packet's key, in the order they were added.
using PacketRedactions = std::vector<std::pair<QString, Boxes>>;

// What a record is. Stored as "purchase", "card", "support", "statement" and "bank".
enum class Kind { Purchase, Card, Support, Statement, Bank };
// Payment-evidence state of a purchase: "unresolved", "paired", "exempt" (no card receipt needed) and
// "use_alone" (used without evidence).
enum class Pairing { Unresolved, Paired, Exempt, UseAlone };
// Who set the pairing: nobody (""), "auto" or "manual".
enum class PairOrigin { None, Auto, Manual };
// Strength of an automatic pairing: none (""), "strong", "possible" or "weak".
enum class PairConfidence { None, Strong, Possible, Weak };

// The stored texts of the states above. The readers accept exactly these texts and nothing else.
QString to_text(Kind value);
QString to_text(Pairing value);
QString to_text(PairOrigin value);
QString to_text(PairConfidence value);
std::optional<Kind> kind_from_text(const QString& text);
std::optional<Pairing> pairing_from_text(const QString& text);
std::optional<PairOrigin> pair_origin_from_text(const QString& text);
std::optional<PairConfidence> pair_confidence_from_text(const QString& text);

struct Receipt {
    QString id = new_id();
    QString source;
    QString source_path;
    int page = 1;
    QString image;
    QString original;
    Quad crop_quad;
    QStringList images;
    Kind kind = Kind::Purchase;
    QString company;
    QString merchant;
    QString address;
    QString invoice;
    QString date;
    QString total;
    QString vat;
    bool consolidated = false;
    QString invoice_date;
    QString period_end;
    bool invoice_totals = false;
    QString currency = "EUR";
    QString card_evidence;
    QString name_evidence;
    QString text;
    QString notes;
    QString confidence = "low";
    QString pair_id;
    Pairing pairing = Pairing::Unresolved;
    PairOrigin pair_origin = PairOrigin::None;
    PairConfidence pair_confidence = PairConfidence::None;
    QString pair_reason;
    bool evidence_requested = false;
    bool pairing_cleared = false;
    bool confirmed = false;
    bool ignored = false;
    bool exported = false;
    QString duplicate_of;
    QString statement_id;
    QString statement_parent_id;
    std::vector<double> row_box;  // empty, or one box of four fractions
    QString account_holder;
    QString holder_source_id;
    Boxes holder_boxes;
    Boxes sensitive_boxes;
    Boxes manual_redactions;
    PacketRedactions packet_redactions;
    QStringList redaction_reviews;
    bool bank_debit = true;
    QString bank_currency = "EUR";
    QString posted_date;
    QString fx_rate;
    QString fx_date;
    QString fx_source;

    // 32 lowercase hexadecimal digits of a fresh random version-4 UUID.
    static QString new_id();

    // The JSON form: every field under its own name, in the order above.
    Json to_dict() const;
    // Lenient: unknown keys are ignored, missing keys take their defaults, values of the wrong type are
    // coerced where that is plain (a number for a text) and defaulted otherwise. Never throws.
    // `currency` is always "EUR" afterwards. A state that is not one of its stored texts loads as the state
    // that asks for review: pairing unresolved, no origin or confidence, and an unknown kind as an
    // unconfirmed purchase (its confirmation cannot have been about what it now is).
    static Receipt from_dict(const Json& data);

    // Review problems of a purchase, as user messages, in their fixed order; empty means confirmable.
    QStringList problems() const;

    // Helpers for the packet-only redactions.
    const Boxes* packet_boxes(const QString& key) const;
    void set_packet_boxes(const QString& key, const Boxes& boxes);
};

// Text of any amount into an exact decimal with two places (half-even): white space, "€", "EUR" and
// no-break spaces are dropped, and of a comma and a point the later one is the decimal mark (a lone comma
// is one). Empty when it is not an amount (junk, NaN, infinities, more than 28 digits); never throws.
// A JSON number is read as its text; anything but a number or a string is not an amount.
std::optional<Decimal> parse_money(const QString& value);
std::optional<Decimal> parse_money(const Json& value);

// parse_money() for what the user typed: UserError "Enter an amount such as 24.50." when it is not an
// amount.
Decimal money(const QString& value);
Decimal money(const Json& value);

// "2024-07-15" -> "JULY2024".
QString month_label(const QString& iso);

// True when `text` is a real calendar day written YYYY-MM-DD.
bool valid_iso_date(const QString& text);

// The confirmed purchases grouped into monthly packets of at most 17, or UserError naming the first
// purchase that still needs review.
std::vector<std::vector<Receipt*>> batches(std::vector<Receipt>& receipts);
std::vector<std::vector<Receipt>> batches(const std::vector<Receipt>& receipts);

// Country or last name cleaned for file names; UserError when empty or longer than 70 characters.
QString safe_name(const QString& value);

// Full Unicode case folding ("Straße" -> "strasse").
QString casefold(const QString& value);
// Python's str.strip(): white space of the Unicode database removed at both ends.
QString strip_white(const QString& value);

}  // namespace pellory
