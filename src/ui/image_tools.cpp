#include "ui/image_tools.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTabWidget>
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
#include "ui/jobs.h"
#include "ui/prompts.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"
#include "ui/session.h"
#include "ui/widgets.h"
#include "ui/window_services.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

// Runs `work` on the window's job runner and hands its result (or the text of what it threw) to `done` on
// the window thread. Nothing is delivered once `context` is gone.
template <typename T>
void in_background(JobRunner& jobs, QObject* context, std::function<T()> work,
                   std::function<void(T, QString)> done) {
    jobs.run<T>(
        context, [work = std::move(work)](const JobControl&) { return work(); },
        [done = std::move(done)](JobOutcome<T> outcome) {
            QString error = outcome.failure;
            if (!outcome.value && error.isEmpty())
                error = QStringLiteral("The image could not be processed.");
            done(outcome.value ? std::move(*outcome.value) : T{}, error);
        });
}

}  // namespace

// ---- The tools ----

ImageTools::ImageTools(Session& records, WindowServices& window, ReviewPage& page)
    : QObject(&page), session(records), services(window), review(page) {}

QString to_text(const ImageAction action) {
    switch (action) {
        case ImageAction::Rotate:
            return QStringLiteral("rotate");
        case ImageAction::Crop:
            return QStringLiteral("crop");
        case ImageAction::Text:
            return QStringLiteral("text");
        case ImageAction::Attach:
            return QStringLiteral("attach");
        case ImageAction::Pages:
            break;
    }
    return QStringLiteral("pages");
}

Receipt* ImageTools::target(const ImageSide side) {
    return image_target(session.receipts, review.selected, side);
}

bool ImageTools::locked(const Receipt* record) const {
    return image_locked(session.receipts, record);
}

void ImageTools::update_buttons() {
    for (const ImageSide side : {ImageSide::Receipt, ImageSide::Proof}) {
        const Receipt* record = target(side);
        const bool shown = record && file_exists(record->image);
        const bool changeable = shown && !locked(record) && !working_;
        QMap<QString, QPushButton*>& buttons = review.image_buttons[to_text(side)];
        for (auto it = buttons.begin(); it != buttons.end(); ++it) {
            const bool viewing =
                it.key() == to_text(ImageAction::Text) || it.key() == to_text(ImageAction::Pages);
            it.value()->setEnabled(viewing ? shown : changeable);
        }
    }
}

void ImageTools::begin(const QString& text) {
    working_ = true;
    services.busy(true, false);
    services.set_status(text);
    update_buttons();
}

void ImageTools::end() {
    working_ = false;
    services.busy(false);
    services.set_status(READY_STATUS);
    update_buttons();
}

void ImageTools::commit() {
    session.commit();
}

void ImageTools::rotate(const ImageSide side) {
    const Receipt* record = target(side);
    if (locked(record) || working_) return;
    const QString id = record->id;
    review.save_current(false);
    rotate_page(id, 0, 90);
}

void ImageTools::rotate_page(const QString& target_id, int index, int angle,
                             std::function<void(const QString&)> done) {
    const Receipt* record = find_record(session.receipts, target_id);
    if (locked(record) || working_) return;
    const QString path = page_image(*record, index);
    if (path.isEmpty()) return;
    const fs::path cache = session.store->cache;
    begin(QStringLiteral("Rotating the image…"));
    in_background<QString>(
        services.jobs(), this, [path, angle, cache] { return rotated_image(path, angle, cache); },
        [this, target_id, index, angle, done = std::move(done)](QString rotated, const QString& error) {
            end();
            if (!error.isEmpty()) {
                prompts().warning(&services.frame(), QStringLiteral("Could not rotate the image"), error);
            } else {
                apply_rotation(session.receipts, target_id, index, angle, rotated);
                commit();
            }
            if (done) done(error.isEmpty() ? rotated : QString());
            emit finished();
        });
}

void ImageTools::crop(const ImageSide side) {
    const Receipt* record = target(side);
    if (!record || working_) return;
    if (record->ignored) {
        prompts().information(
            &services.frame(), QStringLiteral("Restore item first"),
            QStringLiteral(
                "Restore this item before using Split / crop. Click Restore item, then try again."));
        return;
    }
    if (locked(record)) return;
    const QString id = record->id;
    review.save_current(false);
    const std::vector<Receipt> records = session.receipts;
    const QSize maximum = crop_canvas_maximum(
        services.frame().screen() ? services.frame().screen()->availableSize() : CROP_CANVAS_MAXIMUM);
    begin(QStringLiteral("Opening the original page…"));
    in_background<CropPage>(
        services.jobs(), this, [records, id, maximum] { return load_crop_page(records, id, maximum); },
        [this, id](CropPage page, const QString& error) {
            end();
            const Receipt* opened = find_record(session.receipts, id);
            if (!error.isEmpty() || !opened) {
                prompts().warning(
                    &services.frame(), QStringLiteral("Could not open the original page"),
                    error.isEmpty() ? QStringLiteral("This item is no longer in the list.") : error);
                emit finished();
                return;
            }
            auto* dialog = new CropDialog(std::move(page), *opened, &services.frame());
            crop_dialog = dialog;
            emit finished();
            const bool accepted = dialog->exec() == QDialog::Accepted;
            const CropEdit edit{dialog->path, id, dialog->initial, dialog->canvas->regions};
            delete dialog;
            if (accepted) apply_crop_dialog(edit);
        });
}

