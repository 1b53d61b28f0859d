/*
 * Shows a live camera picture in a dialog and saves one photo to the cache folder. The constructor
 * only builds the widgets; find_devices then creates the session and starts the first camera, and
 * start_camera replaces the camera and its capture when another is chosen. A photo is tracked by
 * pending_id from snap() to photo_saved(), which sets saved and accepts the dialog. Accepting and
 * rejecting both pass through done(), which stops the camera and clears away an unfinished photo.
 * take_photo runs the dialog and returns the path, and camera_access deals with the system's
 * permission beforehand.
 */
#include "ui/camera_dialog.h"

#include <QCamera>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <exception>
#include <system_error>

#if defined(Q_OS_MACOS) && QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QCoreApplication>
#include <QPermissions>
// Qt's permission classes exist from 6.5 on. Without this macro camera_access returns true at
// once.
#define PELLORY_CAMERA_PERMISSION 1
#endif

#include "core/platform_support.h"
#include "ui/prompts.h"

namespace pellory {

namespace fs = std::filesystem;

// Id128 writes the identifier as 32 hexadecimal digits without braces or dashes, so each call
// gives a new name that is plain enough for a file.
QString camera_file_name() {
    return QStringLiteral("camera-") + QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128)) +
           QStringLiteral(".jpg");
}

CameraDialog::CameraDialog(const fs::path& cache_, QWidget* parent) : QDialog(parent), cache(cache_) {
    setWindowTitle(QStringLiteral("Take a receipt photo"));
    resize(800, 650);
    // The widgets below are made without a parent; adding them to the layout hands them to the
    // dialog, which then deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);
    layout->setSpacing(10);

    notice = new QLabel(QString::fromLatin1(CAMERA_NOTICE));
    notice->setObjectName(QStringLiteral("notice"));
    notice->setWordWrap(true);
    layout->addWidget(notice);

    device_choice = new QComboBox;
    device_choice->setObjectName(QStringLiteral("camera_choice"));
    device_choice->setAccessibleName(QStringLiteral("Camera"));
    layout->addWidget(device_choice);

    preview = new QVideoWidget;
    preview->setMinimumHeight(200);
    // A dark frame shows where the picture appears, also before the first frame arrives.
    QPalette dark = preview->palette();
    dark.setColor(QPalette::Window, QColor(0x1c, 0x24, 0x33));
    preview->setPalette(dark);
    preview->setAutoFillBackground(true);
    layout->addWidget(preview, 1);

    message = new QLabel;
    message->setObjectName(QStringLiteral("camera_message"));
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: #815214; font-weight: 600;"));
    layout->addWidget(message);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    take_button = new QPushButton(QStringLiteral("Take photo"));
    take_button->setObjectName(QStringLiteral("primary"));
    // Off until update_take_button() finds a camera that is ready.
    take_button->setEnabled(false);
    cancel_button = new QPushButton(QStringLiteral("Cancel"));
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    buttons->addWidget(take_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    connect(take_button, &QPushButton::clicked, this, &CameraDialog::snap);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    // The media backend starts on first use, which takes a while: the dialog is shown first and looks for
    // cameras in the next turn of the event loop.
    message->setText(QStringLiteral("Looking for cameras…"));
    device_choice->setEnabled(false);
    QTimer::singleShot(0, this, &CameraDialog::find_devices);
}

void CameraDialog::find_devices() {
    // A second run would list the cameras twice and create another session.
    if (listed) return;
    listed = true;
    message->clear();
    device_choice->setEnabled(true);
    session = new QMediaCaptureSession(this);
    session->setVideoOutput(preview);

    devices = QMediaDevices::videoInputs();
    for (const QCameraDevice& device : devices)
        device_choice->addItem(device.description());
    if (devices.isEmpty()) {
        // Without a device some backends still "capture" a made-up frame: "Take photo" stays off for good.
        message->setText(QString::fromLatin1(NO_CAMERA_MESSAGE));
        device_choice->setPlaceholderText(QStringLiteral("No camera"));
        device_choice->setEnabled(false);
        return;
    }
    // Connected only after the list is filled: adding the first item already moves the index from
    // -1 to 0 and would start the camera before the explicit call below.
    connect(device_choice, &QComboBox::currentIndexChanged, this, &CameraDialog::start_camera);
    start_camera(0);
}

// After done() the camera is already gone and this does nothing; it matters when the dialog is
// destroyed without having been closed.
CameraDialog::~CameraDialog() {
    stop_camera();
}

void CameraDialog::stop_camera() {
    // Camera and capture are created and dropped together, so testing one of them is enough.
    if (!camera) return;
    camera->stop();
    session->setCamera(nullptr);
    session->setImageCapture(nullptr);
    // The objects live on until the event loop deletes them. Without disconnecting, their late
    // signals could change the message or button that now belong to the next camera.
    camera->disconnect(this);
    capture->disconnect(this);
    // Not deleted directly, because this can run inside a signal of the capture itself: imageSaved
    // leads through photo_saved(), accept() and done() to here.
    camera->deleteLater();
    capture->deleteLater();
    camera = nullptr;
    capture = nullptr;
    pending_id = -1;
}

// Works the state out afresh each time, so the handlers can call it in any order. A capture under
// way (an id of 0 or more) or a saved photo keeps the button off, so one dialog gives at most one
// photo.
void CameraDialog::update_take_button() {
    // Only a real device that is running and ready may take the photo.
    const bool ready = !devices.isEmpty() && camera && camera->isActive() && capture &&
                       capture->isReadyForCapture() && pending_id < 0 && saved.isEmpty();
    take_button->setEnabled(ready);
}

void CameraDialog::start_camera(int index) {
    stop_camera();
    // The combo box reports -1 when nothing is chosen; the previous camera has then been stopped
    // and none takes its place.
    if (index < 0 || index >= devices.size()) return;
    message->clear();

    camera = new QCamera(devices.at(index), this);
    session->setCamera(camera);
    capture = new QImageCapture(this);
    session->setImageCapture(capture);

    connect(capture, &QImageCapture::imageSaved, this, &CameraDialog::photo_saved);
    connect(capture, &QImageCapture::errorOccurred, this,
            [this](int id, QImageCapture::Error, const QString& text) {
                message->setText(text);
                // Only an error of the capture being waited for ends the wait: with 4 pending, an
                // error for 3 shows its text but leaves the button off.
                if (id == pending_id) pending_id = -1;
                update_take_button();
            });
    connect(capture, &QImageCapture::readyForCaptureChanged, this, &CameraDialog::update_take_button);
    connect(camera, &QCamera::activeChanged, this, &CameraDialog::update_take_button);
    connect(camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
        message->setText(QStringLiteral("Camera unavailable: ") + text + QStringLiteral(" Check ") +
                         QString::fromLatin1(CAMERA_SETTINGS) + QStringLiteral("."));
    });

    // start() does not wait for the picture; the activeChanged and readyForCaptureChanged signals
    // turn the button on later.
    take_button->setEnabled(false);
    camera->start();
}

