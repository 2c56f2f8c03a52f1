/*
 * Builds Replies with a status and a shared, immutable body. TextReply appends a line feed to
 * plain text. JsonReply writes through a JsonStream with the JSON content type. OutcomeReply is
 * JsonReply of an ok/message object.
 */
#include "kitewatch/replies.h"

#include <memory>
#include <utility>

#include "device/json_stream.h"

namespace kitewatch {

Reply TextReply(unsigned status, std::string text) {
    Reply reply;
    reply.status = status;
    reply.body = std::make_shared<const std::string>(std::move(text) + "\n");
    return reply;
}

Reply JsonReply(unsigned status, const nlohmann::json& document) {
    Reply reply;
    reply.status = status;
    reply.contentType = kJsonType;
    std::string text;
    {
        device::JsonStream stream(&text, -1);
        stream.Value(document);
        stream.End();
    }
    reply.body = std::make_shared<const std::string>(std::move(text));
    return reply;
}

Reply OutcomeReply(unsigned status, bool ok, const std::string& message) {
    return JsonReply(status, {{"ok", ok}, {"message", message}});
}

}  // namespace kitewatch
