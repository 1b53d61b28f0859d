#include "reading/pdf_invoice.h"

#include <algorithm>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank.h"
#include "io/pdf.h"
#include "reading/consolidated.h"
#include "reading/cropping.h"
#include "reading/extraction.h"
#include "reading/invoice_data.h"
#include "reading/invoice_seller.h"
#include "reading/invoice_text.h"
#include "reading/ocr_engine.h"
#include "reading/orientation.h"
#include "reading/pages.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

// Attachments larger than this are no invoice data we read.
constexpr std::size_t ATTACHMENT_LIMIT = INVOICE_XML_MAX_BYTES;

std::optional<InvoiceData> embedded_invoice(const PdfDocument& document) {
    try {
        return invoice_from_attachments(document.attachments(ATTACHMENT_LIMIT));
    } catch (const UserError&) {
        // A damaged attachment structure leaves the pages to be read as they are.
        return std::nullopt;
    }
}

// True when every page has enough native text and none reads as a bank statement. An account summary on an
// invoice can read like a statement; a page that labels its invoice number is an invoice.
// The label and its number may be separate strings of the PDF: they are looked for in the positioned rows.
bool text_pages(const PdfDocument& document) {
    for (int index = 0; index < document.page_count(); ++index) {
        const PdfPage page = document.page(index);
        const PdfTextPage text_page = page.text_page();
        const QString text = text_page.text();
        if (strip_white(text).size() < NATIVE_TEXT_MINIMUM) return false;
        if (is_statement(text) && !names_invoice_number(text)) {
            QStringList rows;
            for (const TextRow& row : text_rows(page_words(page, text_page, 0), index + 1))
                rows << row.text;
            if (!names_invoice_number(rows.join('\n'))) return false;
        }
    }
    return document.page_count() > 0;
}

bool complete(const Receipt& r) {
    return !r.company.isEmpty() && !r.invoice.isEmpty() && !r.date.isEmpty() && !r.total.isEmpty() &&
           !r.vat.isEmpty();
}

void add_note(Receipt& record, const QString& note) {
    record.notes = record.notes.isEmpty() ? note : record.notes + '\n' + note;
}

// A later page of the same invoice joins its first page's record.
void join_page(Receipt& first, const Receipt& page) {
    first.images.append(page.image);
    for (QString Receipt::*field :
         {&Receipt::company, &Receipt::merchant, &Receipt::address, &Receipt::invoice, &Receipt::date,
          &Receipt::total, &Receipt::vat, &Receipt::card_evidence, &Receipt::name_evidence})
        if ((first.*field).isEmpty() && !(page.*field).isEmpty()) first.*field = page.*field;
    first.text += QStringLiteral("\n\n") + page.text;
    merge_invoice_details(first, page);
    add_note(first, QLatin1String(CONTINUATION_NOTE));
}

// The fields the label rules read from the rows of the invoice's pages take the place of those the receipt
// rules found; a consolidated invoice keeps its own date and totals where it found them.
void apply_fields(Receipt& record, const InvoiceFields& fields) {
    if (!fields.seller.isEmpty()) record.company = fields.seller;
    if (!fields.number.isEmpty()) record.invoice = fields.number;
    for (auto [field, value] :
         {std::pair{&Receipt::date, &fields.date}, std::pair{&Receipt::total, &fields.total},
          std::pair{&Receipt::vat, &fields.vat}})
        if (!value->isEmpty() && (!record.consolidated || (record.*field).isEmpty())) record.*field = *value;
    // A first page without a total of its own was taken for a supporting page; its invoice has one.
    if (record.kind == Kind::Support && !record.total.isEmpty()) {
        record.kind = Kind::Purchase;
        QStringList notes = record.notes.split('\n');
        notes.removeIf([](const QString& line) { return line.startsWith(QLatin1String("Supporting page")); });
        record.notes = notes.join('\n');
    }
    record.confidence = complete(record) ? QStringLiteral("medium") : QStringLiteral("low");
}

// True when `value` is one of the amounts printed in the rows.
bool printed(const std::vector<TextRow>& rows, const QString& value) {
    if (value.isEmpty()) return false;
    QString bare = value;
    if (bare.startsWith('-')) bare.remove(0, 1);
    for (const TextRow& row : rows)
        for (const QString& amount : amounts(row.text))
            if (amount == bare) return true;
    return false;
}

