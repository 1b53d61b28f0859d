/*
 * Turns region images and a prompt into one Messages API request and returns the text of the
 * reply. The constructor hands the base class this engine's own field list and orientation
 * wording; send_request adapts the schema, sends through send_accounted and then reports the final
 * usage record under the id it got back. On an item read from that text, normalize_orientation
 * swaps the edge name for an angle, which gives it the same shape as an item of the base reader.
 * Replies are read through `member`, so an absent field shows up as null and not as an exception.
 */
#include "reading/claude.h"

#include "core/errors.h"
#include "core/json_text.h"
#include "io/http.h"
#include "reading/costs.h"

namespace pellory {

namespace {

// The four answers asked for here must stay the same words as the enum in claude_fields and the
// table in normalize_orientation.
const char* const CLAUDE_ORIENTATION =
    "There is ONE image, in its original orientation. All coordinates refer to this image exactly as"
    " supplied. For EACH receipt independently, inspect its main body text to determine top_edge: the"
    " image edge toward which the TOPS of the printed letters point. Use top for upright text, bottom"
    " for upside-down text, left when the tops of letters point left, and right when they point right."
    " Judge the actual letters and digits, not the paper shape, logo position or where you expect the"
    " header. Ignore occasional sideways logos or footer text; follow the main receipt text. Receipts in"
    " the same image may face different directions. Check each one, including card slips. Do not report"
    " the orientation of a mentally rotated readable copy. ";

const char* const TOP_EDGE_DESCRIPTION =
    "Edge of this receipt in the supplied image toward which the TOPS of its main printed letters point."
    " top = upright, bottom = upside down. Use the original image, before any rotation.";

const char* const BOX_DESCRIPTION = "Exactly four numbers: normalized left, top, right, bottom coordinates.";

// Gives a shared null for a missing key or a non-object, so lookups can be chained and an absent
// value simply compares unequal to the wanted text. The result is a reference, valid only while
// the entry it points to exists.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Passed to send_accounted, which asks it for the wording of a failed status. Only 400 needs the
// body, because that one code covers several causes the user can act on.
QString http_message(long code, const std::string& body) {
    switch (code) {
        case 401:
            return QStringLiteral("The Claude key was not accepted.");
        case 429:
            return QStringLiteral(
                "Claude rate or spending limit reached. Check your Anthropic account and try later.");
        case 403:
            return QStringLiteral("This Claude key cannot use the selected model.");
        case 404:
            return QStringLiteral(
                "This Claude model is unavailable to your account. Choose another listed model.");
        case 413:
            return QStringLiteral("The image is too large for Claude. Split or crop it and try again.");
        case 529:
            return QStringLiteral("Claude is busy. Try again shortly.");
        case 400: {
            QString detail;
            try {
                const Json reply = parse_json(body);
                const Json message = member(member(reply, "error"), "message");
                // The text is lower-cased, so the phrases searched for below must be lower case
                // too. Without a message `detail` stays empty and the general 400 text is used.
                if (message.is_string())
                    detail = QString::fromStdString(message.get<std::string>()).toLower();
            } catch (const Json::parse_error&) {
                // An unreadable body carries no message.
            }
            if (detail.contains(QLatin1String("anthropic-workspace-id")))
                return QStringLiteral(
                    "This Claude key requires a workspace. On the first tab, enter its Workspace ID from "
                    "Claude "
                    "Console > Settings > Workspaces, or use a key created for one workspace.");
            if (detail.contains(QLatin1String("credit balance")))
                return QStringLiteral(
                    "Your Claude API credit balance is too low. Add credits in Claude Console > Settings > "
                    "Billing.");
            return QStringLiteral(
                "Claude could not process this request. Check the selected model and API credit balance.");
        }
        default:
            return QStringLiteral("Claude returned error %1. Try again.").arg(code);
    }
}

}  // namespace

// Built once, on first use, from a copy of FIELDS, so the list shared with the OpenAI reader keeps
// its `rotation`.
const Json& claude_fields() {
    static const Json fields = [] {
        Json out = FIELDS;
        out.erase("rotation");
        out["top_edge"] = {{"type", "string"},
                           {"enum", {"top", "right", "bottom", "left"}},
                           {"description", TOP_EDGE_DESCRIPTION}};
        return out;
    }();
    return fields;
}

// Works recursively on a copy and leaves `value` unchanged. For example, {"type": "array",
// "minItems": 4, "maxItems": 4} becomes {"type": "array", "description": ...}.
Json claude_schema(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value)
            out.push_back(claude_schema(element));
        return out;
    }
    if (!value.is_object()) return value;
    Json out = Json::object();
    for (const auto& [key, element] : value.items()) {
        if (key == "minItems" || key == "maxItems") continue;
        out[key] = claude_schema(element);
    }
    // The limits are read from `value` because the copy has already lost them. Both must be 4; an
    // array with other limits loses them without gaining a description.
    if (member(value, "minItems") == 4 && member(value, "maxItems") == 4)
        out["description"] = BOX_DESCRIPTION;
    return out;
}

