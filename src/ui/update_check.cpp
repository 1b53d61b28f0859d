#include "ui/update_check.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QWidget>
#include <nlohmann/json.hpp>

#if defined(Q_OS_WIN)
#include <QSslSocket>
#endif

#include "core/errors.h"
#include "core/version.h"

namespace pellory {

namespace {

// A manifest is a flat object; anything nested deeper than this is not one of ours.
constexpr int MAX_MANIFEST_DEPTH = 32;

// Same scheme, host and port. The checked address follows the settings' address rule; a redirect
// elsewhere (another host, or plain http on another port of this computer) would escape it.
bool same_origin(const QUrl& a, const QUrl& b) {
    const auto port = [](const QUrl& u) {
        return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

}  // namespace

std::array<int, 3> version_parts(const QString& value) {
    // ASCII digits only: \d would also take other scripts' digits.
    static const QRegularExpression pattern(
        QStringLiteral("\\A(0|[1-9][0-9]{0,5})\\.(0|[1-9][0-9]{0,5})\\.(0|[1-9][0-9]{0,5})\\z"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch()) throw UserError("Expected a stable major.minor.patch version");
    return {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
}

std::optional<QString> newer_release(const QByteArray& data, const QString& current) {
    if (data.size() > MAX_MANIFEST_BYTES) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(data);
    if (decoder.hasError()) return std::nullopt;

    bool too_deep = false;
    const auto depth_guard = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > MAX_MANIFEST_DEPTH) too_deep = true;
        return !too_deep;
    };
    const nlohmann::json manifest =
        nlohmann::json::parse(data.constBegin(), data.constEnd(), depth_guard, /*allow_exceptions=*/false);
    if (too_deep || manifest.is_discarded() || !manifest.is_object()) return std::nullopt;
    const auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) return std::nullopt;

    const QString offered = QString::fromStdString(version->get<std::string>());
    try {
        const auto mine = version_parts(current.isEmpty() ? app_version() : current);
        if (version_parts(offered) > mine) return offered;
    } catch (const UserError&) {
    }
    return std::nullopt;
}

UpdateChecker::UpdateChecker(QObject* parent, const QUrl& url_, const QString& current_, int timeout)
    : QObject(parent),
      url(url_.isEmpty() ? QUrl(QString::fromLatin1(UPDATE_URL)) : url_),
      current(current_.isEmpty() ? app_version() : current_),
      timeout_ms(timeout > 0 ? timeout : CHECK_TIMEOUT_MS) {
#if defined(Q_OS_WIN)
    // The operating system's own TLS, chosen before the first network manager exists.
    QSslSocket::setActiveBackend(QStringLiteral("schannel"));
#endif
    manager = new QNetworkAccessManager(this);
    deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, &UpdateChecker::cancel);
}

UpdateChecker::~UpdateChecker() {
    if (reply) {
        // No signal may reach this half-destroyed object.
        reply->disconnect(this);
        reply->abort();
    }
}

void UpdateChecker::check() {
    if (started) return;
    started = true;

    QNetworkRequest request(url);
    request.setTransferTimeout(timeout_ms);
    request.setMaximumRedirectsAllowed(3);
    // Each redirect is looked at: the manifest is only taken from where the address itself points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("User-Agent", "Pellory/" + current.toLatin1());

    reply = manager->get(request);
    // Qt stops reading from the network once this much is buffered, so a huge answer is never held.
    reply->setReadBufferSize(MAX_MANIFEST_BYTES + 1);
    QNetworkReply* mine = reply;
    connect(mine, &QNetworkReply::readyRead, this, [this, mine] {
        if (mine == reply && !cancelled) read();
    });
    connect(mine, &QNetworkReply::redirected, this, [this, mine](const QUrl& target) {
        if (mine != reply || cancelled) return;
        if (same_origin(url, url.resolved(target)))
            emit mine->redirectAllowed();
        else
            cancel();
    });
    connect(mine, &QNetworkReply::finished, this, [this, mine] { finish(mine); });
    deadline->start(timeout_ms);
}

void UpdateChecker::read() {
    if (!reply) return;
    const qint64 room = std::max<qint64>(MAX_MANIFEST_BYTES + 1 - data.size(), 1);
    data += reply->read(room);
    if (data.size() > MAX_MANIFEST_BYTES) cancel();
}

void UpdateChecker::cancel() {
    cancelled = true;
    deadline->stop();
    // Aborting delivers `finished` at once, which ends the check.
    if (QPointer<QNetworkReply> running = reply) running->abort();
}

void UpdateChecker::finish(QNetworkReply* finished) {
    if (!reply) return;
    deadline->stop();
    if (!cancelled) read();
    // Only the current request's end counts.
    if (finished != reply) return;

    const bool good = !cancelled && reply->error() == QNetworkReply::NoError &&
                      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    reply->disconnect(this);
    reply->deleteLater();
    reply = nullptr;
    // A checker sends one request in its life: its manager (and the manager's network thread) can go.
    manager->deleteLater();

    if (good) {
        if (const auto version = newer_release(data, current)) emit available(*version);
    }
    emit completed();
}

void offer_update(QWidget* window, QPointer<QMessageBox>& notice, const QString& version) {
    if (!window || !window->isVisible() || notice) return;

    auto* box = new QMessageBox(QMessageBox::Information, QString::fromLatin1(UPDATE_NOTICE_TITLE),
                                QStringLiteral("Pellory ") + version + QStringLiteral(" is available."),
                                QMessageBox::NoButton, window);
    box->setObjectName(QStringLiteral("update_notice"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        QStringLiteral("Open the download page to get the newer version? Your saved work is kept.\n\n") +
        QString::fromLatin1(DOWNLOAD_URL));
    QAbstractButton* open = box->addButton(QString::fromLatin1(OPEN_DOWNLOAD_PAGE), QMessageBox::AcceptRole);
    QPushButton* later = box->addButton(QString::fromLatin1(LATER), QMessageBox::RejectRole);
    box->setDefaultButton(later);
    box->setEscapeButton(later);
    box->setWindowModality(Qt::NonModal);

    QObject::connect(box, &QDialog::finished, box, [box, open, &notice] {
        if (box->clickedButton() == open) QDesktopServices::openUrl(QUrl(QString::fromLatin1(DOWNLOAD_URL)));
        if (notice == box) notice = nullptr;
        box->deleteLater();
    });
    notice = box;
    box->show();
}

}  // namespace pellory
