#include "reading/ocr_engine.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QRegularExpression>
#include <QTransform>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>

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
// A text read with a mean confidence below this is read unsurely: the confidence of clear print is mostly
// 85 to 95, that of dot-matrix print, blurred photos and worn thermal print lower.
constexpr int UNSURE_CONFIDENCE = 82;
// A side whose trial reading scores this much reads clearly: a confident recognition with many words and
// several of the words receipts print. Upside-down or sideways text stays well below it (on photographed and
// scanned receipts the wrong sides score about 60 to 90, readable right sides about 100 to 130).
constexpr int CLEAR_SCORE = 100;
// Orientation detection's own confidence below which its answer is not used to order the trial, and below
// which its quarter turn of a whole photo is not used. A wrong order costs only time; a wrong turn of a photo
// changes where receipts are found, so it needs more certainty. (On scanned receipts its wrong answers,
// some quite confident, name the half turn; a quarter turn it names with 2 or more has been right.)
constexpr float DETECTION_CONFIDENCE = 1.5f;
constexpr float QUARTER_TURN_CONFIDENCE = 2.0f;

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
    std::vector<ReadLine> lines;
};

// How the recognizer parts ink from paper. Global: one threshold for the page (Otsu's). Local: a threshold
// for each neighbourhood (Sauvola's), for a light page on a light surface, where one threshold for the page
// falls between paper and surface and loses the text.
enum class Threshold { Global, Local };

QRect box_of(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(level, &left, &top, &right, &bottom)) return {};
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The lines of the recognition just made, with their words, in the order of its text.
std::vector<ReadLine> read_lines(TessBaseAPI& api) {
    std::vector<ReadLine> lines;
    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    do {
        if (it->Empty(tesseract::RIL_WORD)) continue;
        if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            const std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            lines.push_back(ReadLine{raw ? strip_white(QString::fromUtf8(raw.get())) : QString(),
                                     box_of(*it, tesseract::RIL_TEXTLINE),
                                     {}});
        }
        const std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!word) continue;
        lines.back().words.push_back(ReadWord{QString::fromUtf8(word.get()), box_of(*it, tesseract::RIL_WORD),
                                              it->Confidence(tesseract::RIL_WORD)});
    } while (it->Next(tesseract::RIL_WORD));
    return lines;
}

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
    result.lines = read_lines(api);
    api.Clear();
    return result;
}

// What one attempt at a page gave: the text, the other reading, the angle and how well the text scored.
struct Attempt {
    QString text, second;
    int angle = 0;
    int score = 0;
    // The lines of `text` and the prepared page they were read from.
    std::vector<ReadLine> lines;
    QImage page;
    // The recognizer's mean confidence in `text`.
    int confidence = 0;
};

// Tesseract's orientation detection, from the shapes of a page's letters: one cheap look that names the
// side the trial reads first. Without its data the trial goes in its own order.
std::unique_ptr<TessBaseAPI> open_orientation_detector() {
    const std::string folder = asset_path(QStringLiteral("tessdata")).string();
    if (!std::filesystem::exists(std::filesystem::path(folder) / "osd.traineddata")) return nullptr;
    auto api = std::make_unique<TessBaseAPI>();
    if (api->Init(folder.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY) != 0) {
        api->End();
        return nullptr;
    }
    api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    return api;
}

}  // namespace

struct OcrEngine::Impl {
    std::unique_ptr<TessBaseAPI> api;
    std::unique_ptr<TessBaseAPI> detector;  // made on the first trial; null without its data
    bool detector_tried = false;
    std::optional<int> last_rotation;
    QString second_reading;
    std::vector<ReadLine> lines;
    QImage page;

    // One reading of a page: the orientation trial, then the chosen side with its letters sized. `grey` is
    // the page at its own size for the trial, turned counter-clockwise by `base`, the side orientation
    // detection named (0 when it named none), which is read first; `sized(angle)` is the page turned
    // counter-clockwise by `angle` with its letters sized. `orient` false reads only the page as given.
    // Angles are those of the page as given.
    Attempt attempt(const QImage& grey, const std::function<const QImage&(int)>& sized, bool orient, int base,
                    Threshold threshold);

    // The counter-clockwise angle that Tesseract's orientation detection gives the page, when its confidence
    // reaches `minimum`.
    std::optional<int> detected_angle(const QImage& grey, float minimum = DETECTION_CONFIDENCE);

