#pragma once

// The image tools under the two previews of the review page: rotating an image, re-cropping the receipts of
// a shared original page, attaching continuation pages, the pages window with per-page rotation and
// detaching, and the window with the saved text. The rules are in output/image_edits; ImageTools drives them
// from the buttons and does the slow image work off the window thread.

#include <QDialog>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/models.h"
#include "output/image_edits.h"

class QPushButton;
class QTabWidget;

namespace pellory {

class CropDialog;
class ImagePanel;
class ReviewPage;
class Session;
class WindowServices;
class PreviewController;

// The tools under each preview.
enum class ImageAction { Rotate, Crop, Text, Attach, Pages };

// The words that key the review page's tool buttons (side, then action).
inline const QString RECEIPT_SIDE = QStringLiteral("receipt");
inline const QString PROOF_SIDE = QStringLiteral("proof");
inline QString to_text(const ImageSide side) {
    return side == ImageSide::Proof ? PROOF_SIDE : RECEIPT_SIDE;
}
QString to_text(ImageAction action);

// ---- The tools on the review page ----

class ImageTools : public QObject {
    Q_OBJECT

  public:
    // The tools of `page`, over its session.
    ImageTools(Session& session, WindowServices& services, ReviewPage& page);

    // Enables each side's buttons for the selected record.
    void update_buttons();
    Receipt* target(ImageSide side);
    bool locked(const Receipt* target) const;

    void rotate(ImageSide side);
    // Rotates one page off the window thread, then applies it; `done` runs on the window thread afterwards
    // with the new image path (empty when nothing changed).
    void rotate_page(const QString& target_id, int index, int angle,
                     std::function<void(const QString&)> done = {});
    void crop(ImageSide side);
    // Re-cuts the dialog's changed regions off the window thread, then applies them and reads new boxes.
    void apply_crop_dialog(const CropEdit& edit);
    void attach_page(ImageSide side);
    void view_pages(ImageSide side);
    void show_text(ImageSide side);

    // True while image work runs in the background.
    bool working() const { return working_; }

    Session& session;
    WindowServices& services;
    ReviewPage& review;
    QPointer<CropDialog> crop_dialog;  // while open
    QPointer<QDialog> pages_dialog;    // while open
    QPointer<QDialog> attach_dialog;   // while open
    QPointer<QDialog> text_dialog;     // while open

  signals:
    // Background image work has ended and its result (if any) is applied.
    void finished();

  private:
    void begin(const QString& text);
    void end();
    // Commits the session (the review page redraws itself).
    void commit();

    bool working_ = false;
};

}  // namespace pellory
