#pragma once

// A small HTTPS client over libcurl: TLS verification always on, separate connect and read timeouts.
// The read timeout bounds the whole exchange once connected (sending the request and receiving the whole
// reply), however slowly the bytes come.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pellory {

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds read_timeout{180000};
    // Upper bound on the reply's size after decoding (a small compressed reply that unpacks beyond it
    // fails too); a larger reply fails as a transport error.
    size_t max_reply_bytes = 64u << 20;
    // Asked about ten times a second while the request runs; true abandons it with Interrupted.
    std::function<bool()> cancelled;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string header(const std::string& lower_name) const;
};

// The request never reached the server or its reply never arrived in full.
class HttpError : public std::runtime_error {
  public:
    // Undecodable: the reply's content encoding (gzip, deflate) was broken.
    enum class Kind { Connect, Timeout, TooLarge, Undecodable, Other };
    HttpError(Kind what, const std::string& message) : std::runtime_error(message), kind(what) {}
    Kind kind;
};

// Sends one request and waits for the whole reply. Any HTTP status is a response; only transport
// failures throw HttpError. The message never contains header values (keys travel in headers). A request
// stopped through `cancelled` throws Interrupted (core/errors.h) with READING_STOPPED.
HttpResponse http_send(const HttpRequest& request);

// Percent-encodes one query value.
std::string url_encode(const std::string& value);

}  // namespace pellory
