#include "ui/image_tools.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTabWidget>
#include <QThreadPool>
#include <QTransform>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank.h"
#include "evidence/pairing.h"
#include "io/image.h"
#include "reading/pages.h"
#include "ui/crop_dialog.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"
#include "ui/widgets.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

const QString NO_TEXT = QStringLiteral(
    "No saved transcription is available. Check the extracted fields against the image; AI receipt reading "
    "may not include a transcript.");

bool file_exists(const QString& path) {
    std::error_code error;
    return !path.isEmpty() && fs::is_regular_file(to_path(path), error);
}

// The ids of a statement page's transactions.
QSet<QString> transactions_of(const std::vector<Receipt>& records, const QString& statement_id) {
    QSet<QString> ids;
    for (const Receipt& record : records)
        if (record.statement_id == statement_id) ids.insert(record.id);
    return ids;
}

Boxes rotated_boxes(const Boxes& boxes, int angle) {
    Boxes out;
    for (const Box& box : boxes)
        if (valid_box(box)) out.push_back(rotate_box(box, angle));
    return out;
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

// Runs `work` on the thread pool and hands its result (or the text of what it threw) to `done` on the
// thread of `context`. Nothing is delivered once `context` is gone.
template <typename T>
void in_background(QObject* context, std::function<T()> work, std::function<void(T, QString)> done) {
    struct Outcome {
        T value{};
        QString error;
    };
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    auto* watcher = new QFutureWatcher<Outcome>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [context, watcher, done = std::move(done)] {
                         auto outcome = std::make_shared<Outcome>(
                             watcher->future().resultCount() > 0 ? watcher->future().result() : Outcome{});
                         watcher->deleteLater();
                         // Delivered from a fresh turn of the event loop: `done` may open a modal window.
                         QMetaObject::invokeMethod(
                             context, [outcome, done] { done(std::move(outcome->value), outcome->error); },
                             Qt::QueuedConnection);
                     });
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        Outcome outcome;
        try {
            outcome.value = work();
        } catch (const std::exception& error) {
            outcome.error = QString::fromUtf8(error.what());
            if (outcome.error.isEmpty()) outcome.error = QStringLiteral("The image could not be processed.");
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    });
}

}  // namespace

// ---- Rules ----

