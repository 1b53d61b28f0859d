#pragma once

// The statement dialog's exchange-rate lookup: fills the rate fields of a private copy of the page's
// transactions on its own thread and hands the copy back by a queued signal.

#include <QString>
#include <QThread>
#include <vector>

#include "core/models.h"
#include "ui/workers.h"

namespace pellory {

inline const QString RATES_READY = QStringLiteral("Historical rates ready.");

class RateWorker : public QThread {
    Q_OBJECT

  public:
    // `settings` are the user's settings (for the rate service's address); `cache_path` the rate cache file.
    RateWorker(std::vector<Receipt> transactions, const QString& cache_path, const Json& settings,
               QObject* parent = nullptr);

  signals:
    // The copies with their rate fields filled, and the last progress message of the lookup (or
    // RATES_READY when it reported none). Not emitted when the lookup was interrupted.
    void completed(const std::vector<pellory::Receipt>& transactions, const QString& message);

  protected:
    void run() override;

  private:
    std::vector<Receipt> transactions_;
    QString cache_path_;
    Json settings_;
};

}  // namespace pellory
