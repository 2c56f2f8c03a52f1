#include "output.h"

#include <cstdio>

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
    std::fprintf(stderr, "kitectl: %s%s%s\n", command_.c_str(), command_.empty() ? "" : ": ",
                 message.c_str());
    document_["ok"] = false;
    document_["error"] = {{"kind", kind}, {"message", message}};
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

void Output::Emit(bool compact) {
    // Bytes that are not UTF-8 (a server may send anything) become U+FFFD rather than
    // ending the program with an exception.
    const std::string text =
        document_.dump(compact ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    return out;
}

}  // namespace kitectl
