/*
 * Checks how a service base address and the update manifest address are chosen from a JSON
 * settings object: a usable override is returned, and a refused, missing or wrongly typed one
 * gives the built-in address. Both tests walk a table of settings and expected addresses, so a new
 * rule is added as a row.
 */
#include <gtest/gtest.h>

#include "core/endpoints.h"

using namespace pellory;

TEST(Endpoints, OverridesAreAcceptedOnlyOverTlsOrToThisMachine) {
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "https://api.openai.com"},
        {"https://proxy.example/", "https://proxy.example"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://proxy.example", "https://api.openai.com"},
        {"http://127.0.0.1.evil.example", "https://api.openai.com"},
        {"https://user:pw@proxy.example", "https://api.openai.com"},
        {"ftp://127.0.0.1", "https://api.openai.com"},
        {"not a url", "https://api.openai.com"},
    };
    for (const Case& c : cases) {
        nlohmann::ordered_json settings = nlohmann::ordered_json::object();
        if (c.value) settings["openai_api_base"] = c.value;
        EXPECT_EQ(service_base(settings, Service::OpenAi).toStdString(), c.expected)
            << (c.value ? c.value : "");
    }
    nlohmann::ordered_json wrong_type = {{"ecb_api_base", 5}};
    EXPECT_EQ(service_base(wrong_type, Service::Ecb).toStdString(), ECB_API_BASE);
}

TEST(Endpoints, UpdateManifestAddressFollowsTheSameRule) {
    const std::pair<nlohmann::ordered_json, QString> cases[] = {
        {nlohmann::ordered_json::object(), UPDATE_URL},
        {{{"update_url", "http://127.0.0.1:8080/update.json"}}, "http://127.0.0.1:8080/update.json"},
        {{{"update_url", "https://mirror.example/pellory/update.json"}},
         "https://mirror.example/pellory/update.json"},
        {{{"update_url", "http://mirror.example/update.json"}}, UPDATE_URL},
        {{{"update_url", 7}}, UPDATE_URL},
    };
    for (const auto& [settings, expected] : cases)
        EXPECT_EQ(update_url(settings), expected) << settings.dump();
    // UPDATE_URL must equal DOWNLOAD_URL with update.json appended directly, so the two constants
    // have to change together.
    EXPECT_EQ(QString(UPDATE_URL), QString(DOWNLOAD_URL) + "update.json");
}
