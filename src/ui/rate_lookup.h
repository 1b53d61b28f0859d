#pragma once

// The statement dialog's exchange-rate lookup: fills the rate fields of a private copy of the page's
// transactions. The dialog runs it as a job of its own runner and takes the copy back on its thread.

#include <QString>
#include <functional>
#include <vector>

#include "core/models.h"

namespace pellory {

inline const QString RATES_READY = QStringLiteral("Historical rates ready.");

struct RatedTransactions {
    std::vector<Receipt> transactions;  // the copies with their rate fields filled
    QString message;                    // the lookup's last progress message, or RATES_READY
};

// `settings` are the user's settings (for the rate service's address); `cache_path` the rate cache file.
// Throws Interrupted once `cancelled` is true while the download runs.
RatedTransactions look_up_rates(std::vector<Receipt> transactions, const QString& cache_path,
                                const Json& settings, const std::function<bool()>& cancelled = {});

}  // namespace pellory
