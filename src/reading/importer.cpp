#include "reading/importer.h"

#include <QTransform>
#include <algorithm>
#include <mutex>

#include "core/endpoints.h"
#include "core/errors.h"
#include "evidence/bank.h"
#include "evidence/exchange.h"
#include "reading/ai_engine.h"
#include "reading/claude.h"
#include "reading/consolidated.h"
#include "reading/cropping.h"
#include "reading/extraction.h"
#include "reading/ocr_engine.h"
#include "reading/orientation.h"
#include "reading/pages.h"
#include "reading/pdf_invoice.h"
#include "reading/second_look.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

const char* const NO_RECEIPT = "No receipt found. Select a receipt region or ignore this page.";
const char* const SEVERAL =
    "Several receipts were detected inside this box. Adjust it or add another box if needed.";
const char* const UNCLEAR =
    "Could not read this receipt clearly. Rotate, crop, retake the photo, or enter its details.";
const char* const CONTINUATION = CONTINUATION_NOTE;
// Recognised text shorter than this (after trimming) was not read clearly.
constexpr int CLEAR_TEXT_MINIMUM = 20;

QString file_name(const fs::path& path) {
    return QString::fromStdString(path.filename().string());
}

QString path_text(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Goes by the extension alone, in either case; the content is not looked at.
bool is_pdf(const fs::path& path) {
    return QString::fromStdString(path.extension().string()).toLower() == QLatin1String(".pdf");
}

// The image turned counter-clockwise by a multiple of 90 degrees, the canvas enlarged to fit.
QImage turned(const QImage& image, int angle) {
    // The remainder keeps the sign of its left operand, so 360 is added before the second one: -90
    // stays -90, becomes 270, and is then handled as a turn of 270 degrees.
    angle = ((angle % 360) + 360) % 360;
    if (angle == 0) return image;
    // A positive QTransform angle turns clockwise on an image, whose y axis points down; the minus
    // sign makes it counter-clockwise.
    return image.transformed(QTransform().rotate(-angle));
}

// The pixels of a box [left, top, right, bottom] of the image, each fraction times the image's width or
// height and truncated to whole pixels; at least one pixel.
QImage cut_box(const QImage& image, const Box& box) {
    // The upper limits of left and top leave room for one pixel, and right and bottom start one
    // pixel further on, so even a reversed box cuts something: at width 200, fractions 0.25 and
    // 0.1 give left 50 and right 20, which is raised to 51. The image must have at least one pixel
    // each way, or the clamp limits would cross.
    const int left = std::clamp(static_cast<int>(box[0] * image.width()), 0, image.width() - 1);
    const int top = std::clamp(static_cast<int>(box[1] * image.height()), 0, image.height() - 1);
    const int right = std::clamp(static_cast<int>(box[2] * image.width()), left + 1, image.width());
    const int bottom = std::clamp(static_cast<int>(box[3] * image.height()), top + 1, image.height());
    return image.copy(left, top, right - left, bottom - top);
}

// Anything but a list of four yields the whole image. An entry that is no number keeps the default
// of its own side: [0.2, null, 0.8, 0.9] becomes [0.2, 0, 0.8, 0.9].
Box json_box(const Json& value) {
    Box box{0, 0, 1, 1};
    if (value.is_array() && value.size() == 4)
        for (size_t k = 0; k < 4; ++k)
            if (value[k].is_number()) box[k] = value[k].get<double>();
    return box;
}

// A missing or non-numeric rotation means none; a fraction is cut off.
int json_rotation(const Json& value) {
    return value.is_number() ? static_cast<int>(value.get<double>()) : 0;
}

// The area as a share of the image. An item without a usable box counts as 1, the whole image, and
// so outranks smaller boxes when the largest item is sought.
double box_area(const Json& value) {
    const Box box = json_box(value);
    return (box[2] - box[0]) * (box[3] - box[1]);
}

// The purchase of the result that `record` (from a later page of the same PDF) continues, or null.
Receipt* continued_purchase(std::vector<Receipt>& result, const Receipt& record, bool only_record) {
    // The strong link is an equal invoice number. It is searched from the front, so the earliest
    // matching purchase takes the page, and a company missing on either side does not prevent the
    // match.
    if (record.kind == Kind::Purchase && !record.invoice.isEmpty()) {
        for (Receipt& purchase : result) {
            // Only a purchase from an earlier page can be continued; two records of one page are
            // never joined.
            if (purchase.kind != Kind::Purchase || purchase.page >= record.page) continue;
            if (purchase.invoice != record.invoice) continue;
            const bool companies = purchase.company.isEmpty() || record.company.isEmpty() ||
                                   casefold(purchase.company) == casefold(record.company);
            if (companies && same_invoice_dates(purchase, record)) return &purchase;
        }
    }
    // The weak link needs no number: a page holding nothing but a support record belongs to the
    // purchase directly before it. With several records on the page, or another kind of record in
    // between, this would be a guess, so the page stays separate.
    if (only_record && record.kind == Kind::Support && !result.empty()) {
        Receipt& last = result.back();
        if (last.kind == Kind::Purchase && last.page < record.page) return &last;
    }
    return nullptr;
}

// The first page wins: a value already present is kept and the later page only fills gaps, while
// its image, text and a note are added in every case.
void merge_continuation(Receipt& purchase, const Receipt& page) {
    purchase.images.append(page.image);
    for (QString Receipt::*field :
         {&Receipt::company, &Receipt::merchant, &Receipt::address, &Receipt::date, &Receipt::total,
          &Receipt::vat, &Receipt::card_evidence, &Receipt::name_evidence})
        if ((purchase.*field).isEmpty() && !(page.*field).isEmpty()) purchase.*field = page.*field;
    purchase.text += QStringLiteral("\n\n") + page.text;
    merge_invoice_details(purchase, page);
    purchase.notes += QStringLiteral("\n") + QLatin1String(CONTINUATION);
}

// A provider's reading of a PDF invoice supplies only the fields its local reading left empty.
void prefer_local(Receipt& record, const Receipt& local) {
    for (QString Receipt::*field :
         {&Receipt::company, &Receipt::invoice, &Receipt::date, &Receipt::total, &Receipt::vat})
        if (!(local.*field).isEmpty()) record.*field = local.*field;
}

}  // namespace