void CameraDialog::snap() {
    // The state is checked again at the click, as the camera may have changed since the button was
    // last updated.
    update_take_button();
    if (!take_button->isEnabled()) return;
    take_button->setEnabled(false);

    std::error_code error;
    // A folder that already exists is no error.
    fs::create_directories(cache, error);
    if (error) {
        message->setText(QString::fromStdString(error.message()) + QStringLiteral(": ") + path_text(cache));
        update_take_button();
        return;
    }
    // Kept as a member so that done() can remove the file if the dialog is cancelled while it is
    // being written.
    pending_path = path_text(cache / to_path(camera_file_name()));
    pending_id = capture->captureToFile(pending_path);
    // A refused capture reports its reason through errorOccurred.
    update_take_button();
}

void CameraDialog::photo_saved(int id, const QString& path) {
    // Ignores a photo from an earlier capture, and a second report once one has been saved.
    if (id != pending_id || !saved.isEmpty()) return;
    pending_id = -1;
    // Must be set before accept(), since done() turns an acceptance without a saved photo into a
    // rejection.
    saved = path;
    accept();
}

void CameraDialog::done(int code) {
    // Read before stop_camera(), which resets pending_id to -1; afterwards an unfinished photo
    // could no longer be told from none.
    const bool capturing = pending_id >= 0;
    stop_camera();
    // Accepted means exactly that a photo was saved.
    if (code == QDialog::Accepted && saved.isEmpty()) code = QDialog::Rejected;
    // A photo still being written when the user cancelled is not kept.
    if (code != QDialog::Accepted && capturing && !pending_path.isEmpty()) {
        // A failed removal is ignored, so it cannot keep the dialog from closing.
        std::error_code ignored;
        fs::remove(to_path(pending_path), ignored);
    }
    QDialog::done(code);
}

// Returns true when the camera can be opened right away. On false the caller must not go on:
// either the user has been told where to allow access, or retry will be called later.
bool camera_access(QWidget* parent, const std::function<void()>& retry) {
#if defined(PELLORY_CAMERA_PERMISSION)
    const QCameraPermission permission;
    switch (qApp->checkPermission(permission)) {
        case Qt::PermissionStatus::Undetermined:
            // The request returns before the user answers. retry runs whatever the answer is, so
            // if it calls this function again, the new check finds access granted or denied.
            qApp->requestPermission(permission, parent, [retry](const QPermission&) { retry(); });
            return false;
        case Qt::PermissionStatus::Denied:
            prompts().information(parent, QStringLiteral("Camera access needed"),
                                  QStringLiteral("Allow Pellory in ") + QString::fromLatin1(CAMERA_SETTINGS) +
                                      QStringLiteral(", then try Take photo again. You can also import a "
                                                     "saved photo with Add files."));
            return false;
        case Qt::PermissionStatus::Granted:
            break;
    }
#else
    (void)parent;
    (void)retry;
#endif
    return true;
}

QString take_photo(QWidget* parent, const fs::path& cache) {
    try {
        // Lives on the stack, so the camera is released before this function returns, also when an
        // exception is thrown after the dialog is built.
        CameraDialog dialog(cache, parent);
        if (dialog.exec() == QDialog::Accepted) return dialog.saved;
    } catch (const std::exception& error) {
        prompts().warning(parent, QStringLiteral("Camera could not start"),
                          QString::fromUtf8(error.what()) +
                              QStringLiteral("\nYou can also add a saved photo with Add files."));
    }
    // Cancelling and failing both give an empty path; only a failure has shown a warning.
    return {};
}

}  // namespace pellory
