/*
 * Prices AI requests from their token counts, estimates what a set of images will cost, builds the
 * JSON usage records and turns stored records into a text summary. Model names pass through the
 * price tables in rates, and the estimates and both record builders rest on that lookup. A record
 * starts with zero counts, unknown usage and a null cost, then is filled in stages, with an early
 * return as soon as a reply is incomplete or inconsistent. It can therefore hold known usage
 * beside a null cost. The summary reads such records leniently, adds up the costs it can parse and
 * counts the rest as unknown.
 */
#include "reading/costs.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace pellory {

namespace {

// Matches a dashed date at the very end of a model name, such as "-2025-01-31". The pattern is
// compiled on the first call and shared by later ones.
const QRegularExpression& date_suffix() {
    static const QRegularExpression re(QStringLiteral("-\\d{4}-\\d{2}-\\d{2}$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The text must be a number that Decimal::parse accepts, because its result is dereferenced
// unchecked. Callers here pass price table entries and the literal "1.25", not outside input.
Decimal decimal_of(std::string_view text) {
    return *Decimal::parse(text);
}

// Compares names exactly, case included, and the first matching row wins. The price strings are
// parsed at each successful lookup, and the template lets tables of different lengths share the
// code.
template <size_t N>
std::optional<Rates> find_rates(const std::array<ModelPrice, N>& table, const QString& model) {
    for (const ModelPrice& entry : table) {
        if (model == QLatin1String(entry.id))
            return Rates{decimal_of(entry.input), decimal_of(entry.cached), decimal_of(entry.output)};
    }
    return std::nullopt;
}

// The largest token count believed for one request: far beyond any real request, and small enough that
// no sum of counts over any number of records that fit in memory can overflow.
constexpr long long MAX_TOKENS = 1'000'000'000'000LL;

// A JSON integer (never a boolean or a real) that fits in 64 bits.
std::optional<long long> json_int(const Json& value) {
    // This test comes first because the JSON library also reports unsigned numbers as integers,
    // and the second branch would convert them without a range check.
    if (value.is_number_unsigned()) {
        const auto v = value.get<unsigned long long>();
        // A value above the largest long long would change its meaning in the cast below, so it is
        // refused here.
        if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(v);
    }
    if (value.is_number_integer()) return value.get<long long>();
    return std::nullopt;
}

// A token count: a JSON integer from 0 to MAX_TOKENS.
std::optional<long long> token_count(const Json& value) {
    const auto v = json_int(value);
    if (!v || *v < 0 || *v > MAX_TOKENS) return std::nullopt;
    return v;
}

// A member of an object; null when the object is not an object or lacks the key.
const Json& member(const Json& object, const char* key) {
    // One lasting null value lets the function return a reference even when nothing is found, so
    // calls can be nested without checks between them. Other results point into the object, which
    // must outlive them.
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// An optional token count: missing or null gives `fallback`; anything but a token count gives nullopt.
std::optional<long long> optional_int(const Json& value, long long fallback = 0) {
    // A missing key and an explicit null look the same here, since member gives null for both. A
    // present but wrong value, such as "5" or -1, is an error rather than the fallback.
    if (value.is_null()) return fallback;
    return token_count(value);
}

// The truth value a JSON value has in a plain condition: null, false, 0, "" and empty containers are false.
bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    // A very large unsigned number may turn negative in this conversion but can't become 0, so the
    // answer holds.
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.empty();
}

// Id128 writes the UUID as 32 hexadecimal digits without braces or hyphens.
QString new_request_id() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Now in UTC, ISO 8601 with microseconds (left out when zero) and the offset written +00:00.
QString utc_now() {
    const auto now = std::chrono::system_clock::now();
    // The remainder keeps the part below one second: 1.25 seconds past a full second count leaves
    // 250000.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    QString out = QString::fromLatin1(text);
    // The padding to six digits keeps the place value: 42 microseconds become ".000042", not
    // ".42".
    if (micros != 0) out += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    return out + QStringLiteral("+00:00");
}

// Digits with a comma every three places: "1234567" -> "1,234,567" (a leading minus sign is kept).
QString group_thousands(const QString& digits) {
    const bool negative = digits.startsWith(QLatin1Char('-'));
    QString body = negative ? digits.mid(1) : digits;
    // Works from the right so that an insertion doesn't shift the positions still to come.
    // "1234567" gets commas at 4 and then at 1; "123" starts at 0 and gets none, so no comma can
    // lead.
    for (qsizetype i = body.size() - 3; i > 0; i -= 3)
        body.insert(i, QLatin1Char(','));
    return negative ? QStringLiteral("-") + body : body;
}

QString count_text(long long value) {
    return group_thousands(QString::number(value));
}

// A count read leniently from a stored record: anything but a token count (a negative or absurd number
// included) counts as 0.
long long stored_count(const Json& record, const char* key) {
    // Missing keys and records that are not objects also end up as 0, because member gives null
    // for them.
    return token_count(member(record, key)).value_or(0);
}

// a + b, held at the largest long long rather than overflowing (both are at least 0).
long long add_counts(long long a, long long b) {
    long long sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<long long>::max() : sum;
}

}  // namespace

std::optional<Rates> rates(const QString& model) {
    // The dated form of a model shares the price of its undated name. In the Claude table the full
    // name is tried first, so a row listed with its date wins over the undated row. No match gives
    // nullopt, which callers treat as an unknown price, not as free.
    QString undated = model;
    undated.remove(date_suffix());
    if (auto found = find_rates(MODELS, undated)) return found;
    if (auto found = find_rates(CLAUDE_MODELS, model)) return found;
    return find_rates(CLAUDE_MODELS, undated);
}

// The inputs include the cached ones, so these are taken out before the full rate applies: with
// 1000 inputs of which 400 cached, 600 are charged at the input rate and 400 at the cached rate.
// Callers must keep cached at or below inputs, or the first term turns negative.
std::optional<Decimal> token_cost(const QString& model, long long inputs, long long outputs,
                                  long long cached) {
    const auto price = rates(model);
    if (!price) return std::nullopt;
    const Decimal total = Decimal(inputs - cached) * price->input + Decimal(cached) * price->cached +
                          Decimal(outputs) * price->output;
    // Table prices are per million tokens, hence one division after the products are added.
    return total / Decimal(1000000);
}

QString usd(const Decimal& value) {
    // Commas go into the whole part alone, so the text is split at the point that the four fixed
    // decimals bring: 1234.5 becomes "$1,234.5000 USD".
    const QString fixed = QString::fromStdString(value.to_fixed(4));
    const qsizetype point = fixed.indexOf(QLatin1Char('.'));
    return QStringLiteral("$") + group_thousands(fixed.left(point)) + fixed.mid(point) +
           QStringLiteral(" USD");
}

// Counts 32-pixel patches after scaling, times 1.2, rounded up. A 3000 x 1500 image is scaled to
// 2048 x 1024, which is 64 x 32 = 2048 patches and 2458 tokens. Sizes of zero or less count as 1,
// which also keeps the divisions below defined.
long long image_tokens(long long width, long long height) {
    double w = static_cast<double>(std::max(1LL, width));
    double h = static_cast<double>(std::max(1LL, height));
    // Fit within 2048 pixels on the longer side, never enlarging; sides round half to even.
    const double scale = std::min(1.0, 2048.0 / std::max(w, h));
    w = std::max(1.0, std::nearbyint(w * scale));
    h = std::max(1.0, std::nearbyint(h * scale));
    const auto patches = [](double side) { return std::ceil(side / 32.0); };
    if (patches(w) * patches(h) > 2500.0) {
        // Shrink to at most 2500 whole 32-pixel patches.
        double factor = std::sqrt(2560000.0 / (w * h));
        factor *= std::min(std::floor(w * factor / 32.0) / (w * factor / 32.0),
                           std::floor(h * factor / 32.0) / (h * factor / 32.0));
        w = std::max(1.0, std::floor(w * factor));
        h = std::max(1.0, std::floor(h * factor));
    }
    return static_cast<long long>(std::ceil(patches(w) * patches(h) * 1.2));
}

// Scales by the tightest of three limits, which are no enlarging, the longest edge and the area of
// the token budget at 28 x 28 = 784 pixels each, then counts the blocks started on both sides. A
// 1000 x 1000 image isn't scaled and gives 36 x 36 = 1296 tokens.
long long claude_image_tokens(long long width, long long height, const QString& model) {
    const bool haiku = model.contains(QLatin1String("haiku-4-5"));
    const double edge = haiku ? 1568.0 : 2576.0;
    const long long budget = haiku ? 1568 : 4784;
    const double w = static_cast<double>(std::max(1LL, width));
    const double h = static_cast<double>(std::max(1LL, height));
    const double scale =
        std::min({1.0, edge / std::max(w, h), std::sqrt(static_cast<double>(budget) * 784.0 / (w * h))});
    const auto tokens = static_cast<long long>(std::ceil(w * scale / 28.0)) *
                        static_cast<long long>(std::ceil(h * scale / 28.0));
    // Rounding both sides up can pass the budget: a 2000 x 2000 image on the smaller budget comes
    // to 40 x 40 = 1600 and is held at 1568.
    return std::min(budget, tokens);
}

std::optional<CostEstimate> estimate_cost(const QString& model, const std::vector<QSize>& sizes) {
    // This check also guards the unchecked dereferences of token_cost below, which looks up the
    // same model.
    if (!rates(model)) return std::nullopt;
    const bool claude = model.startsWith(QLatin1String("claude-"));
    CostEstimate estimate;
    // A 1000 x 1000 image adds 1296 + 2600 = 3896 tokens for a Claude model and 2 x 1229 + 1800 =
    // 4258 for another.
    for (const QSize& size : sizes) {
        // Text allowance for the instructions and the schema; OpenAI gets the region twice (upright and
        // turned half a turn).
        estimate.input_tokens += claude ? claude_image_tokens(size.width(), size.height(), model) + 2600
                                        : 2 * image_tokens(size.width(), size.height()) + 1800;
    }
    estimate.calls = static_cast<long long>(sizes.size());
    // The three figures share the same input and differ in the output assumed for each call; one
    // image is one call.
    estimate.low = *token_cost(model, estimate.input_tokens, estimate.calls * 500);
    estimate.high = *token_cost(model, estimate.input_tokens, estimate.calls * 6000);
    estimate.ceiling = *token_cost(model, estimate.input_tokens, estimate.calls * MAX_OUTPUT_TOKENS);
    return estimate;
}

Json usage_record(const QString& model, const Json& body, const QString& request_id, const QString& status,
                  bool no_charge) {
    // The model named in the reply takes precedence over the requested one, and the price lookup
    // further down uses whichever was stored.
    const Json& reported_model = member(body, "model");
    Json record = Json::object();
    record["id"] = (request_id.isEmpty() ? new_request_id() : request_id).toStdString();
    record["model"] = reported_model.is_string() && !reported_model.get_ref<const std::string&>().empty()
                          ? reported_model.get<std::string>()
                          : model.toStdString();
    record["provider"] = "OpenAI";
    record["time"] = utc_now().toStdString();
    record["status"] = status.toStdString();
    record["pricing_date"] = PRICING_DATE;
    // Null means the cost is unknown, which the summary counts and reports; it isn't the same as
    // the "0" stored for a request without charge.
    record["cost_usd"] = nullptr;
    record["usage_known"] = false;
    record["input_tokens"] = 0;
    record["output_tokens"] = 0;
    record["cached_tokens"] = 0;
    record["reasoning_tokens"] = 0;
    record["total_tokens"] = 0;
    // A request without charge is fully known at zero, so the body's usage is not read at all.
    if (no_charge) {
        record["usage_known"] = true;
        record["cost_usd"] = "0";
        return record;
    }

    const Json& usage = member(body, "usage");
    if (!usage.is_object()) return record;
    const auto inputs = token_count(member(usage, "input_tokens"));
    const auto outputs = token_count(member(usage, "output_tokens"));
    if (!inputs || !outputs) return record;
    const Json& input_details = member(usage, "input_tokens_details");
    const Json& output_details = member(usage, "output_tokens_details");
    // The detail objects may be absent, but one of another type makes the whole usage unknown
    // rather than being read as zero.
    if (!input_details.is_null() && !input_details.is_object()) return record;
    if (!output_details.is_null() && !output_details.is_object()) return record;
    const auto cached = optional_int(member(input_details, "cached_tokens"));
    const auto reasoning = optional_int(member(output_details, "reasoning_tokens"));
    // Cached tokens are part of the input and reasoning tokens part of the output, so a part
    // larger than its whole marks the usage as inconsistent.
    if (!cached || *cached < 0 || *cached > *inputs) return record;
    if (!reasoning || *reasoning < 0 || *reasoning > *outputs) return record;

    // Counts are written after all checks have passed, so a record never holds half a set. From
    // here on an early return leaves the counts known and the cost null.
    record["usage_known"] = true;
    record["input_tokens"] = *inputs;
    record["output_tokens"] = *outputs;
    record["cached_tokens"] = *cached;
    record["reasoning_tokens"] = *reasoning;
    record["total_tokens"] = *inputs + *outputs;

    // Prices are those of the standard tier without cache writes; anything else is left to the provider's
    // own billing.
    const Json& tier = member(body, "service_tier");
    if (!tier.is_null() && tier != "default") return record;
    if (truthy(member(input_details, "cache_write_tokens"))) return record;
    const auto cost =
        token_cost(QString::fromStdString(record["model"].get<std::string>()), *inputs, *outputs, *cached);
    // Stored as text, since the summary accepts costs in string form and a JSON real could lose
    // decimal digits.
    if (cost) record["cost_usd"] = cost->to_string();
    return record;
}

Json claude_usage_record(const QString& model, const Json& body, const QString& request_id,
                         const QString& status, bool no_charge) {
    // The null body makes the shared builder stop at its defaults, giving the id, time, status and
    // any zero charge without reading Claude's usage by the other provider's rules. The reported
    // model must therefore be applied again below.
    Json record = usage_record(model, Json(), request_id, status, no_charge);
    const Json& reported_model = member(body, "model");
    record["provider"] = "Claude";
    if (reported_model.is_string() && !reported_model.get_ref<const std::string&>().empty())
        record["model"] = reported_model.get<std::string>();
    record["pricing_date"] = CLAUDE_PRICING_DATE;
    record["cache_creation_tokens"] = 0;
    record["reasoning_known"] = false;
    const Json& usage = member(body, "usage");
    if (no_charge || !usage.is_object()) return record;

    const auto inputs = token_count(member(usage, "input_tokens"));
    const auto outputs = token_count(member(usage, "output_tokens"));
    // The cache counts may be absent or null when no cache was involved.
    const auto reads = optional_int(member(usage, "cache_read_input_tokens"));
    const auto writes = optional_int(member(usage, "cache_creation_input_tokens"));
    if (!inputs || !outputs || !reads || !writes) return record;
    if (*inputs < 0 || *outputs < 0 || *reads < 0 || *writes < 0) return record;

    // Here the plain input count excludes cache reads and writes, so the three are added: 100 +
    // 900 + 50 gives 1050. Each is at most MAX_TOKENS, so the sum can't overflow.
    const long long all_inputs = *inputs + *reads + *writes;
    record["usage_known"] = true;
    record["input_tokens"] = all_inputs;
    record["output_tokens"] = *outputs;
    record["total_tokens"] = all_inputs + *outputs;
    record["cached_tokens"] = *reads;
    record["cache_creation_tokens"] = *writes;
    // A missing or impossible thinking count leaves reasoning_known false but doesn't spoil the
    // rest of the record.
    const auto thinking = token_count(member(member(usage, "output_tokens_details"), "thinking_tokens"));
    if (thinking && *thinking >= 0 && *thinking <= *outputs) {
        record["reasoning_tokens"] = *thinking;
        record["reasoning_known"] = true;
    }

    const auto price = rates(QString::fromStdString(record["model"].get<std::string>()));
    if (!price) return record;
    // The plain inputs already exclude cached tokens, so nothing is subtracted as token_cost would
    // do.
    Decimal cost =
        Decimal(*inputs) * price->input + Decimal(*reads) * price->cached + Decimal(*outputs) * price->output;
    // Writes cost 1.25 times the input rate when kept five minutes and twice when kept an hour. A
    // split of 600 and 400 costs as much as 750 + 800 = 1550 plain input tokens. Without a split
    // that adds up to the total, the cost stays null.
    if (*writes > 0) {
        const Json& creation = member(usage, "cache_creation");
        const auto five_minutes = optional_int(member(creation, "ephemeral_5m_input_tokens"));
        const auto one_hour = optional_int(member(creation, "ephemeral_1h_input_tokens"));
        if (!five_minutes || !one_hour || *five_minutes < 0 || *one_hour < 0 ||
            *five_minutes + *one_hour != *writes)
            return record;
        cost +=
            price->input * (decimal_of("1.25") * Decimal(*five_minutes) + Decimal(2) * Decimal(*one_hour));
    }
    // Other tiers, regional processing and server tools are billed differently.
    const Json& tier = member(usage, "service_tier");
    if (!tier.is_null() && tier != "standard") return record;
    const Json& geo = member(usage, "inference_geo");
    if (!geo.is_null() && geo != "global") return record;
    const Json& tools = member(usage, "server_tool_use");
    // A tool counter of 0 changes nothing; one use leaves the cost null.
    if (tools.is_object())
        for (const auto& [name, value] : tools.items())
            if (truthy(value)) return record;
    record["cost_usd"] = (cost / Decimal(1000000)).to_string();
    return record;
}

QString usage_summary(const std::vector<Json>& records, bool legacy) {
    Decimal total;
    long long unknown = 0, inputs = 0, outputs = 0, cached = 0, reasoning = 0;
    bool claude = false;
    for (const Json& record : records) {
        const Json& cost_text = member(record, "cost_usd");
        std::optional<Decimal> cost;
        if (cost_text.is_string()) cost = Decimal::parse(cost_text.get_ref<const std::string&>());
        if (cost && cost->sign() < 0) cost.reset();  // never a charge below nothing
        if (cost) total += *cost;
        // A record is unknown when its usage or its cost is missing, yet a cost that can be read
        // has already been added to the total.
        if (!truthy(member(record, "usage_known")) || !cost) ++unknown;
        inputs = add_counts(inputs, stored_count(record, "input_tokens"));
        outputs = add_counts(outputs, stored_count(record, "output_tokens"));
        cached = add_counts(cached, stored_count(record, "cached_tokens"));
        reasoning = add_counts(reasoning, stored_count(record, "reasoning_tokens"));
        if (member(record, "provider") == "Claude") claude = true;
    }

    QStringList lines;
    lines << QStringLiteral("Recorded AI usage for this receipt folder");
    lines << QStringLiteral("Cost from actual usage: ") + usd(total) +
                 (unknown > 0 || legacy ? QStringLiteral(" (known portion only)") : QString());
    // Cached and reasoning tokens are parts of the input and output, so they get a line of their
    // own and are not added to this total.
    lines << QStringLiteral("Tokens used: ") + count_text(add_counts(inputs, outputs)) +
                 QStringLiteral(" total · ") + count_text(inputs) + QStringLiteral(" input · ") +
                 count_text(outputs) + QStringLiteral(" output");
    lines << QStringLiteral("Included above: ") + count_text(cached) + QStringLiteral(" cached input · ") +
                 count_text(reasoning) + QStringLiteral(" reasoning output");
    lines << QStringLiteral(
        "Includes reads, retries and ignored items since the last Start over. Creating files adds no API "
        "cost.");
    if (unknown > 0)
        lines << QString::number(unknown) +
                     QStringLiteral(
                         " request(s) have unavailable usage or pricing; check the provider Usage "
                         "dashboard for the full charge.");
    if (legacy)
        lines << QStringLiteral(
            "Usage for receipts read before version 1.3 was not recorded and is not included.");
    if (records.empty() && !legacy)
        lines << QStringLiteral("No AI requests recorded. Text recognition has no API cost.");
    if (claude)
        lines << QStringLiteral(
            "Claude cache writes are included in input totals. Thinking tokens, when not reported "
            "separately, are "
            "included in output totals.");
    lines << QStringLiteral("Calculated at saved standard USD rates (OpenAI: ") +
                 QLatin1String(PRICING_DATE) + QStringLiteral("; Claude: ") +
                 QLatin1String(CLAUDE_PRICING_DATE) + QStringLiteral("); provider billing is authoritative.");
    return lines.join(QLatin1Char('\n'));
}

QString usage_summary(const Json& records, bool legacy) {
    std::vector<Json> list;
    // Anything but an array is treated as no records. The elements are copied into a vector, which
    // selects the other overload.
    if (records.is_array()) list.assign(records.begin(), records.end());
    return usage_summary(list, legacy);
}

}  // namespace pellory