// The screener's folder is derived from cache_, because the parameter has been moved from by then.
// This relies on the class declaring cache_ before statements_, as members are initialised in
// declaration order. Settings that are no object are replaced by an empty one.
Importer::Importer(fs::path cache_folder, const QString& mode_name, const QString& key, const QString& model,
                   const QString& last_name_text, const QString& workspace_id, const Json& user_settings)
    : cache_(std::move(cache_folder)),
      mode_(mode_name),
      last_name_(last_name_text),
      settings_(user_settings.is_object() ? user_settings : Json::object()),
      statements_(cache_.parent_path() / STATEMENT_TYPES_NAME) {
    if (mode_ == QLatin1String("OCR")) {
        // The local engine is made on first use: a PDF invoice read from its data or text needs none.
    } else if (mode_ == QLatin1String("AI")) {
        ai_ = true;
        ai_engine_ =
            std::make_unique<AiEngine>(key, model, UsageCallback{}, service_base(settings_, Service::OpenAi));
    } else if (mode_ == QLatin1String("Claude")) {
        ai_ = true;
        // The constructor's default model belongs to the other provider, so a name without the
        // "claude-" prefix is not passed on; the engine gets an empty name instead.
        const QString claude_model = model.startsWith(QLatin1String("claude-")) ? model : QString();
        ai_engine_ = std::make_unique<ClaudeEngine>(key, claude_model, UsageCallback{}, workspace_id,
                                                    service_base(settings_, Service::Anthropic));
    } else {
        // Throwing here means that no importer exists with an unknown mode, so the other methods
        // need only tell ai_ from not ai_.
        throw UserError("Choose Text recognition, OpenAI or Claude.");
    }
}

// Defined here because the header only declares the engine classes, and the unique pointers need
// the complete types to delete them.
Importer::~Importer() {
    close();
}

// Runs a second time from the destructor after an explicit call. The reset makes that second pass
// skip the local engine, and a later read in "OCR" mode would make a new one through local().
void Importer::close() {
    if (ocr_engine_) {
        ocr_engine_->close();
        ocr_engine_.reset();
    }
    statements_.close();
}

// In the AI modes the screener's engine is shared, so ocr_engine_ stays null there and no second
// local engine is started.
OcrEngine& Importer::local() {
    if (ai_) return statements_.ocr();
    if (!ocr_engine_) ocr_engine_ = std::make_unique<OcrEngine>();
    return *ocr_engine_;
}

