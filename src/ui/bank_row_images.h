#pragma once

// Row images of bank transactions: the transaction's row cut from its statement page with the page's masks
// applied, saved as a PNG in the image cache. Rendering a statement page takes up to seconds, so it is a job
// of the object's own, one page at a time; the window thread only asks, and hears back through `ready`.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <vector>

#include "core/models.h"
#include "ui/jobs.h"

namespace pellory {

class BankRowImages : public QObject {
    Q_OBJECT

  public:
    explicit BankRowImages(QObject* parent = nullptr);
    // Waits for the render under way; what it wrote is found again when next asked for.
    ~BankRowImages() override;

    // The row image of `transaction` saved in the folder `cache` when it is current. Otherwise the row is
    // queued for rendering (together with every row asked for before the render starts) and "" is returned;
    // `ready` names it once its file is written. "" also for rows that have no image: no page, a page that
    // cannot be drawn, no usable box.
    QString path(const Receipt& transaction, const Receipt& statement, const std::filesystem::path& cache);
    // True while `transaction_id` waits for its render.
    bool pending(const QString& transaction_id) const;
    // True while any row waits for its render.
    bool busy() const;
    // Finishes every queued render on the calling thread's behalf (closing, tests, benchmarks).
    void wait();
    // Forgets what is on disk, so that every row is rendered again when next asked for.
    void forget();

  signals:
    void ready(const QStringList& transaction_ids);

  private:
    struct Row {
        QString id;
        std::vector<double> box;
        QString stamp;
        std::filesystem::path target;
        bool saved = false;
    };
    struct Job {
        Receipt statement;
        QString page_stamp;
        std::vector<Row> rows;
    };
    struct Done {
        QString page_stamp;
        QImage page;
        std::vector<Row> rows;
    };

    void schedule();
    void start_next();
    void finish(const Done& done);
    static Done render(Job job, QString cached_stamp, QImage cached_page);

    QHash<QString, QString> stamps_;  // transaction id -> stamp of its row image on disk
    QHash<QString, QString> failed_;  // transaction id -> stamp it could not be rendered with
    std::vector<Job> queue_;          // one job a statement page, in the order first asked for
    QHash<QString, QString> queued_;  // transaction id -> stamp it was queued with (queued or rendering)
    bool scheduled_ = false;
    bool running_ = false;
    // The redacted page rendered last, handed to the next render so rows of one page cost one render.
    QString page_stamp_;
    QImage page_;
    JobRunner renders_{nullptr, 1};
};

}  // namespace pellory