struct PageReading {
    int number = 0;
    QString image;
    QString text;
    std::vector<TextRow> rows;
};

std::vector<PageReading> render_pages(Pages& pages, const fs::path& cache, const Cancelled& cancelled,
                                      const std::function<void(int)>& on_page) {
    std::vector<PageReading> result;
    Page page;
    while (pages.next(page)) {
        check_cancelled(cancelled);
        if (on_page) on_page(page.number);
        PageReading reading;
        reading.number = page.number;
        reading.image = save_image(page.image, cache);
        reading.text = page.text;
        reading.rows = text_rows(page.words, page.number);
        result.push_back(std::move(reading));
    }
    return result;
}

PdfInvoiceReading from_data(const InvoiceData& data, const std::vector<PageReading>& pages) {
    Receipt record = invoice_record(data);
    std::vector<TextRow> rows;
    QStringList texts;
    for (const PageReading& page : pages) {
        if (page.number == 1) {
            record.image = page.image;
            record.original = page.image;
        } else {
            record.images.append(page.image);
        }
        rows.insert(rows.end(), page.rows.begin(), page.rows.end());
        texts << page.text;
    }
    record.page = 1;
    record.crop_quad = UNIT_QUAD;
    record.text = texts.join(QStringLiteral("\n\n"));
    // The pages disagree only when they do not print the embedded amount at all.
    const InvoiceFields visible = read_invoice_rows(rows);
    compare_visible(record, printed(rows, record.total) ? QString() : visible.total,
                    printed(rows, record.vat) ? QString() : visible.vat);
    PdfInvoiceReading reading;
    reading.records.push_back(std::move(record));
    reading.embedded = true;
    return reading;
}

// Pictures smaller than this on either side (in pixels) hold no line of text worth recognising.
constexpr int PICTURE_MINIMUM = 24;
// Pictures are recognised at about 300 dots per inch: this many pixels per PDF point.
constexpr double PICTURE_SCALE = 300.0 / 72.0;
// At most this many pictures of a page are recognised, the largest first.
constexpr size_t PICTURE_LIMIT = 4;

// The share of the page's height, from its top, that its head takes.
constexpr double HEAD_SHARE = 0.2;

// Some invoices print their letterhead or their company footer as a picture, or draw the letterhead's
// letters as shapes, so that the text layer holds no seller. The pictures of the page that could hold lines
// of text (not a photograph covering the page) and then the page's head are recognised locally, and a legal
// name they show is the seller. Empty when none does.
QString pictured_seller(const PdfDocument& document, int page_number) {
    struct Region {
        QImage image;
        PdfBox bounds;  // where it stands on the page
    };
    std::vector<Region> regions;
    PdfBox page_box;
    bool upright = false;
    try {
        const PdfPage page = document.page(page_number - 1);
        page_box = page.box();
        const double page_area = page_box.width() * page_box.height();
        for (PdfImage& picture : page.images()) {
            const double area = picture.bounds.width() * picture.bounds.height();
            if (picture.image.width() >= PICTURE_MINIMUM && picture.image.height() >= PICTURE_MINIMUM &&
                area > 0 && area <= 0.5 * page_area)
                regions.push_back({std::move(picture.image), picture.bounds});
        }
        std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
            return a.bounds.width() * a.bounds.height() > b.bounds.width() * b.bounds.height();
        });
        if (regions.size() > PICTURE_LIMIT) regions.resize(PICTURE_LIMIT);
        upright = page.rotation() == 0;
    } catch (const UserError&) {
        return {};
    }
    // The head is rendered only when no picture gave the seller.
    const auto head = [&]() -> std::optional<Region> {
        if (!upright) return std::nullopt;
        try {
            const QImage rendered = document.page(page_number - 1).render(PICTURE_SCALE);
            return Region{
                rendered.copy(0, 0, rendered.width(), static_cast<int>(rendered.height() * HEAD_SHARE)),
                PdfBox{page_box.left, page_box.top - HEAD_SHARE * page_box.height(), page_box.right,
                       page_box.top}};
        } catch (const UserError&) {
            return std::nullopt;
        }
    };
    std::optional<OcrEngine> engine;
    try {
        engine.emplace();
    } catch (const UserError&) {
        // Without recognition data the invoice is read from its text alone.
        return {};
    }
    const auto seller_in = [&](const Region& region) -> QString {
        // Small pictures drawn large are enlarged, so that their letters reach the height the recognizer
        // reads.
        const double scale =
            std::clamp(PICTURE_SCALE * region.bounds.width() / region.image.width(), 1.0, 4.0);
        const QImage image = scale > 1.2
                                 ? region.image.scaledToWidth(static_cast<int>(region.image.width() * scale),
                                                              Qt::SmoothTransformation)
                                 : region.image;
        // The words are set where the region stands on the page, so that their gaps compare with the page.
        std::vector<Word> words = engine->words(image);
        const PdfBox& at = region.bounds;
        for (Word& word : words)
            word.box = Box{(at.left + word.box[0] * at.width() - page_box.left) / page_box.width(),
                           (page_box.top - at.top + word.box[1] * at.height()) / page_box.height(),
                           (at.left + word.box[2] * at.width() - page_box.left) / page_box.width(),
                           (page_box.top - at.top + word.box[3] * at.height()) / page_box.height()};
        const QString seller = read_invoice_rows(text_rows(words, page_number)).seller;
        return has_legal_form(seller) ? seller : QString();
    };
    for (const Region& region : regions)
        if (QString seller = seller_in(region); !seller.isEmpty()) return seller;
    if (const std::optional<Region> top = head()) return seller_in(*top);
    return {};
}

