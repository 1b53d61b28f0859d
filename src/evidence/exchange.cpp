/*
 * Estimates euro values for dollar bank transactions and fills in the rates this needs.
 * update_rates picks the records to rate, reads the cached day-to-rate mapping, downloads only
 * when some valid date has no rate within reach, merges the result into the cache and then writes
 * the rate fields of each picked record. euro_amount later reads the stored rate text, so a dollar
 * record has no estimate until it carries a usable rate. Rates stay text all the way and are
 * parsed only to be checked or divided by.
 */
#include "evidence/exchange.h"

#include <QDate>
#include <QFile>
#include <QUrl>
#include <chrono>
#include <filesystem>

#include "core/endpoints.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/storage.h"
#include "evidence/csv.h"
#include "io/http.h"

namespace pellory {

namespace {

const char* const GETTING_RATES = "Getting historical USD/EUR rates from the ECB…";
const char* const RATES_UNAVAILABLE =
    "Historical rates unavailable. Rates are optional; you can still choose bank evidence, save redactions "
    "and export.";
// Shared by the lookup and the download: the request starts this many days before the earliest
// transaction, so that prior_rate can step back from that day too.
constexpr int WINDOW_DAYS = 7;

// A rate text that is a finite decimal above zero, or nothing.
std::optional<Decimal> positive_rate(const QString& text) {
    const auto rate = Decimal::parse(text.trimmed());
    if (!rate || rate->sign() <= 0) return std::nullopt;
    return rate;
}

// An invalid QDate stands for unusable text, so callers must test isValid() before doing date
// arithmetic.
QDate iso_day(const QString& text) {
    if (!valid_iso_date(text)) return {};
    return QDate::fromString(text, Qt::ISODate);
}

// The reply's (date, rate) rows; throws std::runtime_error when it has no header with both columns.
RateMap reply_rates(const std::string& body) {
    const auto rows = read_csv(QString::fromUtf8(body));
    if (rows.empty()) throw std::runtime_error("empty reply");
    const QStringList& header = rows.front();
    const qsizetype date_column = header.indexOf("TIME_PERIOD");
    const qsizetype value_column = header.indexOf("OBS_VALUE");
    if (date_column < 0 || value_column < 0) throw std::runtime_error("reply without the rate columns");
    RateMap found;
    for (size_t r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        // A row too short to hold both columns is skipped, which also keeps the two index reads
        // below within bounds.
        if (row.size() <= std::max(date_column, value_column)) continue;
        const QString day = row[date_column];
        const QString value = row[value_column];
        // positive_rate trims before parsing, so the last test is what rejects a value with blanks
        // around it. When a day occurs twice, the later row wins.
        if (valid_iso_date(day) && positive_rate(value) && value == value.trimmed()) found[day] = value;
    }
    return found;
}

// Any failure leaves here as an exception, including a status outside 200 to 299; update_rates
// turns it into a progress message.
RateMap download_rates(const QDate& first, const QDate& last, const Json& settings,
                       const std::function<bool()>& cancelled) {
    const QString base = service_base(settings, Service::Ecb);
    HttpRequest request;
    request.method = "GET";
    request.url = base.toStdString() + ECB_URL +
                  "?startPeriod=" + url_encode(first.toString(Qt::ISODate).toStdString()) +
                  "&endPeriod=" + url_encode(last.toString(Qt::ISODate).toStdString()) + "&format=csvdata";
    request.connect_timeout = std::chrono::seconds(8);
    request.read_timeout = std::chrono::seconds(20);
    // 16 shifted by 20 bits is 16 MiB.
    request.max_reply_bytes = 16u << 20;
    request.cancelled = cancelled;
    const HttpResponse response = http_send(request);
    if (response.status < 200 || response.status >= 300) throw std::runtime_error("unsuccessful status");
    return reply_rates(response.body);
}

}  // namespace

// The rate is dollars per euro, hence the division: 108.00 USD at 1.08 gives 100.00 EUR. The total
// is read first, so an unreadable amount is reported before an unsupported currency.
std::optional<Decimal> euro_amount(const Receipt& transaction) {
    const Decimal amount = money(transaction.total);
    if (transaction.bank_currency == "EUR") return amount;
    if (transaction.bank_currency != "USD") throw UserError("Choose the bank transaction currency.");
    const auto rate = positive_rate(transaction.fx_rate);
    if (!rate) return std::nullopt;
    return (amount / *rate).quantize(2, Decimal::Rounding::HalfEven);
}

// Looks up the day itself and then steps back one day at a time, so the nearest earlier rate wins.
// A Sunday gets Friday's rate at back = 2 when the weekend has none.
std::pair<QString, QString> prior_rate(const RateMap& rates, const QString& day) {
    const QDate date = iso_day(day);
    if (!date.isValid()) return {};
    for (int back = 0; back <= WINDOW_DAYS; ++back) {
        const QString key = date.addDays(-back).toString(Qt::ISODate);
        const auto it = rates.find(key);
        if (it != rates.end()) return {it->first, it->second};
    }
    return {};
}

RateMap load_rates(const QString& cache_path) {
    RateMap rates;
    QFile file(cache_path);
    if (!file.open(QIODevice::ReadOnly)) return rates;
    const QByteArray bytes = file.readAll();
    const Json data =
        parse_json(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), false);
    if (!data.is_object()) return rates;
    for (const auto& [key, value] : data.items()) {
        // Entries that are not strings are dropped one by one. The texts are not checked as rates
        // here; euro_amount does that when it uses one.
        if (value.is_string())
            rates[QString::fromStdString(key)] = QString::fromStdString(value.get<std::string>());
    }
    return rates;
}

