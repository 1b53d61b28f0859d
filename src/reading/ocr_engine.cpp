#include "reading/ocr_engine.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QRegularExpression>
#include <QTransform>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/errors.h"
#include "core/platform_support.h"
#include "io/image.h"
#include "reading/recognition_image.h"

namespace pellory {

namespace {

using tesseract::PageSegMode;
using tesseract::TessBaseAPI;

constexpr int READ_BOUND = 2800;
constexpr int SIZED_BOUND = 4200;
constexpr int WORDS_BOUND = 3300;
constexpr int PROBE_BOUND = 2000;
constexpr std::array<int, 4> TRIAL_ANGLES = {0, 180, 90, 270};
constexpr int MINIMUM_SCORE = 55;
constexpr int MINIMUM_GAIN = 3;

// Debian's Tesseract runs OpenMP teams inside each recognition; on a small machine they cost far more than
// they give. The setting belongs to the calling thread, so every thread that recognises makes it.
void cap_openmp() {
    omp_set_max_active_levels(0);
    omp_set_num_threads(1);
}

std::unique_ptr<TessBaseAPI> open_tesseract() {
    const std::string folder = asset_path(QStringLiteral("tessdata")).string();
    auto api = std::make_unique<TessBaseAPI>();
    if (api->Init(folder.c_str(), "est+eng", tesseract::OEM_LSTM_ONLY) != 0) {
        api->End();
        throw UserError(QStringLiteral("The text recognition data (Estonian and English) could not be loaded "
                                       "from %1.")
                            .arg(QString::fromStdString(folder)));
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    return api;
}

// The image turned counter-clockwise by a quarter-turn multiple, the canvas enlarged to hold it.
QImage turned(const QImage& image, int angle) {
    if (angle % 360 == 0) return image;
    return image.transformed(QTransform().rotate(-angle));
}

// The image in grey levels, contrast stretched, shrunk to fit within bound x bound (never enlarged).
// Grey conversion and stretching are per pixel and quarter turns move pixels only, so turning the result
// gives the same picture as turning first.
QImage prepared(const QImage& image, int bound) {
    if (image.isNull()) return {};
    QImage grey =
        (image.hasAlphaChannel() ? to_rgb(image) : image).convertToFormat(QImage::Format_Grayscale8);
    stretch_contrast(grey);
    if (grey.width() > bound || grey.height() > bound)
        grey = grey.scaled(bound, bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return grey;
}

struct Recognition {
    QString text;
    int confidence = 0;
};

// How the recognizer parts ink from paper. Global: one threshold for the page (Otsu's). Local: a threshold
// for each neighbourhood (Sauvola's), for a light page on a light surface, where one threshold for the page
// falls between paper and surface and loses the text.
enum class Threshold { Global, Local };

// Sets the mode, the threshold and then the image, and recognises. An empty image gives no text.
Recognition recognise(TessBaseAPI& api, const QImage& grey, PageSegMode mode,
                      Threshold threshold = Threshold::Global) {
    cap_openmp();
    api.SetPageSegMode(mode);
    api.SetVariable("thresholding_method", threshold == Threshold::Local ? "2" : "0");
    if (grey.isNull() || grey.width() < 1 || grey.height() < 1) return {};
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, static_cast<int>(grey.bytesPerLine()));
    Recognition result;
    const std::unique_ptr<char[]> text(api.GetUTF8Text());
    if (text) result.text = QString::fromUtf8(text.get());
    result.confidence = std::max(0, api.MeanTextConf());
    api.Clear();
    return result;
}

// The eight recognitions of an orientation trial (per angle: automatic, then one block), taken in turn by
// whichever engine is free. Each recognition depends only on its image and mode.
struct Trial {
    std::vector<QImage> images;        // one per angle
    std::vector<Recognition> results;  // two per angle
    Threshold threshold = Threshold::Global;
    std::atomic<int> next{0};

    int size() const { return static_cast<int>(images.size()) * 2; }
    void work(TessBaseAPI& api) {
        for (int i = next++; i < size(); i = next++)
            results[i] = recognise(api, images[i / 2],
                                   i % 2 == 0 ? tesseract::PSM_AUTO : tesseract::PSM_SINGLE_BLOCK, threshold);
    }
};

// What one attempt at a page gave: the text, the other reading, the angle and how well the text scored.
struct Attempt {
    QString text, second;
    int angle = 0;
    int score = 0;
};

}  // namespace

// The second engine: a thread that makes its own Tesseract instance and runs the jobs it is handed on it.
class OcrHelper {
  public:
    OcrHelper() : thread_([this] { loop(); }) {}
    ~OcrHelper() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Hands a job to the helper; the job gets the helper's instance, or nothing when it could not be made.
    void start(std::function<void(TessBaseAPI*)> job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
            error_ = nullptr;
        }
        changed_.notify_all();
    }

