#pragma once

// The Invoices PDF of a packet: every purchase on its own A4 page under its purchase number, with its card
// slip beside it, continuation pages after it, and a footer naming the payment evidence.
// The page texts and the image layout are read back by packet recovery: keep them stable.

#include <QString>
#include <QStringList>
#include <vector>

#include "core/models.h"
#include "io/image.h"
#include "io/pdf_writer.h"

namespace pellory {

inline constexpr int PDF_MAX_IMAGE_WIDTH = 3300;
inline constexpr int PDF_MAX_IMAGE_HEIGHT = 4200;
inline constexpr int PDF_JPEG_QUALITY = 92;

// Registers "Pellory" and "Pellory-Bold" once per process; later calls do nothing.
void register_fonts();

// The image as it is embedded: first frame, upright, RGB, shrunk to fit 3300 x 4200, JPEG of quality 92
// with 4:2:0 colour.
// Throws UserError when the file cannot be read as an image.
struct EmbeddedImage {
    QByteArray jpeg;
    int width = 0;
    int height = 0;
};
// With `scratch`, decoding and shrinking reuse its memory (see ImageScratch).
EmbeddedImage pdf_image_jpeg(const QString& path, ImageScratch* scratch = nullptr);

// Draws the images into the rectangle with lower-left corner (x, y): one column for a single image, else
// two, each image scaled to its cell, centred across it and set against its top.
void draw_images(PdfWriter& c, const QStringList& paths, double x, double y, double width, double height);

// Shortens text that is wider than `limit` in the current font: drops the last two characters and appends
// "…", then one more character at each further step.
QString fit_text(PdfWriter& c, const QString& text, double limit);

// Writes the Invoices PDF of one packet to `dest`. `group` is the packet's purchases in packet order;
// `all_receipts` is the whole record list, where each purchase's evidence is found by `pair_id`.
// Throws UserError when an image cannot be read or a paired record is missing.
void create_pdf(const QString& dest, const std::vector<Receipt>& group,
                const std::vector<Receipt>& all_receipts);

}  // namespace pellory