void update_rates(std::vector<Receipt*>& transactions, const QString& cache_path, const Progress& progress,
                  const Json& settings, const std::function<bool()>& cancelled) {
    std::vector<Receipt*> targets;
    for (Receipt* record : transactions) {
        // A rate entered by hand is left out here and so is never overwritten by the last loop.
        if (record && record->kind == Kind::Bank && record->bank_currency == "USD" &&
            record->fx_source != "Manual")
            targets.push_back(record);
    }
    if (targets.empty()) return;
    auto report = [&](const QString& message) {
        if (progress) progress(message);
    };

    RateMap rates = load_rates(cache_path);
    QDate first, last;
    bool uncovered = false;
    for (const Receipt* target : targets) {
        const QDate day = iso_day(target->date);
        if (!day.isValid()) continue;  // no window to fill: a download could not help it
        if (!first.isValid() || day < first) first = day;
        if (!last.isValid() || day > last) last = day;
        // One uncovered date is enough to download, and the request then spans the dates of all
        // targets, covered or not.
        if (prior_rate(rates, target->date).first.isEmpty()) uncovered = true;
    }

    if (first.isValid() && uncovered) {
        report(QString::fromUtf8(GETTING_RATES));
        try {
            const RateMap fetched = download_rates(first.addDays(-WINDOW_DAYS), last, settings, cancelled);
            // Merging happens before the file is written, so the fetched rates still serve the
            // loop below if saving fails. A fetched value replaces a cached one for the same day.
            for (const auto& [day, value] : fetched)
                rates[day] = value;
            Json data = Json::object();
            for (const auto& [day, value] : rates)
                data[day.toStdString()] = value.toStdString();
            atomic_json(std::filesystem::path(cache_path.toStdU16String()), data);
        } catch (const Interrupted&) {
            // Passed on ahead of the general handler, so a stop skips the loop below and leaves
            // the records' rate fields untouched.
            throw;
        } catch (const std::exception&) {
            report(QString::fromUtf8(RATES_UNAVAILABLE));
        }
    }

    // Runs after a failed download as well, with whatever the cache held. A record without a rate
    // in reach gets all three fields emptied, so no old rate stays beside a date it does not fit.
    for (Receipt* target : targets) {
        const auto [day, rate] = prior_rate(rates, target->date);
        target->fx_date = day;
        target->fx_rate = rate;
        target->fx_source = rate.isEmpty() ? QString() : QStringLiteral("ECB");
    }
}

void update_rates(std::vector<Receipt>& transactions, const QString& cache_path, const Progress& progress,
                  const Json& settings, const std::function<bool()>& cancelled) {
    std::vector<Receipt*> pointers;
    // The pointers refer to the caller's own elements, so the records are changed in place; the
    // vector must not be resized during the call.
    pointers.reserve(transactions.size());
    for (Receipt& record : transactions)
        pointers.push_back(&record);
    update_rates(pointers, cache_path, progress, settings, cancelled);
}

}  // namespace pellory
