#pragma once

// Reading receipt images with an Anthropic Claude model (Messages API). A variant of the OpenAI reader with
// the same prompt, schema, validation and items, except that it sends one image per region, asks for the
// edge the letters' tops point to (`top_edge`) instead of a rotation angle, adapts the schema and has its own
// transport, headers and messages.

#include "reading/ai_engine.h"

namespace pellory {

// The per-receipt properties of the Claude schema: `FIELDS` without `rotation`, followed by `top_edge`.
const Json& claude_fields();

// The schema adapted for Claude: "minItems" and "maxItems" dropped everywhere; a four-item array (every box)
// gains a description of its four numbers instead.
Json claude_schema(const Json& value);

class ClaudeEngine : public AiEngine {
  public:
    // Throws UserError "Enter a Claude API key to use this reading mode." for an empty or blank key.
    // An empty model means "claude-sonnet-5". `base` is service_base(settings, Service::Anthropic).
    explicit ClaudeEngine(const QString& key, const QString& model = {}, UsageCallback on_usage = {},
                          const QString& workspace_id = {},
                          const QString& base = QString::fromLatin1(ANTHROPIC_API_BASE));

    QString workspace_id;  // trimmed; may be empty

    // Replaces `top_edge` by the `rotation` that makes the receipt upright.
    void normalize_orientation(Json& item) const override;
    QString send_request(const QString& prompt, const std::vector<std::string>& images,
                         const Json& schema) override;
};

}  // namespace pellory
