/*
 * Performs one HTTP exchange per call on a fresh libcurl handle and gathers the reply in memory.
 * http_send sets the options and gives libcurl a Transfer that lives on its own stack; the header,
 * body and progress callbacks write into it while perform drives the exchange. A callback can stop
 * the transfer just by its return value, so it first sets a flag in Transfer, and http_send looks
 * at those flags before the curl code to choose the kind of HttpError. Transfer, the request and
 * the error buffer must therefore outlive perform.
 */
#include "io/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "core/errors.h"

namespace pellory {

namespace {

// libcurl wants its global setup finished before handles are made, so http_send calls this ahead
// of CurlHandle; threads arriving together wait for the one that does it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    HttpResponse* response;
    size_t limit;
    bool too_large = false;
    CURL* curl = nullptr;
    // Set just before perform. libcurl counts its connect times from the start of the transfer, so
    // on_progress can add them to this point.
    std::chrono::steady_clock::time_point start{};
    std::chrono::milliseconds read_timeout{0};
    bool timed_out = false;
};

// Ends the transfer once the read timeout has passed since the connection was made, however the bytes
// trickle in. libcurl asks about once a second, and more often while data flows.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // Both times are in microseconds. The TLS time stays 0 for plain http, so the larger of the
    // two is the moment the connection was ready for the request.
    curl_off_t connected = 0, secured = 0;
    curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(t->curl, CURLINFO_APPCONNECT_TIME_T, &secured);
    const curl_off_t ready = std::max(connected, secured);
    if (ready <= 0) return 0;  // still connecting: the connect timeout applies
    const auto elapsed = std::chrono::steady_clock::now() - t->start;
    // With a connection ready after 200 ms and a read timeout of 180000 ms, the transfer ends once
    // more than 180200 ms have passed.
    if (elapsed <= std::chrono::microseconds(ready) + t->read_timeout) return 0;
    t->timed_out = true;
    return 1;  // aborts the transfer
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never grows past the limit; a reply of exactly `limit`
    // bytes still passes. libcurl delivers decoded data, so this counts the unpacked size.
    if (t->response->body.size() + n > t->limit) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->response->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
        // A status line starts a new header block (after redirects or 100 Continue).
        if (line.rfind("HTTP/", 0) == 0) t->response->headers.clear();
        // The blank line that closes a header block also ends up here and just has to be
        // acknowledged with its full length.
        return n;
    }
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    // HttpResponse::header compares names exactly and relies on this lower case.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // For " text/html\r\n" `first` is 1 and `last` is 9, which keeps the nine characters
    // "text/html" and drops the line ending.
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    t->response->headers.emplace_back(std::move(name), std::move(value));
    return n;
}

// libcurl does not copy the header list, so it must live as long as the transfer. Both resources
// are released here on each way out of http_send, throws included.
struct CurlHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

// Longest wait for network activity before the stop request is asked again.
constexpr int STOP_CHECK_MS = 100;

// Runs the transfer, asking `cancelled` between waits for the network. Returns the transfer's result;
// `stopped` tells a transfer abandoned at the caller's request.
CURLcode perform(CURL* curl, const std::function<bool()>& cancelled, bool& stopped) {
    stopped = false;
    // With nothing to ask, the blocking call is enough; the multi interface is used just to get
    // control back between waits.
    if (!cancelled) return curl_easy_perform(curl);
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    // Starts at 1 so that the loop is entered and `cancelled` is asked once before anything is
    // sent.
    int running = 1;
    while (running) {
        if (cancelled()) {
            stopped = true;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running && curl_multi_poll(multi, nullptr, 0, STOP_CHECK_MS, nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    // The multi interface reports a transfer's own result as a message, not through
    // curl_multi_perform. An abandoned transfer has no such message and leaves CURLE_OK, so the
    // caller must test `stopped` first.
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &pending))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
    // The easy handle has to leave the multi handle before either is cleaned up; http_send still
    // reads the status from it afterwards.
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

}  // namespace

// Returns the first match when a header is repeated. An absent header and an empty one both give
// an empty string.
std::string HttpResponse::header(const std::string& lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return {};
}

HttpResponse http_send(const HttpRequest& request) {
    global_init();
    CurlHandle h;
    if (!h.curl) throw HttpError(HttpError::Kind::Other, "The network library could not start.");

    HttpResponse response;
    Transfer transfer{&response, request.max_reply_bytes};
    // Zeroed so that its first character tells later whether libcurl wrote a message.
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h.curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its timeouts, as those would affect the whole process.
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h.curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h.curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is returned to the caller as a 3xx response, so the request's headers go to no
    // other host.
    curl_easy_setopt(h.curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // The read timeout bounds the whole exchange after the connection, not the wait for each byte: a
    // server that trickles its reply a byte at a time must not hold the request open for ever. Both
    // timeouts together bound the whole request.
    transfer.curl = h.curl;
    transfer.read_timeout = request.read_timeout;
    curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, &transfer);
    const auto total = request.connect_timeout + request.read_timeout;
    // libcurl takes 0 as no limit at all, hence the minimum of 1. The default timeouts give 15000
    // + 180000 = 195000 ms.
    curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, total.count())));
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h.curl, CURLOPT_ACCEPT_ENCODING, "");

    for (const auto& [name, value] : request.headers)
        h.headers = curl_slist_append(h.headers, (name + ": " + value).c_str());
    // libcurl would otherwise send "Expect: 100-continue" for large bodies.
    h.headers = curl_slist_append(h.headers, "Expect:");
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);

    if (request.method == "POST") {
        curl_easy_setopt(h.curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the body; the explicit size lets the body
        // contain zero bytes.
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(h.curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    bool stopped = false;
    transfer.start = std::chrono::steady_clock::now();
    const CURLcode code = perform(h.curl, request.cancelled, stopped);
    // Must come before the test of `code`, which is CURLE_OK for a stopped transfer.
    if (stopped) throw Interrupted(READING_STOPPED);
    if (code != CURLE_OK) {
        // The message names what failed, never a header value.
        const std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
        // Aborts by our callbacks reach us as general curl errors that the switch would report as
        // Other, so the flags are tested first.
        if (transfer.too_large) throw HttpError(HttpError::Kind::TooLarge, "The reply was too large.");
        if (transfer.timed_out) throw HttpError(HttpError::Kind::Timeout, "The reply took too long.");
        switch (code) {
            case CURLE_BAD_CONTENT_ENCODING:
                throw HttpError(HttpError::Kind::Undecodable, detail);
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
                throw HttpError(HttpError::Kind::Connect, detail);
            case CURLE_OPERATION_TIMEDOUT:
                throw HttpError(HttpError::Kind::Timeout, detail);
            default:
                throw HttpError(HttpError::Kind::Other, detail);
        }
    }
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

std::string url_encode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte on unsigned values, which keeps both hex indexes within 0 to 15: a blank
    // becomes "%20" and the UTF-8 "ü" becomes "%C3%BC".
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace pellory
