#pragma once

// A fake AI provider on 127.0.0.1 for the reader tests: it records every request to one path and answers
// with a set status and body, optionally after a delay.

#include <QByteArray>
#include <QImage>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/models.h"
#include "reading/ai_engine.h"
#include "support/fake_server.h"

namespace pellory::test {

struct RecordedRequest {
    std::string path;
    httplib::Headers headers;
    std::string body;

    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    Json json() const { return Json::parse(body); }
};

class FakeProvider {
  public:
    explicit FakeProvider(const std::string& path) {
        server_.server().Post(path, [this](const httplib::Request& request, httplib::Response& response) {
            int status;
            std::string reply;
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({request.path, request.headers, request.body});
                status = status_;
                reply = reply_;
                delay = delay_;
            }
            if (delay.count() > 0) {
                // A delay ends early when the provider goes away, so a stalled test does not linger.
                std::unique_lock lock(mutex_);
                released_.wait_for(lock, delay, [this] { return closing_; });
            }
            response.status = status;
            response.set_content(reply, "application/json");
        });
    }

    void reply(int status, const std::string& body, std::chrono::milliseconds delay = {}) {
        std::lock_guard lock(mutex_);
        status_ = status;
        reply_ = body;
        delay_ = delay;
    }
    void reply(int status, const char* body) { reply(status, std::string(body)); }
    void reply(int status, const Json& body, std::chrono::milliseconds delay = {}) {
        reply(status, body.dump(), delay);
    }

    ~FakeProvider() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        released_.notify_all();
    }
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    std::vector<RecordedRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    RecordedRequest last() {
        std::lock_guard lock(mutex_);
        return requests_.empty() ? RecordedRequest{} : requests_.back();
    }
    QString base() const { return QString::fromStdString(server_.base()); }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool closing_ = false;
    std::vector<RecordedRequest> requests_;
    int status_ = 200;
    std::string reply_ = "{}";
    std::chrono::milliseconds delay_{0};
    FakeServer server_;  // declared last: stopped first, while the members above still exist
};

// The base address of a port on 127.0.0.1 where nothing listens any more.
inline QString closed_base() {
    std::string base;
    {
        FakeServer server;
        base = server.base();
    }
    return QString::fromStdString(base);
}

// A small picture whose corners tell the turns apart: red top left, blue bottom right, white elsewhere.
inline QImage corner_image(int width = 120, int height = 80) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 4; ++x) {
            image.setPixelColor(x, y, Qt::red);
            image.setPixelColor(width - 1 - x, height - 1 - y, Qt::blue);
        }
    return image;
}

// One receipt item of the reading schema (a Rimi purchase in the box [0.1, 0.2, 0.6, 0.9]), with `changes`
// applied; a null value removes its key.
inline Json reading_item(const Json& changes = Json::object()) {
    Json out = Json::parse(R"({
        "kind": "purchase", "company": "Rimi Eesti Food AS", "merchant": "Rimi", "address": "Tallinn",
        "invoice": "123", "date": "2026-05-02", "total": "12.30", "vat": "2.22", "card_evidence": "",
        "name_evidence": "", "notes": "", "confidence": "high", "consolidated": false, "invoice_date": "",
        "period_end": "", "invoice_totals": false, "box": [0.1, 0.2, 0.6, 0.9], "rotation": 0,
        "account_holder": "", "bank_currency": "EUR", "holder_boxes": [], "sensitive_boxes": [],
        "transactions": []})");
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
            out.erase(key);
        else
            out[key] = value;
    }
    return out;
}

// What reading the corner picture gave: the usage records reported, the items, or the error text.
struct ReadOutcome {
    std::vector<Json> records;
    std::string error;
    Json items;
};

inline ReadOutcome read_outcome(AiEngine& engine) {
    ReadOutcome run;
    engine.on_usage = [&run](const Json& record) { run.records.push_back(record); };
    try {
        run.items = engine.read(corner_image(), "Tamm");
    } catch (const UserError& error) {
        run.error = error.what();
    }
    engine.on_usage = {};
    return run;
}

// Decodes the Base64 JPEG text of a request.
inline QImage decode_base64_jpeg(const std::string& text) {
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(text)), "JPEG");
}

}  // namespace pellory::test
