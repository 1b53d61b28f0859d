#pragma once

// What the pages and dialogs of a window may ask of the window that holds them: its status line and busy
// state, the frame to put message boxes over, the tabs, a read of files or crops, and the runner of
// background jobs. Pages work on a Session and this interface; the main window implements it, so no page
// depends on the window's class.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/models.h"
#include "output/image_edits.h"

class QStackedWidget;
class QWidget;

namespace pellory {

class JobRunner;
class PacketStore;

inline const QString READY_STATUS = QStringLiteral("Your work is saved automatically.");

// The tabs of the window, in order.
enum class Tab { Setup = 0, Review = 1, Export = 2 };

class WindowServices {
  public:
    virtual ~WindowServices() = default;

    // The window itself: the parent of message boxes and dialogs, and the frame the picker fills.
    virtual QWidget& frame() = 0;
    // The status line under the tabs.
    virtual void set_status(const QString& text) = 0;
    // Switches the window between idle and busy: tabs, progress bar and "Stop reading" (`reading`).
    virtual void busy(bool value, bool reading = true) = 0;
    // True while a read, an export, a recovery or image work runs.
    virtual bool is_busy() const = 0;
    // True for a packet review window.
    virtual bool revising() const = 0;
    virtual void show_tab(Tab tab) = 0;
    // The claimant's details as entered, saved first.
    virtual Json saved_profile() = 0;
    // Reads files or crops in the background and takes the records in.
    virtual void start_read(const QStringList& files, std::vector<CropRequest> crops = {},
                            const QString& source = {}) = 0;
    // The window's runner of background work; the window waits for its jobs before closing.
    virtual JobRunner& jobs() = 0;
    // The window's workspaces: the tabs first (index 0); a page may add one of its own and show it in their
    // place.
    virtual QStackedWidget& workspace_stack() = 0;
    // Brings an open packet review window forward; false when none is open.
    virtual bool raise_revision() = 0;
    // Opens a packet review window on a recovered packet (the workbook names it); throws what opening its
    // session throws.
    virtual void open_revision(std::unique_ptr<PacketStore> store, const std::filesystem::path& workbook) = 0;
};

}  // namespace pellory
