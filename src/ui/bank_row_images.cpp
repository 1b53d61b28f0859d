#include "ui/bank_row_images.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "core/platform_support.h"
#include "core/receipt_folder.h"
#include "evidence/bank_groups.h"
#include "ui/review_logic.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

// Seventeen significant digits keep different doubles different as text, so the slightest move of
// a box changes the stamp.
QString box_text(const std::vector<double>& box) {
    QStringList parts;
    for (const double value : box)
        parts << QString::number(value, 'g', 17);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString boxes_text(const Boxes& boxes) {
    QStringList parts;
    for (const Box& box : boxes)
        parts << box_text(std::vector<double>(box.begin(), box.end()));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Edges are fractions of the page: left, top, right, bottom. The size is tested before any element
// is read, and an empty area is refused: {0.1, 0.2, 0.9, 0.2} has no height. NaN fails the
// comparisons and is refused too.
bool usable_box(const std::vector<double>& box) {
    return box.size() == 4 && box[0] >= 0 && box[1] >= 0 && box[2] <= 1 && box[3] <= 1 && box[0] < box[2] &&
           box[1] < box[3];
}

}  // namespace

BankRowImages::BankRowImages(QObject* parent) : QObject(parent) {}

// The render works on its own copies; its runner waits for it.
BankRowImages::~BankRowImages() = default;

QString BankRowImages::path(const Receipt& transaction, const Receipt& statement, const fs::path& cache) {
    if (!is_bank(transaction) || !is_statement(statement) || !usable_box(transaction.row_box)) return {};
    try {
        std::error_code error;
        const fs::path image = to_path(statement.image);
        if (statement.image.isEmpty() || !fs::is_regular_file(image, error)) return {};
        const auto modified = fs::last_write_time(image, error).time_since_epoch();
        if (error) return {};
        // The page's stamp changes with its file, its masks and the way masks are drawn; a row's stamp adds
        // its box and where its file goes.
        const QString page_stamp =
            QStringLiteral("%1|%2|%3|%4")
                .arg(QString::fromUtf8(REDACTION_VERSION), statement.image,
                     QString::number(std::chrono::duration_cast<std::chrono::nanoseconds>(modified).count()),
                     boxes_text(statement.manual_redactions));
        // The id comes from a saved file: only its file part names the preview, so it stays in the cache.
        const fs::path target = cache / to_path(QStringLiteral("bank-preview-") +
                                                record_file_part(transaction.id) + QStringLiteral(".png"));
        const QString stamp = page_stamp + QLatin1Char('|') + box_text(transaction.row_box) +
                              QLatin1Char('|') + path_text(target);
        // The stamp alone is not enough: if the preview was deleted from the cache, the row has to
        // be rendered again.
        if (stamps_.value(transaction.id) == stamp && fs::is_regular_file(target, error))
            return path_text(target);
        // A row already waiting is not queued twice, and one that failed is not tried again with
        // the same stamp; otherwise each repaint would start the same failing render.
        if (queued_.value(transaction.id) == stamp || failed_.value(transaction.id) == stamp) return {};
        queued_.insert(transaction.id, stamp);
        // The running job has already left the queue, so a row asked for during its render gets a
        // new job, which can then use the cached page.
        auto job = std::find_if(queue_.begin(), queue_.end(),
                                [&](const Job& queued) { return queued.page_stamp == page_stamp; });
        if (job == queue_.end()) {
            queue_.push_back(Job{statement, page_stamp, {}});
            // push_back may move the vector's elements, so the iterator is taken anew.
            job = std::prev(queue_.end());
        }
        job->rows.push_back(Row{transaction.id, transaction.row_box, stamp, target, false});
        schedule();
    } catch (const std::exception&) {
        // A page whose file cannot be looked at has no row image.
    }
    return {};
}

bool BankRowImages::pending(const QString& transaction_id) const {
    return queued_.contains(transaction_id);
}

bool BankRowImages::busy() const {
    return !queued_.isEmpty();
}

void BankRowImages::wait() {
    // Each render's end starts the next one queued.
    start_next();
    renders_.wait();
}

// Drops the failures as well, so those rows get another try, and the cached page, so it is drawn
// again. Queued rows and the files themselves stay.
void BankRowImages::forget() {
    stamps_.clear();
    failed_.clear();
    page_stamp_.clear();
    page_ = {};
}

void BankRowImages::schedule() {
    // Rows asked for while the window paints are gathered first, so that one render serves all of a page.
    if (scheduled_) return;
    scheduled_ = true;
    // Bound to this object, so the call is dropped if the object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            scheduled_ = false;
            start_next();
        },
        Qt::QueuedConnection);
}

void BankRowImages::start_next() {
    if (running_ || queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.erase(queue_.begin());
    running_ = true;
    renders_.run<Done>(
        this,
        [job = std::move(job), cached_stamp = page_stamp_, cached_page = page_](const JobControl&) mutable {
            return render(std::move(job), cached_stamp, cached_page);
        },
        [this](JobOutcome<Done> outcome) {
            running_ = false;
            // The render catches what it throws itself.
            if (outcome.value) finish(*outcome.value);
            start_next();
        });
}

void BankRowImages::finish(const Done& done) {
    if (!done.page.isNull()) {
        page_stamp_ = done.page_stamp;
        page_ = done.page;
    }
    QStringList ids;
    for (const Row& row : done.rows) {
        // A row asked for again with another stamp while it rendered stays queued for that one.
        if (queued_.value(row.id) == row.stamp) queued_.remove(row.id);
        if (row.saved) {
            stamps_.insert(row.id, row.stamp);
            ids << row.id;
        } else {
            failed_.insert(row.id, row.stamp);
        }
    }
    if (!ids.isEmpty()) emit ready(ids);
}

BankRowImages::Done BankRowImages::render(Job job, QString cached_stamp, QImage cached_page) {
    Done done;
    done.page_stamp = job.page_stamp;
    done.rows = std::move(job.rows);
    QImage page = cached_stamp == job.page_stamp ? cached_page : QImage();
    if (page.isNull()) {
        try {
            page = redacted_image(job.statement);
        } catch (const std::exception&) {
            page = {};
        }
    }
    // The rows keep saved = false, so finish() records them all as failed with their stamps.
    if (page.isNull()) return done;
    done.page = page;
    for (Row& row : done.rows) {
        // Fractions become pixels by dropping the remainder: on a page 1000 wide, 0.1234 to 0.5
        // becomes 123 to 500, a cut 377 wide. With 0.5001 to 0.5004 both edges fall on 500, and
        // the minimum of 1 keeps the cut from being empty.
        const int x0 = static_cast<int>(row.box[0] * page.width());
        const int y0 = static_cast<int>(row.box[1] * page.height());
        const int x1 = static_cast<int>(row.box[2] * page.width());
        const int y1 = static_cast<int>(row.box[3] * page.height());
        const QImage cut = page.copy(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0));
        std::error_code error;
        fs::create_directories(row.target.parent_path(), error);
        // Each row succeeds or fails by itself, so one failed write does not hold back the others
        // of the page.
        row.saved = !error && cut.save(path_text(row.target), "PNG");
    }
    return done;
}

}  // namespace pellory
