#include "output/image_edits.h"

#include <QSet>
#include <QTransform>
#include <algorithm>
#include <map>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank.h"
#include "evidence/pairing.h"
#include "io/image.h"
#include "reading/pages.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

const QString NO_TEXT = QStringLiteral(
    "No saved transcription is available. Check the extracted fields against the image; AI receipt reading "
    "may not include a transcript.");

// The ids of a statement page's transactions.
QSet<QString> transactions_of(const std::vector<Receipt>& records, const QString& statement_id) {
    QSet<QString> ids;
    for (const Receipt& record : records)
        if (record.statement_id == statement_id) ids.insert(record.id);
    return ids;
}

Boxes remapped_boxes(const Boxes& boxes, const Quad& from, const Quad& to) {
    Boxes out;
    for (const Box& box : boxes)
        if (const std::optional<Box> mapped = remap_box(box, from, to, true)) out.push_back(*mapped);
    return out;
}

QImage first_frame(const QString& path) {
    ImageFrames frames(path);
    QImage frame;
    if (!frames.next(frame) || frame.isNull())
        throw UserError(QStringLiteral("The image could not be read."));
    return frame;
}

}  // namespace

Receipt* image_target(std::vector<Receipt>& records, const QString& selected_id, const ImageSide side) {
    Receipt* target = find_record(records, selected_id);
    if (target && side == ImageSide::Proof) {
        target = target->pairing == Pairing::Paired ? find_record(records, target->pair_id) : nullptr;
        if (target && target->ignored) target = nullptr;
    }
    if (target && is_bank(*target)) {
        target = find_record(records, target->statement_id);
        if (target && target->ignored) target = nullptr;
    }
    return target;
}

bool image_locked(const std::vector<Receipt>& records, const Receipt* target) {
    if (!target || target->exported) return true;
    if (!is_statement(*target)) return false;
    return std::any_of(records.begin(), records.end(), [target](const Receipt& record) {
        return record.statement_id == target->id && record.exported;
    });
}

void invalidate_image_owner(std::vector<Receipt>& records, const QString& target_id) {
    Receipt* target = find_record(records, target_id);
    if (!target) return;
    target->confirmed = false;
    if (is_statement(*target)) target->redaction_reviews.clear();
    QSet<QString> owners = transactions_of(records, target_id);
    owners.insert(target_id);
    for (Receipt& record : records)
        if (!record.exported && owners.contains(record.pair_id)) record.confirmed = false;
}

QString page_image(const Receipt& record, int index) {
    if (index == 0) return record.image;
    if (index > 0 && index <= record.images.size()) return record.images[index - 1];
    return {};
}

QString rotated_image(const QString& path, int angle, const fs::path& cache) {
    if (!file_exists(path))
        throw UserError(QStringLiteral("The image file is no longer available, so it cannot be rotated."));
    const QImage image = first_frame(path);
    // QTransform turns clockwise on screen for positive angles; our angles count counter-clockwise.
    const QImage turned = image.transformed(QTransform().rotate(-angle));
    if (turned.isNull()) throw UserError(QStringLiteral("The image could not be rotated."));
    return save_image(turned, cache);
}

void apply_rotation(std::vector<Receipt>& records, const QString& target_id, int index, int angle,
                    const QString& new_image) {
    Receipt* target = find_record(records, target_id);
    if (image_locked(records, target) || page_image(*target, index).isEmpty()) return;
    if (index > 0) {
        target->images[index - 1] = new_image;
    } else {
        target->image = new_image;
        if (valid_quad(target->crop_quad)) target->crop_quad = rotated_quad(target->crop_quad, angle);
        if (is_statement(*target)) {
            target->holder_boxes = rotated_boxes(target->holder_boxes, angle);
            target->sensitive_boxes = rotated_boxes(target->sensitive_boxes, angle);
            target->manual_redactions = rotated_boxes(target->manual_redactions, angle);
            for (auto& [key, boxes] : target->packet_redactions)
                boxes = rotated_boxes(boxes, angle);
            for (Receipt& record : records) {
                if (record.statement_id != target_id) continue;
                record.image = new_image;
                if (valid_box(record.row_box)) {
                    const Box row = rotate_box(
                        {record.row_box[0], record.row_box[1], record.row_box[2], record.row_box[3]}, angle);
                    record.row_box.assign(row.begin(), row.end());
                }
            }
        }
    }
    invalidate_image_owner(records, target_id);
}

