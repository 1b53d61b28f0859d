#pragma once

// USD-per-EUR reference rates for bank transactions in US dollars: the EUR estimate used for matching and
// display, the rate of a day from a mapping of dates, and the lookup that fills the rate fields from the
// local cache and, when needed, from the central bank's data API. Only dates ever leave the machine.

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/decimal.h"
#include "core/models.h"

namespace pellory {

// Path and fixed query of the daily USD-per-EUR reference-rate series, below the service's base address.
inline constexpr const char* ECB_URL = "/service/data/EXR/D.USD.EUR.SP00.A";

// ISO date -> rate text exactly as received.
using RateMap = std::map<QString, QString>;
using Progress = std::function<void(const QString&)>;

// The EUR estimate of a bank transaction, two places (half-even), or nothing when a USD transaction has no
// usable rate. UserError for an unreadable total (the amount message) or a currency other than EUR and USD
// ("Choose the bank transaction currency.").
std::optional<Decimal> euro_amount(const Receipt& transaction);

// (rate date, rate text) of the day itself or the nearest of the seven days before it present in `rates`;
// two empty texts when `day` is not an ISO date or none of the eight days is present.
std::pair<QString, QString> prior_rate(const RateMap& rates, const QString& day);

// Fills fx_date, fx_rate and fx_source of the USD bank transactions not rated by hand, from the cache at
// `cache_path` and, when a date is not covered, from one download that is then merged into the cache.
// Never throws for a failed lookup: it is reported once through `progress`. `settings` are the user
// settings (for the service's base address); empty settings mean the public default. `cancelled` is asked
// while the download runs; a stop passes on as Interrupted and changes nothing.
void update_rates(std::vector<Receipt>& transactions, const QString& cache_path,
                  const Progress& progress = {}, const Json& settings = Json::object(),
                  const std::function<bool()>& cancelled = {});
void update_rates(std::vector<Receipt*>& transactions, const QString& cache_path,
                  const Progress& progress = {}, const Json& settings = Json::object(),
                  const std::function<bool()>& cancelled = {});

// The cache file's mapping; empty for a missing, unreadable or invalid file (never throws).
RateMap load_rates(const QString& cache_path);

}  // namespace pellory
