/*
 * Drives the camera dialog on a machine without a camera and checks that no route through it saves
 * a photo. The first test waits for the device search to end, asks for a photo anyway, tries to
 * accept the dialog, and then cancels the modal form that take_photo opens. The second checks the
 * form and freshness of the photo names.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "support/test_support.h"
#include "ui/camera_dialog.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

bool folder_is_empty(const fs::path& folder) {
    // The existence test must come first, since is_empty throws for a path that does not exist. A
    // cache that was never created counts as empty.
    return !fs::exists(folder) || fs::is_empty(folder);
}

TEST(CameraDialog, WithoutACameraNothingCanBeTakenAndCancelSavesNothing) {
    if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
    test::TempDir dir;
    const fs::path cache = dir / "receipts" / ".pellory" / "images";

    CameraDialog dialog(cache);
    EXPECT_EQ(dialog.windowTitle(), "Take a receipt photo");
    EXPECT_EQ(dialog.size(), QSize(800, 650));
    EXPECT_EQ(dialog.notice->text(),
              "Place the receipt in good light. Keep all edges visible and hold the camera steady.");
    EXPECT_EQ(dialog.device_choice->count(), 0);
    dialog.show();
    EXPECT_EQ(dialog.message->text(), "Looking for cameras…");
    // The device list arrives after the dialog is shown, so the final message and the button state
    // can be checked only once `listed` is set.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.listed; }));
    EXPECT_EQ(dialog.message->text(),
              "No camera was found. Connect a webcam, or use Add files to choose a phone photo.");
    EXPECT_EQ(dialog.take_button->text(), "Take photo");
    EXPECT_FALSE(dialog.take_button->isEnabled());
    EXPECT_FALSE(dialog.camera);

    // Some backends hand out a made-up frame without any device: asking anyway must save nothing.
    dialog.snap();
    // A frame would be delivered through the event loop, so the loop runs for 300 ms before the
    // test looks for a saved file.
    QTest::qWait(300);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.take_button->isEnabled());
    EXPECT_TRUE(dialog.saved.isEmpty());
    EXPECT_TRUE(folder_is_empty(cache));

    // Accepting without a photo is not an accepted dialog.
    dialog.done(QDialog::Accepted);
    // With `saved` empty, done turns the requested Accepted into Rejected, so a caller never sees
    // acceptance without a photo.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    // The modal run the window uses: Cancel gives no path and leaves the folder as it was.
    QTimer::singleShot(50, [] {
        if (auto* open = qobject_cast<CameraDialog*>(QApplication::activeModalWidget()))
            open->cancel_button->click();
    });
    // This call does not return until its dialog closes, which is why the click on Cancel had to
    // be queued before it.
    EXPECT_TRUE(take_photo(nullptr, cache).isEmpty());
    EXPECT_TRUE(folder_is_empty(dir / "receipts"));
}

TEST(CameraDialog, PhotoNamesAreFreshAndRecognisable) {
    // \A and \z tie the pattern to the whole name. Unlike $, \z does not let a trailing line break
    // pass.
    static const QRegularExpression form("\\Acamera-[0-9a-f]{32}\\.jpg\\z");
    const QString first = camera_file_name();
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(camera_file_name(), first);
}

}  // namespace
}  // namespace pellory