void rotate_page(std::vector<Receipt>& records, const QString& target_id, int index, int angle,
                 const fs::path& cache) {
    const Receipt* target = find_record(records, target_id);
    if (image_locked(records, target)) return;
    const QString path = page_image(*target, index);
    if (path.isEmpty()) return;
    apply_rotation(records, target_id, index, angle, rotated_image(path, angle, cache));
}

std::vector<Receipt*> statement_pages(std::vector<Receipt>& records, const Receipt& target) {
    QSet<QString> found;
    std::vector<Receipt*> pages;
    auto take = [&](Receipt& record) {
        if (found.contains(record.id)) return false;
        found.insert(record.id);
        pages.push_back(&record);
        return true;
    };
    for (Receipt& record : records) {
        if (!is_statement(record) || record.ignored) continue;
        bool same = record.id == target.id;
        if (!target.source_path.isEmpty())
            same = same || record.source_path == target.source_path;
        else if (!target.source.isEmpty())
            same = same || (record.source_path.isEmpty() && record.source == target.source);
        if (same) take(record);
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (Receipt& record : records)
            if (is_statement(record) && !record.ignored && found.contains(record.statement_parent_id))
                grew = take(record) || grew;
    }
    std::stable_sort(pages.begin(), pages.end(), [](const Receipt* a, const Receipt* b) {
        return a->source != b->source ? a->source < b->source : a->page < b->page;
    });
    return pages;
}

QString saved_text(const std::vector<Receipt>& records, const Receipt& target) {
    if (!target.text.trimmed().isEmpty()) return target.text;
    if (is_statement(target)) {
        QStringList texts;
        for (const Receipt& record : records)
            if (record.statement_id == target.id && !record.text.trimmed().isEmpty()) texts << record.text;
        if (!texts.isEmpty()) return texts.join(QStringLiteral("\n\n"));
    }
    return NO_TEXT;
}

std::vector<const Receipt*> attach_candidates(const std::vector<Receipt>& records, const Receipt& target) {
    std::vector<const Receipt*> out;
    for (const Receipt& record : records)
        if (record.id != target.id && is_support(record) && !record.ignored && !record.exported)
            out.push_back(&record);
    return out;
}

void attach_page(std::vector<Receipt>& records, const QString& target_id, const QString& candidate_id) {
    Receipt* target = find_record(records, target_id);
    Receipt* candidate = find_record(records, candidate_id);
    if (!candidate || candidate == target || image_locked(records, target)) return;
    std::vector<Receipt> added;
    if (is_statement(*target)) {
        candidate->kind = Kind::Statement;
        candidate->statement_parent_id = target->id;
        candidate->bank_currency = target->bank_currency;
        for (int place = 0; place < candidate->images.size(); ++place) {
            Receipt page = derived_page(*candidate, Kind::Statement);
            page.image = page.original = candidate->images[place];
            page.page = candidate->page + place + 1;
            page.bank_currency = target->bank_currency;
            page.statement_parent_id = candidate->id;
            page.company = QStringLiteral("Bank statement");
            added.push_back(page);
        }
        candidate->images.clear();
    } else {
        target->images << candidate->image << candidate->images;
        if (!candidate->text.isEmpty())
            target->text = target->text.isEmpty() ? candidate->text
                                                  : target->text + QStringLiteral("\n\n") + candidate->text;
        candidate->ignored = true;
        candidate->confirmed = false;
    }
    invalidate_image_owner(records, target_id);
    records.insert(records.end(), added.begin(), added.end());
}

