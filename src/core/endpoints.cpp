/*
 * Picks the address at which each outside service is reached: a settings override that passes
 * acceptable_base, or else the built-in default. Both lookups trim the stored text before checking
 * it, and ignore an unusable setting without reporting it.
 */
#include "core/endpoints.h"

#include <QUrl>

namespace pellory {

const char* endpoint_setting(Service service) {
    switch (service) {
        case Service::Ecb:
            return "ecb_api_base";
        case Service::OpenAi:
            return "openai_api_base";
        case Service::Anthropic:
            return "anthropic_api_base";
    }
    return "";
}

static const char* default_base(Service service) {
    switch (service) {
        case Service::Ecb:
            return ECB_API_BASE;
        case Service::OpenAi:
            return OPENAI_API_BASE;
        case Service::Anthropic:
            return ANTHROPIC_API_BASE;
    }
    return "";
}

bool acceptable_base(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // The parts are checked after parsing, so text without a host, or with a user name before the
    // host, is refused whatever its scheme.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (url.hasQuery() || url.hasFragment()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    const QString host = url.host().toLower();
    return host == "127.0.0.1" || host == "localhost";
}

QString service_base(const nlohmann::ordered_json& settings, Service service) {
    QString base = default_base(service);
    if (settings.is_object()) {
        const auto it = settings.find(endpoint_setting(service));
        if (it != settings.end() && it->is_string()) {
            const QString candidate = QString::fromStdString(it->get<std::string>()).trimmed();
            if (acceptable_base(candidate)) base = candidate;
        }
    }
    while (base.endsWith('/'))
        base.chop(1);
    return base;
}

QString update_url(const nlohmann::ordered_json& settings) {
    if (settings.is_object()) {
        const auto it = settings.find(UPDATE_URL_SETTING);
        if (it != settings.end() && it->is_string()) {
            const QString candidate = QString::fromStdString(it->get<std::string>()).trimmed();
            // Returned with any trailing slash intact, because this is a complete address and not
            // a base.
            if (acceptable_base(candidate)) return candidate;
        }
    }
    return QString::fromLatin1(UPDATE_URL);
}

}  // namespace pellory
