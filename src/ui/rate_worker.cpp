/*
 * Runs update_rates on a separate thread and emits the updated transactions once, unless the
 * lookup is interrupted.
 */
#include "ui/rate_worker.h"

#include "core/errors.h"
#include "evidence/exchange.h"

namespace pellory {

RateWorker::RateWorker(std::vector<Receipt> transactions, const QString& cache_path, const Json& settings,
                       QObject* parent)
    : QThread(parent), transactions_(std::move(transactions)), cache_path_(cache_path), settings_(settings) {
    // A queued signal can carry this vector only when its type is known to the meta-object system.
    qRegisterMetaType<std::vector<Receipt>>();
}

void RateWorker::run() {
    // Each progress report overwrites this text, so the last one remains for the signal.
    QString message;
    try {
        update_rates(
            transactions_, cache_path_, [&message](const QString& text) { message = text; }, settings_,
            [this] { return isInterruptionRequested(); });
    } catch (const Interrupted&) {
        return;
    } catch (const std::exception& error) {
        // The lookup reports its own failures; anything else still ends the lookup with a message.
        message = QString::fromUtf8(error.what());
    }
    emit completed(transactions_, message.isEmpty() ? RATES_READY : message);
}

}  // namespace pellory