    TessBaseAPI& engine() {
        if (!api) throw std::logic_error("the text recognition engine is closed");
        return *api;
    }
};

OcrEngine::OcrEngine() : impl_(std::make_unique<Impl>()) {
    cap_openmp();
    impl_->api = open_tesseract();
}

OcrEngine::~OcrEngine() {
    close();
}

void OcrEngine::close() {
    if (impl_->detector) {
        impl_->detector->End();
        impl_->detector.reset();
    }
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
    // sized. A page that orientation detection names turned is turned upright before it is prepared, and the
    // side the trial chooses is prepared afresh from the page turned upright, so that tilt and letter height
    // are measured along upright lines and a turned page reads as it would upright. Each page is prepared
    // once for every attempt.
    QImage grey = reading_image(image, READ_BOUND, false);
    const int base = orient ? impl_->detected_angle(grey).value_or(0) : 0;
    if (base != 0) grey = reading_image(turned(image, base), READ_BOUND, false);
    std::array<QImage, 4> sized_sides;
    const auto sized = [&](int angle) -> const QImage& {
        QImage& side = sized_sides[static_cast<size_t>(angle / 90)];
        if (side.isNull()) side = reading_image(turned(image, angle), SIZED_BOUND, true);
        return side;
    };
    Attempt attempt = impl_->attempt(grey, sized, orient, base, Threshold::Global);
    // Nothing sensible with one threshold for the page: a light page on a light surface, whose threshold
    // fell between paper and surface. Read it again with local thresholds.
    if (attempt.score < MINIMUM_SCORE) {
        Attempt local = impl_->attempt(grey, sized, orient, base, Threshold::Local);
        if (local.score > attempt.score) attempt = std::move(local);
    }
    // Print that reads unsurely may be a dot-matrix printer's, whose dots the recognizer reads as specks
    // and whose digits it confuses. The chosen side is read once more with its dots joined, and that
    // reading is the text when it scores higher; on clean print joining only thickens the strokes and the
    // first reading stays.
    if (attempt.confidence < UNSURE_CONFIDENCE) {
        const QImage joined = reading_image(turned(image, attempt.angle), SIZED_BOUND, true, true);
        Recognition dots = recognise(impl_->engine(), joined, tesseract::PSM_AUTO);
        const int dots_score = score(dots.text, dots.confidence);
        if (dots_score > score(attempt.text, attempt.confidence)) {
            attempt.text = std::move(dots.text);
            attempt.lines = std::move(dots.lines);
            attempt.page = joined;
            attempt.confidence = dots.confidence;
        }
    }
    impl_->last_rotation = attempt.angle;
    impl_->second_reading = attempt.second;
    impl_->lines = std::move(attempt.lines);
    impl_->page = std::move(attempt.page);
    return {attempt.text, turned(image, attempt.angle)};
}

std::optional<int> OcrEngine::quarter_turn(const QImage& image) {
    const std::optional<int> angle =
        impl_->detected_angle(reading_image(image, READ_BOUND, false), QUARTER_TURN_CONFIDENCE);
    if (angle != 90 && angle != 270) return std::nullopt;
    return angle;
}

std::optional<int> OcrEngine::Impl::detected_angle(const QImage& grey, float minimum) {
    if (!detector_tried) {
        detector_tried = true;
        detector = open_orientation_detector();
    }
    if (!detector || grey.isNull()) return std::nullopt;
    cap_openmp();
    detector->SetImage(grey.constBits(), grey.width(), grey.height(), 1,
                       static_cast<int>(grey.bytesPerLine()));
    // The page's resolution is unknown; the detector assumes this one anyway, and says so on every page.
    detector->SetSourceResolution(70);
    int degrees = 0;
    float confidence = 0, script_confidence = 0;
    const char* script = nullptr;
    const bool found = detector->DetectOrientationScript(&degrees, &confidence, &script, &script_confidence);
    detector->Clear();
    if (!found || confidence < minimum) return std::nullopt;
    // Tesseract names the clockwise turn the page has taken; turning it back counter-clockwise by as much
    // makes it upright.
    return ((degrees % 360) + 360) % 360;
}

