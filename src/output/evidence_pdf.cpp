#include "output/evidence_pdf.h"

#include <QFileInfo>
#include <QImage>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/review_actions.h"
#include "io/image.h"

namespace pellory {

namespace {

const QColor NUMBER_COLOR("#1254C4");
const QColor TEXT_COLOR("#172B4D");
const QColor RULE_COLOR("#DBE3EE");
const QColor FOOTER_COLOR("#61718A");

QString windows_fonts_folder() {
    const QString windir = qEnvironmentVariable("WINDIR");
    return (windir.isEmpty() ? QString("C:/Windows") : windir) + "/Fonts";
}

// The font file for one face: the assets copy, else the Windows font, else a sans-serif pair shipped with
// the system.
QString font_file(const QString& asset, const QString& windows, const QString& fallback) {
    const QString in_assets = path_text(asset_path(asset));
    if (QFileInfo::exists(in_assets)) return in_assets;
    const QString system = windows_fonts_folder() + "/" + windows;
    if (QFileInfo::exists(system)) return system;
    return fallback;
}

// The pairing decides first and the kind of evidence second; a purchase that is neither exempt nor
// paired with bank or card evidence gets the last sentence.
QString evidence_text(const Receipt& purchase, const Receipt* evidence) {
    if (purchase.pairing == Pairing::Paired && evidence) {
        if (evidence->kind == Kind::Bank) return "See matching BankStatement PDF for payment evidence";
        if (evidence->kind == Kind::Card) return "Card receipt attached";
    }
    if (purchase.pairing == Pairing::Exempt) return "Separate card receipt not required";
    return "Included without a separate card receipt";
}

QString amount_text(const QString& value) {
    return QString::fromStdString(money(value).to_fixed(2));
}

// Prepares the images of a document in the order they are drawn, a few ahead of the one being drawn and
// each on a thread of its own, so that decoding, shrinking and encoding use every core while no more than
// a few images are held at once. The preparations share a few scratch blocks, one per image under way.
class ImagePipeline {
  public:
    explicit ImagePipeline(QStringList paths) : paths_(std::move(paths)) {
        // hardware_concurrency() may return 0 when the count is unknown, which the clamp turns
        // into 1; 16 cores give 4.
        ahead_ = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
        while (launched_ < std::min(ahead_, int(paths_.size())))
            launch();
    }
    // The preparations reach the mutex and the spare blocks through `this`, so the object must
    // outlast them, also when drawing throws with images still under way.
    ~ImagePipeline() {
        for (auto& f : pending_)
            if (f.valid()) f.wait();
    }
    ImagePipeline(const ImagePipeline&) = delete;
    ImagePipeline& operator=(const ImagePipeline&) = delete;

    // The next image in drawing order; rethrows the failure of preparing it.
    EmbeddedImage next() {
        // The replacement is started before the wait in get(), so the queue stays full while the
        // caller blocks. There must be no more calls than paths: front() on an empty queue is
        // undefined.
        std::future<EmbeddedImage> f = std::move(pending_.front());
        pending_.pop_front();
        if (launched_ < int(paths_.size())) launch();
        return f.get();
    }

  private:
    void launch() {
        // The capture copies the path and advances launched_ on the calling thread, so the new
        // thread never touches either member. If preparing fails, the scratch block is freed
        // rather than given back, and the future carries the exception to next().
        pending_.push_back(std::async(std::launch::async, [this, path = paths_[launched_++]] {
            std::unique_ptr<ImageScratch> scratch = take_scratch();
            EmbeddedImage image = pdf_image_jpeg(path, scratch.get());
            give_back(std::move(scratch));
            return image;
        }));
    }
    std::unique_ptr<ImageScratch> take_scratch() {
        // A new block is made just when none is spare, so there are never more blocks than
        // preparations that ran at the same time.
        const std::lock_guard lock(scratch_mutex_);
        if (spare_.empty()) return std::make_unique<ImageScratch>();
        std::unique_ptr<ImageScratch> scratch = std::move(spare_.back());
        spare_.pop_back();
        return scratch;
    }
    void give_back(std::unique_ptr<ImageScratch> scratch) {
        const std::lock_guard lock(scratch_mutex_);
        spare_.push_back(std::move(scratch));
    }