std::optional<Notice> detach_page(std::vector<Receipt>& records, const QString& target_id,
                                  const QString& page_id, int index) {
    Receipt* target = find_record(records, target_id);
    if (image_locked(records, target)) return std::nullopt;
    if (is_statement(*target)) {
        Receipt* page = find_record(records, page_id);
        if (!page || page->statement_parent_id.isEmpty())
            return Notice{QStringLiteral("Original statement page"),
                          QStringLiteral("Only manually attached supporting pages can be detached here.")};
        QSet<QString> family{page->id};
        for (bool grew = true; grew;) {
            grew = false;
            for (const Receipt& record : records)
                if (is_statement(record) && family.contains(record.statement_parent_id) &&
                    !family.contains(record.id)) {
                    family.insert(record.id);
                    grew = true;
                }
        }
        for (const Receipt& record : records)
            if (is_bank(record) && !record.ignored && family.contains(record.statement_id))
                return Notice{
                    QStringLiteral("Statement has transactions"),
                    QStringLiteral("Remove its transaction rows in Statement details before detaching "
                                   "this page.")};
        for (Receipt& record : records) {
            if (!family.contains(record.id)) continue;
            record.statement_parent_id.clear();
            record.kind = Kind::Support;
            record.redaction_reviews.clear();
        }
    } else {
        if (index <= 0)
            return Notice{
                QStringLiteral("Primary receipt"),
                QStringLiteral("The first page is the primary receipt. Choose a continuation page to "
                               "detach.")};
        if (index > target->images.size()) return std::nullopt;
        Receipt page = derived_page(*target, Kind::Support);
        page.image = page.original = target->images.takeAt(index - 1);
        page.page = target->page + index;
        page.notes = QStringLiteral("Detached page. Change its type, attach it elsewhere, or ignore it.");
        invalidate_image_owner(records, target_id);
        records.push_back(page);
        return std::nullopt;
    }
    invalidate_image_owner(records, target_id);
    return std::nullopt;
}

// ---- Crops ----

std::vector<int> regions_to_render(const CropEdit& edit) {
    std::map<QString, Quad> before;
    for (const CropRegion& region : edit.initial)
        if (!region.receipt_id.isEmpty()) before[region.receipt_id] = region.quad;
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(edit.regions.size()); ++i) {
        const CropRegion& region = edit.regions[static_cast<size_t>(i)];
        if (region.locked || region.quad.empty()) continue;
        const auto was = before.find(region.receipt_id);
        if (region.receipt_id.isEmpty() || was == before.end() || was->second != region.quad)
            out.push_back(i);
    }
    return out;
}

std::vector<RenderedCrop> render_crops(const CropEdit& edit, const fs::path& cache) {
    const std::vector<int> chosen = regions_to_render(edit);
    if (chosen.empty()) return {};
    if (!file_exists(edit.path))
        throw UserError(QStringLiteral("The page these receipts were cut from is no longer available."));
    const QImage page = first_frame(edit.path);
    std::vector<RenderedCrop> out;
    // Every outline is cut before anything is saved, so one invalid outline leaves no new file behind.
    for (const int index : chosen)
        out.push_back({index, render_crop(page, edit.regions[static_cast<size_t>(index)].quad), {}});
    for (RenderedCrop& crop : out)
        crop.path = save_image(crop.image, cache);
    return out;
}

