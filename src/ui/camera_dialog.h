#pragma once

// Taking a receipt photo with a camera attached to the computer. The photo is saved into the receipt
// folder's image cache; the window then reads it like any added file.

#include <QCameraDevice>
#include <QDialog>
#include <QList>
#include <QString>
#include <filesystem>
#include <functional>

class QCamera;
class QComboBox;
class QImageCapture;
class QLabel;
class QMediaCaptureSession;
class QPushButton;
class QVideoWidget;

namespace pellory {

inline constexpr const char* CAMERA_NOTICE =
    "Place the receipt in good light. Keep all edges visible and hold the camera steady.";
inline constexpr const char* NO_CAMERA_MESSAGE =
    "No camera was found. Connect a webcam, or use Add files to choose a phone photo.";

// "camera-" + 32 lowercase hexadecimal digits of a new random UUID + ".jpg".
QString camera_file_name();

// Lives for one photo: it starts the first camera, waits until the capture is ready, takes at most one photo
// and is accepted as soon as that photo is on disk. The camera is stopped however the dialog ends.
class CameraDialog : public QDialog {
    Q_OBJECT

  public:
    // `cache` is the receipt folder's image cache, where the photo is saved.
    explicit CameraDialog(const std::filesystem::path& cache, QWidget* parent = nullptr);
    ~CameraDialog() override;

    // Lists the cameras and starts the first; the dialog calls it once, just after it is shown.
    void find_devices();
    // Stops the current camera and starts the one at `index` of `devices`.
    void start_camera(int index);
    // Saves the next frame of a ready camera as a new photo file.
    void snap();
    // The capture saved the photo asked for: keep its path and accept.
    void photo_saved(int id, const QString& path);
    void done(int code) override;

    std::filesystem::path cache;
    // Path of the photo taken; empty until one is saved.
    QString saved;
    // The video inputs present when the dialog opened, in the system's order, once `listed`.
    QList<QCameraDevice> devices;
    bool listed = false;
    QCamera* camera = nullptr;
    QImageCapture* capture = nullptr;
    QMediaCaptureSession* session = nullptr;

    QLabel* notice;
    QComboBox* device_choice;  // object name "camera_choice"
    QVideoWidget* preview;
    QLabel* message;           // object name "camera_message"
    QPushButton* take_button;  // "Take photo", object name "primary"
    QPushButton* cancel_button;

  private:
    void stop_camera();
    void update_take_button();

    int pending_id = -1;
    QString pending_path;
};

// Asks for the system's camera permission where the system has one (macOS). True when the dialog may open
// now. Otherwise false: either the user is being asked, and `retry` runs once they have answered, or access
// was refused and an information box has said how to allow it.
bool camera_access(QWidget* parent, const std::function<void()>& retry);

// Shows the camera dialog modally on `cache`. The path of the saved photo, or empty when none was taken.
// A failure to create or run the dialog is shown in the "Camera could not start" warning.
QString take_photo(QWidget* parent, const std::filesystem::path& cache);

}  // namespace pellory
