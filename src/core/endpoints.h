#pragma once

// Base addresses of the outside services, with their public defaults. settings.json may override each with
// "ecb_api_base", "openai_api_base" or "anthropic_api_base", and the update manifest's address with
// "update_url"; an override is accepted only when it is https, or plain http to 127.0.0.1 or localhost, so a
// key or a date is never sent in clear to another host.

#include <QString>
#include <nlohmann/json.hpp>

namespace pellory {

enum class Service { Ecb, OpenAi, Anthropic };

inline constexpr const char* ECB_API_BASE = "https://data-api.ecb.europa.eu";
inline constexpr const char* OPENAI_API_BASE = "https://api.openai.com";
inline constexpr const char* ANTHROPIC_API_BASE = "https://api.anthropic.com";

// The download page that the update notice opens (always this one, never an address from the network), and
// the version manifest beside it.
inline constexpr const char* DOWNLOAD_URL = "https://pellory.app/download/";
inline constexpr const char* UPDATE_URL = "https://pellory.app/download/update.json";
inline constexpr const char* UPDATE_URL_SETTING = "update_url";

// The settings key that overrides a service's base address.
const char* endpoint_setting(Service service);
// The base address (no trailing slash) for a service from the settings, or the default when the setting is
// missing, not text, or not an accepted address.
QString service_base(const nlohmann::ordered_json& settings, Service service);
// The update manifest's address: the "update_url" setting when it is an accepted address, else UPDATE_URL.
QString update_url(const nlohmann::ordered_json& settings);
// True for https addresses, and for http to 127.0.0.1 / localhost.
bool acceptable_base(const QString& url);

}  // namespace pellory
