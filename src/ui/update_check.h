#pragma once

// The update check: once after start-up, one bounded request fetches a small version manifest; when it names
// a newer stable release, the window offers to open the download page. Only the version number is taken from
// the manifest; the page opened is always DOWNLOAD_URL. Nothing is downloaded or installed, and no failure is
// ever shown to the user.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <array>
#include <optional>

#include "core/endpoints.h"

class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QWidget;

namespace pellory {

inline constexpr int MAX_MANIFEST_BYTES = 16384;
inline constexpr int CHECK_TIMEOUT_MS = 8000;

// The three numbers of a stable "major.minor.patch" version (each 0 or one to six digits without a leading
// zero). Throws UserError "Expected a stable major.minor.patch version" for anything else.
std::array<int, 3> version_parts(const QString& value);

// The manifest's version when it is strictly higher than `current` (the application's version when empty);
// nullopt for an equal or lower version and for any manifest that is too long, not UTF-8, not a JSON object,
// nested too deeply, or without a well-formed "version" text.
std::optional<QString> newer_release(const QByteArray& data, const QString& current = {});

// One check, on the thread that owns it, through Qt's asynchronous networking. A checker sends at most one
// request in its life.
class UpdateChecker : public QObject {
    Q_OBJECT

  public:
    // An empty `url` means UPDATE_URL, an empty `current` the application's version, and a `timeout_ms` of 0
    // or less CHECK_TIMEOUT_MS.
    explicit UpdateChecker(QObject* parent = nullptr, const QUrl& url = {}, const QString& current = {},
                           int timeout_ms = 0);
    ~UpdateChecker() override;

    // Starts the request; later calls do nothing.
    void check();
    // Stops the check; the reply, if any, is aborted.
    void cancel();

    QUrl url;
    QString current;
    int timeout_ms;
    bool started = false;
    bool cancelled = false;
    // The bytes received: never more than MAX_MANIFEST_BYTES + 1.
    QByteArray data;

  signals:
    // A newer release than `current` is available.
    void available(const QString& version);
    // The check reached its end (after `available`, when that was emitted).
    void completed();

  private:
    void read();
    void finish(QNetworkReply* finished);

    QNetworkAccessManager* manager = nullptr;
    QTimer* deadline = nullptr;
    QPointer<QNetworkReply> reply;
};

// The notice text and buttons.
inline constexpr const char* UPDATE_NOTICE_TITLE = "Pellory update available";
inline constexpr const char* OPEN_DOWNLOAD_PAGE = "Open download page";
inline constexpr const char* LATER = "Later";

// Shows the non-modal notice for `version` over `window` and keeps it in `notice` while it is open. Does
// nothing when the window is not visible or a notice is already showing. "Open download page" opens
// DOWNLOAD_URL in the web browser; either button closes and disposes of the notice.
void offer_update(QWidget* window, QPointer<QMessageBox>& notice, const QString& version);

}  // namespace pellory