    // Waits until the job handed over has ended and rethrows its failure.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_; });
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

  private:
    void loop() {
        cap_openmp();
        std::unique_ptr<TessBaseAPI> api;
        try {
            api = open_tesseract();
        } catch (...) {
            // The calling thread does all the work then; its own instance reports unreadable data.
        }
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || job_; });
            if (stop_) break;
            lock.unlock();
            std::exception_ptr error;
            try {
                job_(api.get());
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            job_ = nullptr;
            error_ = error;
            changed_.notify_all();
        }
        if (api) api->End();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void(TessBaseAPI*)> job_;
    std::exception_ptr error_;
    bool stop_ = false;
    std::thread thread_;
};

struct OcrEngine::Impl {
    std::unique_ptr<TessBaseAPI> api;
    bool parallel = false;
    std::unique_ptr<OcrHelper> helper;  // made on the first trial
    std::optional<int> last_rotation;
    QString second_reading;

    // One reading of a page: the orientation trial, then the chosen side with its letters sized.
    // `grey` is the page at its own size for the trial, `sized` the page with its letters sized.
    Attempt attempt(const QImage& grey, const QImage& sized, bool orient, Threshold threshold);

    TessBaseAPI& engine() {
        if (!api) throw std::logic_error("the text recognition engine is closed");
        return *api;
    }

    void run(Trial& trial) {
        TessBaseAPI& own = engine();
        if (!parallel) {
            trial.work(own);
            return;
        }
        if (!helper) helper = std::make_unique<OcrHelper>();
        helper->start([&trial](TessBaseAPI* other) {
            if (other) trial.work(*other);
        });
        try {
            trial.work(own);
        } catch (...) {
            trial.next = trial.size();
            try {
                helper->finish();
            } catch (...) {
            }
            throw;
        }
        helper->finish();
    }
};

OcrEngine::OcrEngine(Threads threads) : impl_(std::make_unique<Impl>()) {
    cap_openmp();
    impl_->api = open_tesseract();
    impl_->parallel = threads == Threads::Automatic && std::thread::hardware_concurrency() > 1;
}

OcrEngine::~OcrEngine() {
    close();
}

void OcrEngine::close() {
    impl_->helper.reset();
    if (impl_->api) {
        impl_->api->End();
        impl_->api.reset();
    }
}