std::vector<Receipt> Importer::read_statement(const QImage& image) {
    OcrEngine& engine = local();
    // The words are taken from the upright image, the same one that is saved, so that their
    // positions and the stored picture agree.
    const auto [text, upright] = engine.read(image);
    const int rotation = engine.last_rotation().value_or(0);
    const QString path = save_image(upright, cache_);
    std::vector<Receipt> records =
        statement_records(parse_statement(engine.words(upright), last_name_), path);
    // Only the first record, the one for the page, carries the turned outline. The others keep an
    // empty one, which read_image or file later sets to the whole image.
    if (!records.empty()) records.front().crop_quad = rotated_quad(UNIT_QUAD, rotation);
    return records;
}

std::vector<Receipt> Importer::read_image(const QImage& image, const QString& source, int page,
                                          const QString& original, const ReadOptions& options) {
    // One path serves all records of the image; a page that file has already saved is not saved
    // again.
    const QString kept = original.isEmpty() ? save_image(image, cache_) : original;
    std::vector<Receipt> records;
    if (ai_) {
        // The order of the tests matters: a known statement page is read locally without asking,
        // and the screener looks only at images it has not seen. Whatever it takes for a statement
        // goes to read_statement and not to read_ai.
        if (options.statement_context || (!options.screened && statements_.image_is_statement(image)))
            records = read_statement(image);
        else
            records = read_ai(image, options);
    } else {
        // In "OCR" mode only the split option counts; read_ocr recognises statements from the text
        // it reads.
        records = read_ocr(image, options.split);
    }
    for (Receipt& record : records) {
        record.source = source;
        record.page = page;
        record.original = kept;
        // An outline set by the reading is kept; empty means that the whole image was used.
        if (record.crop_quad.empty()) record.crop_quad = UNIT_QUAD;
    }
    return records;
}

std::vector<Receipt> Importer::read_ai(const QImage& image, const ReadOptions& options) {
    // Without splitting, the image itself is the single region, and its empty quad stands for the
    // whole image.
    const std::vector<DetectedRegion> regions =
        options.split ? detect_receipts(image) : std::vector<DetectedRegion>{DetectedRegion{image, {}}};
    std::vector<Receipt> records;
    for (size_t index = 0; index < regions.size(); ++index) {
        // The first crop is not preceded by a check, since file asks just before each page; the
        // checks here cover the further crops of that page.
        if (index > 0) check_cancelled(cancelled_);
        const DetectedRegion& region = regions[index];
        const Quad parent = region.quad.empty() ? UNIT_QUAD : region.quad;
        const Json context = options.invoice_context.is_object() ? options.invoice_context : Json();
        Json items = ai_engine_->read(region.image, last_name_, false, context);
        // A reply that is no list counts as no items, which ends in the support record below
        // unless another region gives records.
        if (!items.is_array()) items = Json::array();

        bool several = false;
        // With areas 0.12 and 0.30 the second item is kept and the record is later marked with the
        // SEVERAL note. The comparison is strict, so the first of two equal areas stays.
        if (options.single && items.size() > 1) {
            size_t largest = 0;
            for (size_t k = 1; k < items.size(); ++k)
                if (box_area(items[k].value("box", Json())) > box_area(items[largest].value("box", Json())))
                    largest = k;
            items = Json::array({items[largest]});
            several = true;
        }
        // A sole item gets the whole region instead of its box, so an imprecise box cannot cut off
        // an edge. This also holds for the item left over by the single option.
        const bool alone = items.size() == 1;

        for (Json item : items) {
            if (!item.is_object()) continue;
            const Box box = alone ? Box{0, 0, 1, 1} : json_box(item.value("box", Json()));
            const int rotation = json_rotation(item.value("rotation", Json()));
            item.erase("box");
            item.erase("rotation");

            if (item.value("kind", Json()) == "statement") {
                // Transactions never come from a provider: the region is read again locally.
                std::vector<Receipt> local_records = read_statement(region.image);
                // The local outline is relative to the region; it is projected into the region's
                // place on the full image.
                if (!local_records.empty())
                    local_records.front().crop_quad = project_quad(parent, local_records.front().crop_quad);
                records.insert(records.end(), local_records.begin(), local_records.end());
                continue;
            }

            // The box refers to the region before turning, so the cut comes first and the turn
            // second. The outline below follows the same order: project the box, then turn its
            // corners.
            const QImage crop = turned(alone ? region.image : cut_box(region.image, box), rotation);
            // Only the reading schema's fields reach the record: a reply can never set a record's
            // identity, image paths, pairing or review state.
            Json fields = Json::object();
            for (const auto& [key, schema] : FIELDS.items())
                if (item.contains(key)) fields[key] = item[key];
            Receipt record = Receipt::from_dict(fields);
            record.crop_quad = rotated_quad(project_quad(parent, box_quad(box)), rotation);
            if (several) record.notes += QStringLiteral("\n") + QLatin1String(SEVERAL);
            if (record.consolidated) {
                // A consolidated invoice without a date of its own is dated by the end of its
                // period.
                record.date = record.invoice_date.isEmpty() ? record.period_end : record.invoice_date;
                describe_invoice(record);
            }
            record.image = save_image(crop, cache_);
            records.push_back(std::move(record));
        }
    }
    // An image never yields an empty list here: it is kept whole as a support record, so that the
    // user can pick a region or ignore it.
    if (records.empty()) {
        Receipt support;
        support.kind = Kind::Support;
        support.image = save_image(image, cache_);
        support.notes = QLatin1String(NO_RECEIPT);
        records.push_back(std::move(support));
    }
    return records;
}