CropOutcome apply_crops(std::vector<Receipt>& records, const CropEdit& edit,
                        const std::vector<RenderedCrop>& rendered) {
    CropOutcome outcome;
    std::map<QString, CropRegion> before;
    for (const CropRegion& region : edit.initial)
        if (!region.receipt_id.isEmpty()) before[region.receipt_id] = region;
    QSet<QString> present;
    for (const CropRegion& region : edit.regions)
        if (!region.receipt_id.isEmpty()) present.insert(region.receipt_id);

    const Receipt* opened = find_record(records, edit.record_id);
    const Receipt dialog_record = opened ? *opened : Receipt{};
    std::vector<Receipt> added;
    for (const RenderedCrop& crop : rendered) {
        if (crop.region < 0 || crop.region >= static_cast<int>(edit.regions.size())) continue;
        const CropRegion& region = edit.regions[static_cast<size_t>(crop.region)];
        if (region.receipt_id.isEmpty()) {
            Receipt fresh = derived_page(dialog_record, is_card(dialog_record) || is_statement(dialog_record)
                                                            ? dialog_record.kind
                                                            : Kind::Purchase);
            fresh.image = crop.path;
            fresh.original = edit.path;
            fresh.crop_quad = region.quad;
            fresh.notes =
                QStringLiteral("New receipt crop awaiting reading. Check its details before confirming.");
            CropRequest request;
            request.image = crop.image;
            request.original = edit.path;
            request.quad = region.quad;
            request.source_path = fresh.source_path;
            request.page = fresh.page;
            request.receipt_id = fresh.id;
            request.statement_context = is_statement(dialog_record);
            outcome.crops.push_back(std::move(request));
            added.push_back(std::move(fresh));
            continue;
        }
        Receipt* record = find_record(records, region.receipt_id);
        if (image_locked(records, record)) continue;
        if (is_statement(*record)) {
            const auto was = before.find(record->id);
            const Quad old = was != before.end() && !was->second.quad.empty() ? was->second.quad : UNIT_QUAD;
            record->holder_boxes = remapped_boxes(record->holder_boxes, old, region.quad);
            record->sensitive_boxes = remapped_boxes(record->sensitive_boxes, old, region.quad);
            record->manual_redactions = remapped_boxes(record->manual_redactions, old, region.quad);
            for (auto& [key, boxes] : record->packet_redactions)
                boxes = remapped_boxes(boxes, old, region.quad);
            for (Receipt& row : records) {
                if (row.statement_id != record->id) continue;
                row.image = crop.path;
                if (row.row_box.size() != 4) continue;
                // Rows outside the new crop keep their place, so a later larger crop finds them again.
                if (const std::optional<Box> mapped =
                        remap_box({row.row_box[0], row.row_box[1], row.row_box[2], row.row_box[3]}, old,
                                  region.quad, false))
                    row.row_box.assign(mapped->begin(), mapped->end());
            }
        }
        record->image = crop.path;
        invalidate_image_owner(records, record->id);
        ++outcome.adjusted;
    }

    for (const CropRegion& region : edit.regions) {
        if (region.receipt_id.isEmpty() || region.locked || region.quad.empty()) continue;
        Receipt* record = find_record(records, region.receipt_id);
        if (image_locked(records, record)) continue;
        record->original = edit.path;
        record->crop_quad = region.quad;
    }

    for (const auto& [id, region] : before) {
        if (present.contains(id) || region.locked) continue;
        Receipt* record = find_record(records, id);
        if (image_locked(records, record)) continue;
        record->ignored = true;
        invalidate_image_owner(records, id);
        if (is_purchase(*record) && is_paired(*record)) reset_pair(*record);
        QSet<QString> names = transactions_of(records, id);
        names.insert(id);
        for (Receipt& other : records)
            if (!other.exported && names.contains(other.pair_id)) reset_pair(other);
        ++outcome.removed;
    }

    outcome.added = static_cast<int>(added.size());
    records.insert(records.end(), added.begin(), added.end());
    return outcome;
}

QString crops_status(const CropOutcome& outcome) {
    return QStringLiteral("Crops saved: %1 adjusted, %2 added, %3 moved to Ignored.")
        .arg(outcome.adjusted)
        .arg(outcome.added)
        .arg(outcome.removed);
}

}  // namespace pellory