void ImageTools::apply_crop_dialog(const CropEdit& edit) {
    const fs::path cache = session.store->cache;
    const Receipt* opened = find_record(session.receipts, edit.record_id);
    const QString source = opened ? opened->source : QString();
    auto apply = [this, edit, source](const std::vector<RenderedCrop>& rendered) {
        if (review.previews) review.previews->close_all();
        const CropOutcome outcome = apply_crops(session.receipts, edit, rendered);
        commit();
        services.set_status(crops_status(outcome));
        if (!outcome.crops.empty()) services.start_read({}, outcome.crops, source);
    };
    if (regions_to_render(edit).empty()) {
        apply({});
        emit finished();
        return;
    }
    begin(QStringLiteral("Saving crops…"));
    in_background<std::vector<RenderedCrop>>(
        services.jobs(), this, [edit, cache] { return render_crops(edit, cache); },
        [this, apply](std::vector<RenderedCrop> rendered, const QString& error) {
            end();
            if (!error.isEmpty())
                prompts().warning(&services.frame(), QStringLiteral("Could not apply crops"), error);
            else
                apply(rendered);
            emit finished();
        });
}

void ImageTools::attach_page(const ImageSide side) {
    const Receipt* record = target(side);
    if (locked(record) || working_) return;
    const QString id = record->id;
    if (attach_candidates(session.receipts, *record).empty()) {
        prompts().information(
            &services.frame(), QStringLiteral("No supporting pages"),
            QStringLiteral("Add the missing file first. If it is classified as a purchase, change "
                           "its Item type to Supporting page, then attach it here."));
        return;
    }
    review.save_current(false);
    QDialog dialog(&services.frame());
    attach_dialog = &dialog;
    dialog.setWindowTitle(side == ImageSide::Proof
                              ? QStringLiteral("Attach a supporting page to payment evidence")
                              : QStringLiteral("Attach a supporting page"));
    dialog.resize(600, 650);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        label(QStringLiteral("Choose a continuation page belonging to this image. Separate delivery "
                             "invoices should stay separate purchases.")));
    auto* list = new QListWidget;
    auto* panel = new ImagePanel;
    for (const Receipt* candidate : attach_candidates(session.receipts, *find_record(session.receipts, id))) {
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
    pellory::attach_page(session.receipts, id, chosen->data(Qt::UserRole).toString());
    commit();
}

void ImageTools::view_pages(const ImageSide side) {
    const Receipt* record = target(side);
    if (!record) return;
    const QString id = record->id;
    const bool statement = is_statement(*record);
    struct PageTab {
        QString record_id;
        QString image;
    };
    // Shared with a rotation that may finish after the window closed.
    const auto tabs = std::make_shared<std::vector<PageTab>>();
    int opening = 0;
    if (statement) {
        for (const Receipt* page : statement_pages(session.receipts, *record)) {
            if (page->id == id) opening = static_cast<int>(tabs->size());
            tabs->push_back({page->id, page->image});
        }
    } else {
        tabs->push_back({id, record->image});
        for (const QString& image : record->images)
            tabs->push_back({id, image});
    }

    QDialog dialog(&services.frame());
    pages_dialog = &dialog;
    dialog.setWindowTitle(side == ImageSide::Proof ? QStringLiteral("All pages for payment evidence")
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
        const bool turnable = !working_ && !locked(find_record(session.receipts, tab_record()));
        left->setEnabled(turnable);
        right->setEnabled(turnable);
        detach->setEnabled(!working_ && !locked(find_record(session.receipts, id)));
    };
    auto turn = [&](int angle) {
        const QString owner = tab_record();
        if (locked(find_record(session.receipts, owner))) return;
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
            detach_page(session.receipts, id, statement ? tab_record() : QString(), tab);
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

void ImageTools::show_text(const ImageSide side) {
    const Receipt* record = target(side);
    if (!record) return;
    QDialog dialog(&services.frame());
    text_dialog = &dialog;
    dialog.setWindowTitle(side == ImageSide::Proof ? QStringLiteral("Text read from payment evidence")
                                                   : QStringLiteral("Text read from this receipt"));
    dialog.resize(650, 700);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QPlainTextEdit(saved_text(session.receipts, *record));
    text->setReadOnly(true);
    layout->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button(QStringLiteral("Close"), [&dialog] { dialog.accept(); }));
    layout->addLayout(buttons);
    dialog.exec();
}

}  // namespace pellory
