#pragma once

// The rules of the image tools over the record list: which record a preview's tools act on, rotating a page
// with everything drawn on it, attaching and detaching pages, and applying re-cut crop outlines. No widgets;
// the slow image work (decoding, turning, cutting, saving) is in plain functions too, to be run off the
// window thread.
//
// Images are never changed in place: every rotated or re-cut image is a new file in the image cache, and the
// file it replaces stays there. Any change of an image withdraws the confirmation of its item and of every
// purchase that relies on it as evidence.

#include <QImage>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/models.h"
#include "evidence/review_actions.h"
#include "reading/cropping.h"

namespace pellory {

// One image handed to the reader instead of a file: a crop the user drew or turned (`original` set, read
// without splitting and placed back on its page) or a plain image (`original` empty).
struct CropRequest {
    QImage image;
    QString original;  // the page image the crop was cut from
    Quad quad;         // the crop on that page
    QString source_path;
    int page = 1;
    QString receipt_id;  // the record the reading replaces
    bool statement_context = false;
};

// The two previews of the review page: the selected record, and the payment evidence of a purchase.
enum class ImageSide { Receipt, Proof };

// The record a side's tools act on: the selected record on the receipt side, its paired, non-ignored
// evidence on the proof side. A bank transaction stands for its non-ignored statement page. Null for none.
Receipt* image_target(std::vector<Receipt>& records, const QString& selected_id, ImageSide side);
// True without a target, for an exported target, and for a statement page with an exported transaction.
bool image_locked(const std::vector<Receipt>& records, const Receipt* target);
// Withdraws the confirmation of the target and of every unexported record paired with it or with one of
// its transactions; a statement page also loses its redaction approvals.
void invalidate_image_owner(std::vector<Receipt>& records, const QString& target_id);

// The image file of page `index` of a record (0 the main image, k the k-th continuation page), or empty.
QString page_image(const Receipt& record, int index);
// Decodes an image file, turns it counter-clockwise by `angle` (90, 180 or 270) on an enlarged canvas and
// saves the result as a new cache image; returns its path. Throws UserError when the image cannot be decoded
// and FileError when it cannot be saved. Slow for large photos: run it off the window thread.
QString rotated_image(const QString& path, int angle, const std::filesystem::path& cache);
// Puts a rotated page image in place of page `index` of the target and turns what is drawn on it with it:
// the crop outline of the main image, and on a statement page its masks and its transactions' row boxes.
// Then withdraws confirmations. Does nothing when the target is locked or the index out of range.
void apply_rotation(std::vector<Receipt>& records, const QString& target_id, int index, int angle,
                    const QString& new_image);
// Both of the above, on the calling thread.
void rotate_page(std::vector<Receipt>& records, const QString& target_id, int index, int angle,
                 const std::filesystem::path& cache);

// The non-ignored statement pages of the target's statement: its own source, and every page attached to
// one of those, sorted by source and page number.
std::vector<Receipt*> statement_pages(std::vector<Receipt>& records, const Receipt& target);
// The text shown by "Read text".
QString saved_text(const std::vector<Receipt>& records, const Receipt& target);

// Supporting pages that can be attached to the target.
std::vector<const Receipt*> attach_candidates(const std::vector<Receipt>& records, const Receipt& target);
// Attaches the candidate to the target (as a further statement page, or as continuation pages).
void attach_page(std::vector<Receipt>& records, const QString& target_id, const QString& candidate_id);

// Detaches a page shown in the pages window: `page_id` is the statement page of the tab for a statement,
// else empty; `index` is the tab's place (0 the first). Returns the notice that refuses it, or nothing when
// the page was detached (confirmations withdrawn).
std::optional<Notice> detach_page(std::vector<Receipt>& records, const QString& target_id,
                                  const QString& page_id, int index);

// ---- Applying edited crop outlines ----

// What the crop dialog hands over: the page, the record it was opened for, the regions as opened and as
// left by the user.
struct CropEdit {
    QString path;
    QString record_id;
    std::vector<CropRegion> initial;
    std::vector<CropRegion> regions;
};

// One re-cut region (index into CropEdit::regions) with its new cache image.
struct RenderedCrop {
    int region = -1;
    QImage image;
    QString path;
};

// The regions to re-cut: unlocked, with an outline, and new or with a changed outline.
std::vector<int> regions_to_render(const CropEdit& edit);
// Decodes the page, cuts and straightens every region to re-cut and saves each as a new cache image. Throws
// UserError for an unreadable page or an invalid outline, FileError for a failed save; no record is touched.
std::vector<RenderedCrop> render_crops(const CropEdit& edit, const std::filesystem::path& cache);

struct CropOutcome {
    int adjusted = 0;
    int added = 0;
    int removed = 0;
    std::vector<CropRequest> crops;  // the new boxes, to be read
};
// Applies the re-cut regions to the records: adjusted records get the new image, new boxes become records,
// removed ones move to Ignored and lose their pairings; every unlocked region's outline is stored.
CropOutcome apply_crops(std::vector<Receipt>& records, const CropEdit& edit,
                        const std::vector<RenderedCrop>& rendered);
// "Crops saved: ..." for the status line.
QString crops_status(const CropOutcome& outcome);

}  // namespace pellory