PdfInvoiceReading from_text(const std::vector<PageReading>& pages, const QString& last_name,
                            const PdfDocument& document) {
    // Pages group into invoices: a page that names another invoice number than its group starts a new one.
    struct Group {
        Receipt record;
        QString number;
        std::vector<TextRow> rows;
    };
    std::vector<Group> groups;
    for (const PageReading& page : pages) {
        Receipt record = extract_text(page.text, last_name);
        record.image = page.image;
        record.original = page.image;
        record.page = page.number;
        record.crop_quad = UNIT_QUAD;
        const QString number = read_invoice_rows(page.rows).number;
        if (!groups.empty() &&
            (number.isEmpty() || groups.back().number.isEmpty() || number == groups.back().number)) {
            Group& group = groups.back();
            join_page(group.record, record);
            if (group.number.isEmpty()) group.number = number;
            group.rows.insert(group.rows.end(), page.rows.begin(), page.rows.end());
        } else {
            groups.push_back(Group{std::move(record), number, page.rows});
        }
    }
    PdfInvoiceReading reading;
    for (Group& group : groups) {
        InvoiceFields fields = read_invoice_rows(group.rows);
        if (fields.seller.isEmpty() && group.record.company.isEmpty())
            fields.seller = pictured_seller(document, group.record.page);
        apply_fields(group.record, fields);
        reading.records.push_back(std::move(group.record));
    }
    return reading;
}

}  // namespace

bool PdfInvoiceReading::complete() const {
    for (const Receipt& record : records)
        if (!pellory::complete(record)) return false;
    return !records.empty();
}

std::optional<PdfInvoiceReading> read_pdf_invoice(const fs::path& path, const fs::path& cache,
                                                  const QString& last_name, const Cancelled& cancelled,
                                                  const std::function<void(int)>& on_page) {
    // One opening of the file serves the embedded data, the text test and every page.
    Pages opened(path, true, true, true);
    const PdfDocument* document = opened.document();
    if (!document) return std::nullopt;
    const std::optional<InvoiceData> data = embedded_invoice(*document);
    if (!data && !text_pages(*document)) return std::nullopt;
    const std::vector<PageReading> pages = render_pages(opened, cache, cancelled, on_page);
    if (pages.empty()) return std::nullopt;
    return data ? from_data(*data, pages) : from_text(pages, last_name, *document);
}

bool reads_locally(const fs::path& path) {
    try {
        const PdfDocument document(path_text(path));
        return embedded_invoice(document).has_value() || text_pages(document);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace pellory
