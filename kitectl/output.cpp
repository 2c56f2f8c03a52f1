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
    SayError(message);
    document_["ok"] = false;
    document_["error"] = details;
    document_["error"]["kind"] = kind;
    document_["error"]["message"] = message;
    document_["exit_code"] = exitCode;
    if (json_) Emit();
    return exitCode;
}

int Output::Succeed(int exitCode) {
    document_["exit_code"] = exitCode;
    if (json_) Emit();
    return exitCode;
}

int Output::Printed(int exitCode, const std::string& message) {
    if (!message.empty()) SayError(message);
    return exitCode;
}

void Output::SayError(const std::string& message) const {
    std::fprintf(stderr, "kitectl: %s%s%s\n", command_.c_str(), command_.empty() ? "" : ": ",
                 message.c_str());
}

void Output::Emit() {
    // Written by the stream as a server's text must be: bytes that are not UTF-8 (a server
    // may send anything) become U+FFFD, controls a terminal would act on are escaped.
    device::JsonStream stream(stdout, 2);
    stream.Value(document_);
    stream.End();
    std::fflush(stdout);
}

}  // namespace kitectl
