#include "ui/rate_lookup.h"

#include "core/errors.h"
#include "evidence/exchange.h"

namespace pellory {

RatedTransactions look_up_rates(std::vector<Receipt> transactions, const QString& cache_path,
                                const Json& settings, const std::function<bool()>& cancelled) {
    QString message;
    try {
        update_rates(
            transactions, cache_path, [&message](const QString& text) { message = text; }, settings,
            cancelled);
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& error) {
        // The lookup reports its own failures; anything else still ends the lookup with a message.
        message = QString::fromUtf8(error.what());
    }
    return {std::move(transactions), message.isEmpty() ? RATES_READY : message};
}

}  // namespace pellory