ClaudeEngine::ClaudeEngine(const QString& api_key, const QString& model_name, UsageCallback usage_callback,
                           const QString& workspace, const QString& base_address)
    : AiEngine(Variant{QStringLiteral("Claude"), QStringLiteral("claude-sonnet-5"), false, claude_fields(),
                       QString::fromUtf8(CLAUDE_ORIENTATION)},
               api_key, model_name, std::move(usage_callback), base_address),
      workspace_id(workspace.trimmed()) {
    // The workspace id travels in a header too.
    if (!header_safe(this->workspace_id))
        throw UserError(
            "This Claude key requires a workspace. On the first tab, enter its Workspace ID from Claude "
            "Console > "
            "Settings > Workspaces, or use a key created for one workspace.");
}

// The angle is the counter-clockwise turn that brings the letter tops to the top edge: tops
// pointing right need 90, tops pointing left need 270.
void ClaudeEngine::normalize_orientation(Json& item) const {
    static const std::pair<const char*, int> turns[] = {
        {"top", 0}, {"right", 90}, {"bottom", 180}, {"left", 270}};
    const Json& edge = member(item, "top_edge");
    int rotation = -1;
    for (const auto& [name, turn] : turns)
        if (edge == name) rotation = turn;
    // A missing `top_edge` or a word outside the table matches no row and leaves -1.
    if (rotation < 0) fail_incomplete();
    // `edge` refers into `item`, so it must not be read after this erase.
    item.erase("top_edge");
    item["rotation"] = rotation;
    AiEngine::normalize_orientation(item);
}

QString ClaudeEngine::send_request(const QString& prompt, const std::vector<std::string>& images,
                                   const Json& schema) {
    // Each image follows a text label counted from 1, and the prompt comes last, after all images.
    Json content = Json::array();
    for (size_t i = 0; i < images.size(); ++i) {
        content.push_back({{"type", "text"}, {"text", "Image " + std::to_string(i + 1) + ":"}});
        content.push_back(
            {{"type", "image"},
             {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", images[i]}}}});
    }
    content.push_back({{"type", "text"}, {"text", prompt.toStdString()}});
    Json body = Json::object();
    body["model"] = model.toStdString();
    body["max_tokens"] = MAX_OUTPUT_TOKENS;
    body["service_tier"] = "standard_only";
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", content}}});
    body["output_config"] = {{"format", {{"type", "json_schema"}, {"schema", claude_schema(schema)}}}};

    HttpRequest request;
    request.method = "POST";
    request.url = (base + QStringLiteral("/v1/messages")).toStdString();
    request.headers = {{"x-api-key", key.toStdString()}, {"anthropic-version", "2023-06-01"}};
    if (!workspace_id.isEmpty())
        request.headers.emplace_back("anthropic-workspace-id", workspace_id.toStdString());
    request.headers.emplace_back("content-type", "application/json");
    // With `replace`, invalid UTF-8 in a string becomes the replacement character; the default
    // handler would throw here.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.connect_timeout = connect_timeout;
    request.read_timeout = read_timeout;
    request.max_reply_bytes = max_reply_bytes;
    request.cancelled = cancelled;

    QString id;
    // The codes listed are recorded as free of charge; others, such as 529, are not. `id` is
    // filled in here and ties the reports below to the pending record.
    const HttpResponse response =
        send_accounted(request, claude_usage_record, {400, 401, 403, 404, 413, 422, 429}, http_message, id);
    Json data;
    try {
        data = parse_json(response.body);
    } catch (const Json::parse_error&) {
        // Null sends an unparsable body down the same path as valid JSON that is not an object,
        // such as an array.
        data = Json();
    }
    if (!data.is_object()) {
        // Reported before throwing, so the request does not stay recorded as pending.
        report(claude_usage_record(model, Json(), id, QStringLiteral("invalid_response")));
        throw UserError(unreadable_reply());
    }
    const Json& stop = member(data, "stop_reason");
    // A missing, non-text or empty stop reason is recorded as "unknown".
    const QString stop_text = stop.is_string() && !stop.get_ref<const std::string&>().empty()
                                  ? QString::fromStdString(stop.get<std::string>())
                                  : QStringLiteral("unknown");
    // Comes before the check of the stop reason, so a cut-off or refused reply is still accounted
    // for with its usage data.
    report(claude_usage_record(model, data, id, stop_text));
    // Any other stop reason, including a missing one, is a failure, since text cut off at the
    // token limit would be incomplete JSON.
    if (stop != "end_turn" || member(member(data, "stop_details"), "type") == "refusal")
        throw UserError("Claude did not finish reading this page. Try again or use a smaller crop.");

    std::string output;
    // Text parts are joined in order and other kinds are skipped. A reply without text gives an
    // empty string, not an error.
    const Json& parts = member(data, "content");
    if (parts.is_array()) {
        for (const Json& part : parts) {
            const Json& text = member(part, "text");
            if (member(part, "type") == "text" && text.is_string()) output += text.get<std::string>();
        }
    }
    return QString::fromStdString(output);
}

}  // namespace pellory