std::vector<Receipt> Importer::read_ocr(const QImage& image, bool split) {
    OcrEngine& engine = local();
    // A photo lying on its side is turned upright before receipts are looked for on it: the lines of a
    // receipt lying on its side look like receipts standing side by side. The receipts found on the upright
    // photo are placed on the photo as given through the turned page's quad.
    const int turn = split ? engine.quarter_turn(image).value_or(0) : 0;
    const Quad page_quad = rotated_quad(UNIT_QUAD, turn);
    const std::vector<DetectedRegion> regions = split
                                                    ? detect_receipts(turn != 0 ? turned(image, turn) : image)
                                                    : std::vector<DetectedRegion>{DetectedRegion{image, {}}};
    std::vector<Receipt> records;
    for (size_t index = 0; index < regions.size(); ++index) {
        if (index > 0) check_cancelled(cancelled_);
        const DetectedRegion& region = regions[index];
        const Quad parent = region.quad.empty() ? page_quad
                            : turn != 0         ? project_quad(page_quad, region.quad)
                                                : region.quad;
        const auto [text, upright] = engine.read(region.image);
        const int rotation = engine.last_rotation().value_or(0);
        if (is_statement(text)) {
            const QString path = save_image(upright, cache_);
            std::vector<Receipt> page =
                statement_records(parse_statement(engine.words(upright), last_name_), path);
            if (!page.empty()) page.front().crop_quad = rotated_quad(parent, rotation);
            records.insert(records.end(), page.begin(), page.end());
            continue;
        }
        Receipt record = look_again(engine, extract_text(text, last_name_, engine.second_reading()),
                                    last_name_, engine.second_reading());
        record.crop_quad = rotated_quad(parent, rotation);
        record.image = save_image(upright, cache_);
        if (strip_white(text).size() < CLEAR_TEXT_MINIMUM) record.notes = QLatin1String(UNCLEAR);
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Receipt> Importer::file(const fs::path& path, const ProgressText& progress,
                                    const Cancelled& cancelled, QString* fingerprint) {
    const QString name = file_name(path);
    const auto report = [&progress](const QString& text) {
        if (progress) progress(text);
    };
    // The cancellation of this file is also asked between the crops of its pages and while a request to the
    // AI provider or the rate service waits.
    struct Scope {
        Cancelled& slot;
        AiEngine* engine;
        ~Scope() {
            slot = nullptr;
            if (engine) engine->cancelled = nullptr;
        }
    } scope{cancelled_, ai_engine_.get()};
    cancelled_ = cancelled;
    if (ai_engine_) ai_engine_->cancelled = cancelled;

    // Everything is read from one private copy of the file, taken while the file was whole, so that the
    // records and the fingerprint describe the same bytes.
    const FileSnapshot snapshot(path, cache_);
    if (fingerprint) *fingerprint = snapshot.fingerprint();
    const fs::path& data = snapshot.path();

    bool statement = false;
    if (ai_) {
        report(QStringLiteral("Checking ") + name + QStringLiteral(" locally for bank statements…"));
        statement = statements_.file_is_statement(data, cancelled);
    }
    const bool pdf = is_pdf(path);
    const bool native = !ai_ || statement;
    std::error_code ignored;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path), ignored);
    if (resolved.empty()) resolved = fs::absolute(path);
    const QString source_path = path_text(resolved);

    // A PDF invoice is read from its embedded invoice data or its text layer first; a provider sees it only
    // when that leaves a field empty.
    std::optional<PdfInvoiceReading> local;
    if (pdf && !statement) {
        local = read_pdf_invoice(data, cache_, last_name_, cancelled, [&](int number) {
            report(QStringLiteral("Reading ") + name + QStringLiteral(" · page ") + QString::number(number));
        });
    }
    std::vector<Receipt> result;
    if (local && (!ai_ || local->embedded || local->complete())) {
        result = std::move(local->records);
        for (Receipt& record : result) {
            record.source = name;
            record.source_path = source_path;
        }
        return result;
    }
    Pages pages(data, native, native);
    Page page;
    while (pages.next(page)) {
        check_cancelled(cancelled);
        const int number = page.number;
        QString status =
            QStringLiteral("Reading ") + name + QStringLiteral(" · page ") + QString::number(number);
        if (statement) status += QStringLiteral(" · local statement reading");
        report(status);
        if (statement && darkest_grey(page.image) >= BLANK_GREY) continue;

        const QString original = save_image(page.image, cache_);
        std::vector<Receipt> records;
        if (native && strip_white(page.text).size() >= NATIVE_TEXT_MINIMUM) {
            if (statement || is_statement(page.text)) {
                records = statement_records(
                    parse_statement(pdf_words(path_text(data), number, pdf_rotation), last_name_), original);
            } else {
                Receipt record = extract_text(page.text, last_name_);
                record.image = original;
                records.push_back(std::move(record));
            }
            for (Receipt& record : records) {
                record.source = name;
                record.page = number;
                record.original = original;
            }
        } else if (statement) {
            records = read_statement(page.image);
            for (Receipt& record : records) {
                record.source = name;
                record.page = number;
                record.original = original;
            }
        } else {
            Json context;
            if (pdf && !result.empty() && result.back().consolidated) {
                const Receipt& previous = result.back();
                context = Json::object();
                context["company"] = previous.company.toStdString();
                context["invoice"] = previous.invoice.toStdString();
                context["invoice_date"] = previous.invoice_date.toStdString();
                context["period_end"] = previous.period_end.toStdString();
            }
            ReadOptions options;
            options.split = context.is_null();
            options.invoice_context = context;
            options.screened = ai_;
            records = read_image(page.image, name, number, original, options);
        }

        // A digital page read by a provider is shown upright by its printed text direction.
        if (ai_ && pdf && !statement && records.size() == 1 &&
            (records.front().kind == Kind::Purchase || records.front().kind == Kind::Support)) {
            if (const std::optional<int> angle = native_orientation(data, number)) {
                records.front().image = save_image(turned(page.image, *angle), cache_);
                records.front().crop_quad = rotated_quad(UNIT_QUAD, *angle);
            }
        }

        for (const Receipt& record : records)
            if (record.kind == Kind::Statement) statement = true;

        const bool only_record = records.size() == 1;
        for (Receipt& record : records) {
            record.source_path = source_path;
            if (record.crop_quad.empty()) record.crop_quad = UNIT_QUAD;
            Receipt* purchase = pdf ? continued_purchase(result, record, only_record) : nullptr;
            if (purchase)
                merge_continuation(*purchase, record);
            else
                result.push_back(std::move(record));
        }
    }

    if (local && local->records.size() == 1 && result.size() == 1)
        prefer_local(result.front(), local->records.front());
    link_statement_holders(result);
    {
        // Importers reading a folder's files in parallel share the rate file: one fills it at a time.
        static std::mutex rates_mutex;
        std::lock_guard lock(rates_mutex);
        update_rates(result, path_text(cache_.parent_path() / "exchange-rates.json"), progress, settings_);
    }
    return result;
}

}  // namespace pellory
