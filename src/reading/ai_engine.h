#pragma once

// Reading receipt images with an OpenAI vision model (Responses API), and the reading schema shared with the
// Claude reader: the reply is forced into a fixed JSON schema, one item per physical receipt with its fields,
// its box in the region and the counter-clockwise turn that makes it upright.
//
// Every request is accounted for: a "pending" usage record goes to `on_usage` before sending and the final
// record (same id) after the reply. Nothing is retried and there is no fallback to local reading; every
// failure is a UserError whose message is shown as it is. The API key travels only in the provider's
// header to the configured address; it never appears in a message or a usage record.

#include <QImage>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/endpoints.h"
#include "core/models.h"
#include "io/http.h"

namespace pellory {

// Receives each usage record (see reading/costs.h) on the reading thread.
using UsageCallback = std::function<void(const Json&)>;

// Four numbers: left, top, right, bottom as fractions 0 to 1 of the image.
extern const Json BOX_SCHEMA;
// Properties of one statement row, in order.
extern const Json TRANSACTION_FIELDS;
// Properties of one receipt, in order.
extern const Json FIELDS;

// The request schema: {"receipts": [items with `receipt_fields`]}, every property required in order and no
// other properties allowed.
Json request_schema(const Json& receipt_fields);

// The last name as a quoted literal for the prompt: single quotes, or double quotes when the name holds a
// single quote and no double quote; backslashes, the quote and non-printable characters escaped.
QString quoted_literal(const QString& text);

class AiEngine {
  public:
    // Throws UserError "Enter a OpenAI API key to use this reading mode." for an empty or blank key.
    // `base` is the API's base address (service_base(settings, Service::OpenAi)).
    explicit AiEngine(const QString& key, const QString& model = {}, UsageCallback on_usage = {},
                      const QString& base = QString::fromLatin1(OPENAI_API_BASE));
    virtual ~AiEngine() = default;
    AiEngine(const AiEngine&) = delete;
    AiEngine& operator=(const AiEngine&) = delete;

    // Variant attributes.
    const QString provider;
    const QString default_model;
    const bool rotated_view;  // also send the region turned half a turn
    const Json receipt_fields;
    const QString orientation_instruction;

    QString key;    // trimmed
    QString model;  // trimmed, or default_model when empty
    UsageCallback on_usage;
    QString base;  // no trailing slash
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds read_timeout{180000};
    // The largest reply accepted, after decoding.
    size_t max_reply_bytes = 64u << 20;
    // Asked while a request runs; true abandons it with Interrupted, and its pending usage record stays the
    // record of that request. The importer sets it for the file being read.
    std::function<bool()> cancelled;

    // The items for one image region (a JSON array of objects, each with `box` and `rotation`).
    // `statement_context` marks a continuation page of a bank statement; `invoice_context` (an object with
    // company, invoice, invoice_date and period_end, or null) the consolidated invoice the preceding PDF page
    // belongs to. Throws UserError.
    Json read(const QImage& image, const QString& last_name = {}, bool statement_context = false,
              const Json& invoice_context = Json());

    // The instructions sent with the images.
    QString prompt(const QString& last_name = {}, bool statement_context = false,
                   const Json& invoice_context = Json()) const;
    // The region as Base64 JPEG texts: upright, then (with rotated_view) turned half a turn.
    std::vector<std::string> prepare_images(const QImage& image) const;

    // Checks (OpenAI) or derives (Claude) the item's `rotation`; throws the incomplete-data UserError.
    virtual void normalize_orientation(Json& item) const;
    // Sends one request and returns the model's output text.
    virtual QString send_request(const QString& prompt, const std::vector<std::string>& images,
                                 const Json& schema);

  protected:
    struct Variant {
        QString provider;
        QString default_model;
        bool rotated_view;
        Json receipt_fields;
        QString orientation_instruction;
    };
    AiEngine(Variant variant, const QString& key, const QString& model, UsageCallback on_usage,
             const QString& base);

    // "<provider> returned incomplete receipt data. Try this page again."
    [[noreturn]] void fail_incomplete() const;
    void report(const Json& record) const;

    // Makes one usage record: model, reply, request id, status, no charge (usage_record or
    // claude_usage_record).
    using UsageRecordMaker = Json (*)(const QString&, const Json&, const QString&, const QString&, bool);
    // Sends one request with its usage accounted: a pending record first; when the provider cannot be
    // reached a "connection_error" record and "Cannot reach <provider>. …"; for a reply too large or
    // undecodable an "invalid_response" record and a message saying so; for any status but 200 an
    // "http_<code>" record, without charge for the codes in `free_codes`, and the UserError `message` gives.
    // Returns the reply with status 200 and leaves the request's record id in `id`.
    HttpResponse send_accounted(const HttpRequest& request, UsageRecordMaker record,
                                const std::vector<long>& free_codes,
                                const std::function<QString(long code, const std::string& body)>& message,
                                QString& id) const;
    // "<provider> returned an unreadable response. Try again."
    QString unreadable_reply() const;
    // False for text with control characters, which would break out of an HTTP header.
    static bool header_safe(const QString& value);
};

}  // namespace pellory
