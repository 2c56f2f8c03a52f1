#include "kitectl/output.h"

#include <cstdio>

#include "device/json_stream.h"

namespace kitectl {

Output::Output(std::string command, bool json) : command_(std::move(command)), json_(json) {
    document_ = nlohmann::json::object();
    document_["command"] = command_;
    document_["ok"] = true;
}

void Output::Text(std::string_view text) const {
    if (!json_) std::fwrite(text.data(), 1, text.size(), stdout);
}

int Output::Fail(int exitCode, std::string_view kind, const std::string& message) {
    return Fail(exitCode, kind, message, nlohmann::json::object());
}

int Output::Fail(int exitCode, std::string_view kind, const std::string& message,
                 const nlohmann::json& details) {
    std::fprintf(stderr, "kitectl: %s%s%s\n", command_.c_str(), command_.empty() ? "" : ": ",
                 message.c_str());
    document_["ok"] = false;
    document_["error"] = details;
    document_["error"]["kind"] = kind;
    document_["error"]["message"] = message;
    document_["exit_code"] = exitCode;
    if (json_) Emit(false);
    return exitCode;
}

int Output::Succeed(int exitCode) {
    document_["exit_code"] = exitCode;
    if (json_) Emit(false);
    return exitCode;
}

void Output::EmitLine() {
    if (json_) Emit(true);
}

void Output::Stream(std::string key, StreamedValue write) {
    streamedKey_ = std::move(key);
    streamed_ = std::move(write);
}

void Output::Emit(bool compact) {
    if (streamed_) {
        // The streamed key goes where the document would keep it: before the first key
        // that sorts after it.
        device::JsonStream stream(stdout, compact ? -1 : 2);
        stream.BeginObject();
        bool written = false;
        for (const auto& [key, value] : document_.items()) {
            if (key == streamedKey_) continue;
            if (!written && key > streamedKey_) {
                stream.Key(streamedKey_);
                streamed_(stream);
                written = true;
            }
            stream.Key(key);
            stream.Value(value);
        }
        if (!written) {
            stream.Key(streamedKey_);
            streamed_(stream);
        }
        stream.EndObject();
        stream.End();
        std::fflush(stdout);
        return;
    }
    // Written by the stream as a server's text must be: bytes that are not UTF-8 (a server
    // may send anything) become U+FFFD, controls a terminal would act on are escaped.
    device::JsonStream stream(stdout, compact ? -1 : 2);
    stream.Value(document_);
    stream.End();
    std::fflush(stdout);
}

}  // namespace kitectl