int OcrEngine::score(const QString& text, int confidence) {
    static const QRegularExpression word(QString::fromUtf8("\\b[A-Za-zÀ-ž]{2,}\\b"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression clue(
        QString::fromUtf8(
            "\\b(?:eur|total|kokku|summa|arve|vat|käibemaks|visa|mastercard|ost|receipt|approved|"
            "account|statement|balance|debits|credits)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    auto count = [&text](const QRegularExpression& re) {
        int n = 0;
        for (auto it = re.globalMatch(text); it.hasNext(); it.next())
            ++n;
        return n;
    };
    int result = confidence + std::min(2 * count(word), 24) + std::min(4 * count(clue), 28);
    if (strip_white(text).size() < 15) result -= 50;
    return result;
}

std::pair<QString, QImage> OcrEngine::read(const QImage& image, bool orient) {
    // The orientation is chosen on the page at its own size; the chosen side is then read with its letters
    // sized. Both pages are prepared once for every attempt.
    const QImage grey = reading_image(image, READ_BOUND, false);
    const QImage sized = reading_image(image, SIZED_BOUND, true);
    Attempt attempt = impl_->attempt(grey, sized, orient, Threshold::Global);
    // Nothing sensible with one threshold for the page: a light page on a light surface, whose threshold
    // fell between paper and surface. Read it again with local thresholds.
    if (attempt.score < MINIMUM_SCORE) {
        Attempt local = impl_->attempt(grey, sized, orient, Threshold::Local);
        if (local.score > attempt.score) attempt = std::move(local);
    }
    impl_->last_rotation = attempt.angle;
    impl_->second_reading = attempt.second;
    return {attempt.text, turned(image, attempt.angle)};
}

Attempt OcrEngine::Impl::attempt(const QImage& grey, const QImage& sized_page, bool orient,
                                 Threshold threshold) {
    const int angles = orient ? static_cast<int>(TRIAL_ANGLES.size()) : 1;
    Trial trial;
    trial.threshold = threshold;
    for (int a = 0; a < angles; ++a)
        trial.images.push_back(turned(grey, TRIAL_ANGLES[a]));
    trial.results.resize(trial.size());
    run(trial);

    // Scores are taken here, in trial order, so ties go to the earlier angle whoever recognised it.
    std::vector<int> scores, text_scores;
    std::vector<bool> block_wins;
    for (int a = 0; a < angles; ++a) {
        const Recognition& automatic = trial.results[2 * a];
        const Recognition& block = trial.results[2 * a + 1];
        const int automatic_score = score(automatic.text, automatic.confidence);
        const int block_score = score(block.text, block.confidence);
        block_wins.push_back(block_score > automatic_score);
        text_scores.push_back(std::max(block_score, automatic_score));
        scores.push_back(block_score);
    }
    int best = 0;
    for (int a = 1; a < angles; ++a)
        if (scores[a] > scores[best]) best = a;
    if (scores[best] < MINIMUM_SCORE || scores[best] - scores[0] < MINIMUM_GAIN) best = 0;
    const int angle = TRIAL_ANGLES[best];

    // The chosen side is read once more with its letters at the height the recognizer reads best. That
    // reading is the text, unless it makes no sense where the trial's did; the trial's single-block reading
    // of the side stays as a second reading for the fields the text lacks.
    const Recognition& automatic = trial.results[2 * best];
    const Recognition& block = trial.results[2 * best + 1];
    const Recognition sized = recognise(engine(), turned(sized_page, angle), tesseract::PSM_AUTO, threshold);
    const int sized_score = score(sized.text, sized.confidence);
    if (sized_score >= MINIMUM_SCORE || text_scores[best] < MINIMUM_SCORE)
        return {sized.text, block.text, angle, std::max(sized_score, text_scores[best])};
    if (block_wins[best]) return {block.text, automatic.text, angle, text_scores[best]};
    return {automatic.text, block.text, angle, text_scores[best]};
}

std::optional<int> OcrEngine::last_rotation() const {
    return impl_->last_rotation;
}

QString OcrEngine::second_reading() const {
    return impl_->second_reading;
}

std::vector<Word> OcrEngine::words(const QImage& image) {
    TessBaseAPI& api = impl_->engine();
    const QImage grey = prepared(image, WORDS_BOUND);
    cap_openmp();
    api.SetPageSegMode(tesseract::PSM_AUTO);
    std::vector<Word> found;
    if (grey.isNull()) return found;
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, static_cast<int>(grey.bytesPerLine()));
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return found;
    }
    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        const double width = grey.width(), height = grey.height();
        do {
            const std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!raw || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
            const QString text = strip_white(QString::fromUtf8(raw.get()));
            if (text.isEmpty()) continue;
            found.push_back(Word{text, Box{left / width, top / height, right / width, bottom / height}});
        } while (it->Next(tesseract::RIL_WORD));
    }
    api.Clear();
    return found;
}

bool OcrEngine::statement_probe(const QImage& image) {
    TessBaseAPI& api = impl_->engine();
    const QImage grey = prepared(image, PROBE_BOUND);
    for (const int angle : TRIAL_ANGLES) {
        const Recognition result = recognise(api, turned(grey, angle), tesseract::PSM_SPARSE_TEXT);
        if (is_statement(result.text)) return true;
    }
    return false;
}

}  // namespace pellory