Receipt* image_target(std::vector<Receipt>& records, const QString& selected_id, const QString& side) {
    Receipt* target = find_record(records, selected_id);
    if (target && side == PROOF_SIDE) {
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

// ---- The tools ----

ImageTools::ImageTools(MainWindow& owner) : QObject(&owner), window(owner) {}

Receipt* ImageTools::target(const QString& side) {
    return image_target(window.session.receipts, window.review ? window.review->selected : QString(), side);
}

bool ImageTools::locked(const Receipt* record) const {
    return image_locked(window.session.receipts, record);
}

void ImageTools::update_buttons() {
    if (!window.review) return;
    for (const QString& side : {RECEIPT_SIDE, PROOF_SIDE}) {
        const Receipt* record = target(side);
        const bool shown = record && file_exists(record->image);
        const bool changeable = shown && !locked(record) && !working_;
        for (auto it = window.review->image_buttons[side].begin();
             it != window.review->image_buttons[side].end(); ++it) {
            const bool viewing = it.key() == QStringLiteral("text") || it.key() == QStringLiteral("pages");
            it.value()->setEnabled(viewing ? shown : changeable);
        }
    }
}

void ImageTools::begin(const QString& text) {
    working_ = true;
    window.busy(true, false);
    window.status->setText(text);
    update_buttons();
}

void ImageTools::end() {
    working_ = false;
    window.busy(false);
    window.status->setText(READY_STATUS);
    update_buttons();
}

void ImageTools::commit() {
    window.persist();
    if (window.review) window.review->refresh();
}

void ImageTools::rotate(const QString& side) {
    const Receipt* record = target(side);
    if (locked(record) || working_) return;
    const QString id = record->id;
    window.review->save_current(false);
    rotate_page(id, 0, 90);
}

void ImageTools::rotate_page(const QString& target_id, int index, int angle,
                             std::function<void(const QString&)> done) {
    const Receipt* record = find_record(window.session.receipts, target_id);
    if (locked(record) || working_) return;
    const QString path = page_image(*record, index);
    if (path.isEmpty()) return;
    const fs::path cache = window.session.store->cache;
    begin(QStringLiteral("Rotating the image…"));
    in_background<QString>(
        this, [path, angle, cache] { return rotated_image(path, angle, cache); },
        [this, target_id, index, angle, done = std::move(done)](QString rotated, const QString& error) {
            end();
            if (!error.isEmpty()) {
                prompts().warning(&window, QStringLiteral("Could not rotate the image"), error);
            } else {
                apply_rotation(window.session.receipts, target_id, index, angle, rotated);
                commit();
            }
            if (done) done(error.isEmpty() ? rotated : QString());
            emit finished();
        });
}

void ImageTools::crop(const QString& side) {
    const Receipt* record = target(side);
    if (!record || working_) return;
    if (record->ignored) {
        prompts().information(
            &window, QStringLiteral("Restore item first"),
            QStringLiteral(
                "Restore this item before using Split / crop. Click Restore item, then try again."));
        return;
    }
    if (locked(record)) return;
    const QString id = record->id;
    window.review->save_current(false);
    const std::vector<Receipt> records = window.session.receipts;
    const QSize maximum =
        crop_canvas_maximum(window.screen() ? window.screen()->availableSize() : CROP_CANVAS_MAXIMUM);
    begin(QStringLiteral("Opening the original page…"));
    in_background<CropPage>(
        this, [records, id, maximum] { return load_crop_page(records, id, maximum); },
        [this, id](CropPage page, const QString& error) {
            end();
            const Receipt* opened = find_record(window.session.receipts, id);
            if (!error.isEmpty() || !opened) {
                prompts().warning(
                    &window, QStringLiteral("Could not open the original page"),
                    error.isEmpty() ? QStringLiteral("This item is no longer in the list.") : error);
                emit finished();
                return;
            }
            auto* dialog = new CropDialog(std::move(page), *opened, &window);
            crop_dialog = dialog;
            emit finished();
            const bool accepted = dialog->exec() == QDialog::Accepted;
            const CropEdit edit{dialog->path, id, dialog->initial, dialog->canvas->regions};
            delete dialog;
            if (accepted) apply_crop_dialog(edit);
        });
}

void ImageTools::apply_crop_dialog(const CropEdit& edit) {
    const fs::path cache = window.session.store->cache;
    const Receipt* opened = find_record(window.session.receipts, edit.record_id);
    const QString source = opened ? opened->source : QString();
    auto apply = [this, edit, source](const std::vector<RenderedCrop>& rendered) {
        if (window.review && window.review->previews) window.review->previews->close_all();
        const CropOutcome outcome = apply_crops(window.session.receipts, edit, rendered);
        commit();
        window.status->setText(crops_status(outcome));
        if (!outcome.crops.empty()) window.start_read({}, outcome.crops, source);
    };
    if (regions_to_render(edit).empty()) {
        apply({});
        emit finished();
        return;
    }
    begin(QStringLiteral("Saving crops…"));
    in_background<std::vector<RenderedCrop>>(
        this, [edit, cache] { return render_crops(edit, cache); },
        [this, apply](std::vector<RenderedCrop> rendered, const QString& error) {
            end();
            if (!error.isEmpty())
                prompts().warning(&window, QStringLiteral("Could not apply crops"), error);
            else
                apply(rendered);
            emit finished();
        });
}

void ImageTools::attach_page(const QString& side) {
    const Receipt* record = target(side);
    if (locked(record) || working_) return;
    const QString id = record->id;
    if (attach_candidates(window.session.receipts, *record).empty()) {
        prompts().information(
            &window, QStringLiteral("No supporting pages"),
            QStringLiteral("Add the missing file first. If it is classified as a purchase, change "
                           "its Item type to Supporting page, then attach it here."));
        return;
    }
    window.review->save_current(false);
    QDialog dialog(&window);
    attach_dialog = &dialog;
    dialog.setWindowTitle(side == PROOF_SIDE ? QStringLiteral("Attach a supporting page to payment evidence")
                                             : QStringLiteral("Attach a supporting page"));
    dialog.resize(600, 650);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        label(QStringLiteral("Choose a continuation page belonging to this image. Separate delivery "
                             "invoices should stay separate purchases.")));
    auto* list = new QListWidget;
    auto* panel = new ImagePanel;
    for (const Receipt* candidate :
         attach_candidates(window.session.receipts, *find_record(window.session.receipts, id))) {
        auto* item = new QListWidgetItem(candidate->source + QStringLiteral(" · page ") +
                                         QString::number(candidate->page));
        item->setData(Qt::UserRole, candidate->id);
        item->setData(Qt::UserRole + 1, candidate->image);
        list->addItem(item);
    }
    list->setMaximumHeight(150);
    layout->addWidget(list);
    layout->addWidget(panel, 1);
    PreviewController loupes(&dialog, {panel});
    connect(list, &QListWidget::currentRowChanged, panel, [list, panel](int row) {
        QListWidgetItem* item = list->item(row);
        panel->show_path(item ? item->data(Qt::UserRole + 1).toString() : QString());
    });
    list->setCurrentRow(0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button(QStringLiteral("Cancel"), [&dialog] { dialog.reject(); }));
    buttons->addWidget(button(
        QStringLiteral("OK"), [&dialog] { dialog.accept(); }, true));
    layout->addLayout(buttons);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    loupes.detach();
    QListWidgetItem* chosen = list->currentItem();
    if (!accepted || !chosen) return;
    pellory::attach_page(window.session.receipts, id, chosen->data(Qt::UserRole).toString());
    commit();
}

void ImageTools::view_pages(const QString& side) {
    const Receipt* record = target(side);
    if (!record) return;
    const QString id = record->id;
    const bool statement = is_statement(*record);
    struct Tab {
        QString record_id;
        QString image;
    };
    // Shared with a rotation that may finish after the window closed.
    const auto tabs = std::make_shared<std::vector<Tab>>();
    int opening = 0;
    if (statement) {
        for (const Receipt* page : statement_pages(window.session.receipts, *record)) {
            if (page->id == id) opening = static_cast<int>(tabs->size());
            tabs->push_back({page->id, page->image});
        }
    } else {
        tabs->push_back({id, record->image});
        for (const QString& image : record->images)
            tabs->push_back({id, image});
    }

    QDialog dialog(&window);
    pages_dialog = &dialog;
    dialog.setWindowTitle(side == PROOF_SIDE ? QStringLiteral("All pages for payment evidence")
                                             : QStringLiteral("All pages for this item"));
    dialog.resize(800, 850);
    auto* layout = new QVBoxLayout(&dialog);
    auto* tab_widget = new QTabWidget;
    QList<ImagePanel*> panels;
    for (int i = 0; i < static_cast<int>(tabs->size()); ++i) {
        auto* panel = new ImagePanel;
        panel->show_path((*tabs)[static_cast<size_t>(i)].image);
        panels << panel;
        tab_widget->addTab(panel, QStringLiteral("Page %1").arg(i + 1));
    }
    tab_widget->setCurrentIndex(opening);
    layout->addWidget(tab_widget, 1);
    layout->addWidget(
        label(QStringLiteral("Select any page, then rotate it left or right. Changes are saved and "
                             "used in the PDF; confirm the purchase again afterward."),
              QStringLiteral("muted")));
    PreviewController loupes(&dialog, panels);

    auto tab_record = [tabs, tab_widget]() -> QString {
        const int index = tab_widget->currentIndex();
        return index >= 0 && index < static_cast<int>(tabs->size())
                   ? (*tabs)[static_cast<size_t>(index)].record_id
                   : QString();
    };
    QPushButton* left = nullptr;
    QPushButton* right = nullptr;
    QPushButton* detach = nullptr;
    auto update = [&] {
        const bool turnable = !working_ && !locked(find_record(window.session.receipts, tab_record()));
        left->setEnabled(turnable);
        right->setEnabled(turnable);
        detach->setEnabled(!working_ && !locked(find_record(window.session.receipts, id)));
    };
    auto turn = [&](int angle) {
        const QString owner = tab_record();
        if (locked(find_record(window.session.receipts, owner))) return;
        const int tab = tab_widget->currentIndex();
        QPointer<ImagePanel> panel = panels.value(tab);
        rotate_page(owner, statement ? 0 : tab, angle, [panel, tabs, tab](const QString& rotated) {
            if (rotated.isEmpty()) return;
            (*tabs)[static_cast<size_t>(tab)].image = rotated;
            if (panel) panel->show_path(rotated);
        });
        update();
    };
    auto* buttons = new QHBoxLayout;
    left = button(QStringLiteral("Rotate selected page left"), [&] { turn(90); });
    right = button(QStringLiteral("Rotate selected page right"), [&] { turn(270); });
    detach = button(QStringLiteral("Detach selected continuation page"), [&] {
        const int tab = tab_widget->currentIndex();
        const std::optional<Notice> refused =
            detach_page(window.session.receipts, id, statement ? tab_record() : QString(), tab);
        if (refused) {
            prompts().information(&dialog, refused->title, refused->text);
            return;
        }
        commit();
        dialog.accept();
    });
    buttons->addWidget(left);
    buttons->addWidget(right);
    buttons->addWidget(detach);
    buttons->addStretch(1);
    buttons->addWidget(button(QStringLiteral("Close"), [&dialog] { dialog.reject(); }));
    layout->addLayout(buttons);
    connect(tab_widget, &QTabWidget::currentChanged, &dialog, [&] { update(); });
    const QMetaObject::Connection follow = connect(this, &ImageTools::finished, &dialog, [&] { update(); });
    update();
    dialog.exec();
    disconnect(follow);
    loupes.detach();
}

void ImageTools::show_text(const QString& side) {
    const Receipt* record = target(side);
    if (!record) return;
    QDialog dialog(&window);
    text_dialog = &dialog;
    dialog.setWindowTitle(side == PROOF_SIDE ? QStringLiteral("Text read from payment evidence")
                                             : QStringLiteral("Text read from this receipt"));
    dialog.resize(650, 700);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QPlainTextEdit(saved_text(window.session.receipts, *record));
    text->setReadOnly(true);
    layout->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button(QStringLiteral("Close"), [&dialog] { dialog.accept(); }));
    layout->addLayout(buttons);
    dialog.exec();
}

}  // namespace pellory
