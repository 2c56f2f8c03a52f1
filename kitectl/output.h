// What a command prints: aligned text for people on standard output, or with --json one
// JSON document (the same for success and failure), and every error named on standard
// error. A command fills the document as it goes and ends with Succeed or Fail, which
// print the document once.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kitectl {

class Output {
  public:
    Output(std::string command, bool json);

    [[nodiscard]] bool Json() const { return json_; }
    [[nodiscard]] const std::string& Command() const { return command_; }
    /// The document so far: "command" and "ok" are set; a command adds its fields.
    nlohmann::json& Document() { return document_; }

    /// Text for people (nothing with --json).
    void Text(std::string_view text) const;

    /// Ends with an error: "kitectl: COMMAND: MESSAGE" on standard error; the document
    /// gets "ok": false and "error": {"kind", "message"}. Returns `exitCode`.
    int Fail(int exitCode, std::string_view kind, const std::string& message);
    /// The same, with more of the error in the document: the keys of `details` (an
    /// object) beside "kind" and "message".
    int Fail(int exitCode, std::string_view kind, const std::string& message,
             const nlohmann::json& details);
    /// Ends well: "ok": true (unless set otherwise before). Returns `exitCode`.
    int Succeed(int exitCode = 0);
    /// Ends a command that printed its document itself (a fleet's, which the device
    /// client writes): the error, if `message` says one, named on standard error as Fail
    /// names it. Returns `exitCode`.
    int Printed(int exitCode, const std::string& message);

  private:
    void SayError(const std::string& message) const;
    void Emit();

    std::string command_;
    bool json_;
    nlohmann::json document_;
};

}  // namespace kitectl