    // Guards spare_ alone; the members below that are used by the drawing thread only.
    std::mutex scratch_mutex_;
    std::vector<std::unique_ptr<ImageScratch>> spare_;  // declared before pending_: outlives the preparations
    QStringList paths_;
    std::deque<std::future<EmbeddedImage>> pending_;
    int ahead_ = 1;
    int launched_ = 0;
};

// Draws prepared images as draw_images does.
void draw_prepared(PdfWriter& c, const std::vector<EmbeddedImage>& images, double x, double y, double width,
                   double height) {
    // With no images, rows would be 0 and the cell height a division by zero.
    if (images.empty()) return;
    const double gap = 8;
    const int count = int(images.size());
    const int columns = count == 1 ? 1 : 2;
    // Rounds up: 3 images in 2 columns give (3 + 1) / 2 = 2 rows.
    const int rows = (count + columns - 1) / columns;
    const double cell_w = (width - gap * (columns - 1)) / columns;
    const double cell_h = (height - gap * (rows - 1)) / rows;
    for (int j = 0; j < count; ++j) {
        const EmbeddedImage& image = images[size_t(j)];
        const double iw = image.width, ih = image.height;
        // The tighter side decides, which keeps the proportions: 1000 x 2000 in a 246 x 300 cell
        // gives min(0.246, 0.15) = 0.15, so 150 x 300 with 48 free on either side. The scale may
        // exceed 1, so small images are enlarged.
        const double scale = std::min(cell_w / iw, cell_h / ih);
        const double dw = iw * scale, dh = ih * scale;
        const int col = j % columns, row = j / columns;
        const double left = x + col * (cell_w + gap) + (cell_w - dw) / 2;
        // y grows upwards, so row 0 hangs from the top edge and later rows are subtracted from it.
        const double bottom = y + height - row * (cell_h + gap) - dh;
        c.draw_jpeg(image.jpeg, left, bottom, dw, dh);
    }
}

}  // namespace

void register_fonts() {
    if (font_registered("Pellory")) return;
    register_font_file("Pellory", font_file("DejaVuSans.ttf", "arial.ttf",
                                            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    register_font_file("Pellory-Bold", font_file("DejaVuSans-Bold.ttf", "arialbd.ttf",
                                                 "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
}

EmbeddedImage pdf_image_jpeg(const QString& path, ImageScratch* scratch) {
    // The size returned is that of the shrunk image, which is what the layout scales from.
    const QImage image = first_frame_within(path, QSize(PDF_MAX_IMAGE_WIDTH, PDF_MAX_IMAGE_HEIGHT), scratch);
    // Ordinary 4:2:0 colour: a third smaller and quicker to make than full colour, with no visible loss
    // on a printed page.
    return {encode_jpeg(image, PDF_JPEG_QUALITY, Chroma::Half), image.width(), image.height()};
}

void draw_images(PdfWriter& c, const QStringList& paths, double x, double y, double width, double height) {
    std::vector<EmbeddedImage> images;
    for (const QString& path : paths)
        images.push_back(pdf_image_jpeg(path));
    draw_prepared(c, images, x, y, width, height);
}

QString fit_text(PdfWriter& c, const QString& text, double limit) {
    QString fitted = text;
    bool shortened = false;
    // Measures in the writer's current font, so the font must be set before the call. "ABCDEF"
    // becomes "ABCD…", then "ABC…".
    while (c.text_width(fitted) > limit) {
        QString base = shortened ? fitted.chopped(1) : fitted;  // drop the ellipsis of the last step
        // Ends the loop even when the ellipsis alone is wider than the limit.
        if (base.size() <= 1) return QString::fromUtf8("…");
        fitted = (shortened ? base.chopped(1) : base.chopped(2)) + QString::fromUtf8("…");
        shortened = true;
    }
    return fitted;
}

void create_pdf(const QString& dest, const std::vector<Receipt>& group,
                const std::vector<Receipt>& all_receipts) {
    register_fonts();

    struct Page {
        QString heading;
        QString image;
        bool with_card = false;
        int k = 1, n = 1;
    };
    // The pointers refer to the caller's two vectors, which stay unchanged during the call.
    struct Entry {
        const Receipt* purchase;
        const Receipt* evidence;
        std::vector<Page> pages;
    };

    std::vector<Entry> entries;
    int total_pages = 0;
    for (const Receipt& purchase : group) {
        const Receipt* evidence = nullptr;
        if (purchase.pairing == Pairing::Paired) {
            evidence = find_record(all_receipts, purchase.pair_id);
            // Thrown before the writer is created, so a missing record stops the work before
            // drawing begins.
            if (!evidence)
                throw UserError(
                    QString("The payment evidence of %1 is missing. Choose it again before creating "
                            "the files.")
                        .arg(purchase.company.isEmpty() ? purchase.source : purchase.company));
        }
        // Only a card slip is drawn here; bank evidence is just named in the footer.
        const bool card = evidence && evidence->kind == Kind::Card;
        Entry entry{&purchase, evidence, {}};
        // The slip's first image shares this page. Two further invoice images and one further slip
        // image make 1 + 2 + 1 = 4 pages holding 5 images.
        entry.pages.push_back({"VAT RECEIPT", purchase.image, card});
        for (const QString& image : purchase.images)
            entry.pages.push_back({"INVOICE CONTINUED", image});
        if (card)
            for (const QString& image : evidence->images)
                entry.pages.push_back({"CARD RECEIPT CONTINUED", image});
        const int n = int(entry.pages.size());
        for (int k = 0; k < n; ++k) {
            entry.pages[k].k = k + 1;
            entry.pages[k].n = n;
        }
        total_pages += n;
        entries.push_back(std::move(entry));
    }

    QStringList drawn;  // every image in the order the pages show them
    for (const Entry& entry : entries)
        for (const Page& page : entry.pages) {
            // Must match the next() calls below: the purchase's image, then the slip's.
            drawn << page.image;
            if (page.with_card) drawn << entry.evidence->image;
        }
    ImagePipeline images(drawn);

    PdfWriter c(dest);
    c.set_metadata("VAT supporting invoices", "Pellory");
    const double w = c.width(), h = c.height();
    const int m = int(entries.size());
    int page_number = 0;
    for (int i = 0; i < m; ++i) {
        const Entry& entry = entries[i];
        const Receipt& p = *entry.purchase;
        const QString footer = evidence_text(p, entry.evidence);
        for (const Page& page : entry.pages) {
            ++page_number;
            c.set_font("Pellory-Bold", 38);
            c.set_color(NUMBER_COLOR);
            c.draw_text(28, h - 52, QString::number(i + 1));

            c.set_font("Pellory-Bold", 11);
            c.set_color(TEXT_COLOR);
            // Text starts at 82, so this limit ends it 40 short of the right edge; the details
            // line below may run to the end of the rule, 28 short.
            c.draw_text(82, h - 34, fit_text(c, p.company, w - 122));

            c.set_font("Pellory", 9);
            const QString details = p.date + "    Invoice " + p.invoice + "    Total EUR " +
                                    amount_text(p.total) + "    VAT EUR " + amount_text(p.vat);
            c.draw_text(82, h - 51, fit_text(c, details, w - 110));

            c.set_color(RULE_COLOR);
            c.line(28, h - 67, w - 28, h - 67);

            c.set_font("Pellory-Bold", 9);
            c.set_color(TEXT_COLOR);
            QString heading = page.heading;
            // Counts within the purchase, invoice and slip pages together, while the footer counts
            // through the whole document.
            if (page.k > 1) heading += QString::fromUtf8(" · %1 of %2").arg(page.k).arg(page.n);
            c.draw_text(28, h - 84, heading);

            const double area_bottom = 40, area_height = (h - 100) - 40;
            if (page.with_card) {
                // The 70 is both margins of 28 plus a gap of 14: at a width of 595 each column is
                // 262.5, and the second runs from 304.5 to 567.
                const double column = (w - 70) / 2;
                draw_prepared(c, {images.next()}, 28, area_bottom, column, area_height);
                c.set_font("Pellory-Bold", 9);
                c.set_color(TEXT_COLOR);
                c.draw_text(42 + column, h - 84, "CARD RECEIPT");
                draw_prepared(c, {images.next()}, 42 + column, area_bottom, column, area_height);
            } else {
                draw_prepared(c, {images.next()}, 28, area_bottom, w - 56, area_height);
            }

            c.set_font("Pellory", 8);
            c.set_color(FOOTER_COLOR);
            c.draw_text(28, 23, footer);
            c.draw_text_right(w - 28, 23,
                              QString::fromUtf8("Purchase %1 of %2  ·  Page %3 of %4")
                                  .arg(i + 1)
                                  .arg(m)
                                  .arg(page_number)
                                  .arg(total_pages));
            c.show_page();
        }
    }
    c.finish();
}

}  // namespace pellory