Attempt OcrEngine::Impl::attempt(const QImage& grey, const std::function<const QImage&(int)>& sized_page,
                                 bool orient, int base, Threshold threshold) {
    // The sides in the order they are read: the one orientation detection names, then the rest in trial
    // order. The trial stops at the first side that reads clearly: upside-down or sideways text never reads
    // clearly, so that side is the page's own, and the sides not yet read, the upright one among them,
    // could change the choice only by reading clearly too.
    std::vector<int> order = {base};
    if (orient) {
        for (const int angle : TRIAL_ANGLES)
            if (std::find(order.begin(), order.end(), angle) == order.end()) order.push_back(angle);
    }
    // The trial's page is already turned by `base`.
    auto from_base = [base](int angle) { return ((angle - base) % 360 + 360) % 360; };
    struct Side {
        int angle = 0;
        Recognition block;
        int score = 0;
    };
    std::vector<Side> read;
    // The best side read: the highest score, ties to the earlier angle of the trial order; the upright side
    // unless the best reads sensibly and clearly better.
    auto trial_rank = [](int angle) {
        return static_cast<int>(std::find(TRIAL_ANGLES.begin(), TRIAL_ANGLES.end(), angle) -
                                TRIAL_ANGLES.begin());
    };
    auto chosen = [&]() -> const Side& {
        const Side* best = &read.front();
        const Side* upright = nullptr;
        for (const Side& side : read) {
            if (side.angle == 0) upright = &side;
            if (side.score > best->score ||
                (side.score == best->score && trial_rank(side.angle) < trial_rank(best->angle)))
                best = &side;
        }
        if (upright && (best->score < MINIMUM_SCORE || best->score - upright->score < MINIMUM_GAIN))
            return *upright;
        return *best;
    };
    for (const int angle : order) {
        Side side;
        side.angle = angle;
        side.block =
            recognise(engine(), turned(grey, from_base(angle)), tesseract::PSM_SINGLE_BLOCK, threshold);
        side.score = score(side.block.text, side.block.confidence);
        read.push_back(std::move(side));
        if (chosen().score >= CLEAR_SCORE) break;
    }
    const Side& best = chosen();
    const int angle = best.angle;

    // The chosen side is read once more with its letters at the height the recognizer reads best. That
    // reading is the text, unless it makes no sense where the trial's did; the trial's single-block reading
    // of the side stays as a second reading for the fields the text lacks. The side's automatic layout
    // reading at the trial's size is needed only when the sized reading makes no sense.
    const QImage& sized_side = sized_page(angle);
    Recognition sized = recognise(engine(), sized_side, tesseract::PSM_AUTO, threshold);
    const int sized_score = score(sized.text, sized.confidence);
    if (sized_score >= MINIMUM_SCORE)
        return {sized.text, best.block.text, angle, std::max(sized_score, best.score), std::move(sized.lines),
                sized_side, sized.confidence};
    const QImage trial_side = turned(grey, from_base(angle));
    Recognition automatic = recognise(engine(), trial_side, tesseract::PSM_AUTO, threshold);
    const int automatic_score = score(automatic.text, automatic.confidence);
    const int text_score = std::max(best.score, automatic_score);
    if (text_score < MINIMUM_SCORE)
        return {sized.text, best.block.text, angle, std::max(sized_score, text_score), std::move(sized.lines),
                sized_side, sized.confidence};
    if (best.score > automatic_score)
        return {best.block.text, automatic.text,       angle, text_score, best.block.lines,
                trial_side,      best.block.confidence};
    return {automatic.text, best.block.text,     angle, text_score, std::move(automatic.lines),
            trial_side,     automatic.confidence};
}

std::optional<int> OcrEngine::last_rotation() const {
    return impl_->last_rotation;
}

QString OcrEngine::second_reading() const {
    return impl_->second_reading;
}

const std::vector<ReadLine>& OcrEngine::lines() const {
    return impl_->lines;
}

const QImage& OcrEngine::reading_page() const {
    return impl_->page;
}

QString OcrEngine::read_line(const QImage& line, const LineReading& how) {
    if (line.isNull()) return {};
    TessBaseAPI& api = impl_->engine();
    api.SetVariable("tessedit_char_whitelist", how.allowed.toUtf8().constData());
    const Recognition result = recognise(api, line, tesseract::PSM_SINGLE_LINE,
                                         how.local_threshold ? Threshold::Local : Threshold::Global);
    api.SetVariable("tessedit_char_whitelist", "");
    return strip_white(result.text);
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
