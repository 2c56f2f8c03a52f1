// What provision writes: one line per event on standard output, flushed at once. For
// people, the local time to the millisecond and the event in words; with --json, JSON
// Lines: one object per event with "time" (UTC, RFC 3339), "event" and its fields.
// Texts from the network (interface names) and the table are made printable in the words;
// JSON carries them escaped by nlohmann's serializer.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kitectl {

class ProvisionLog {
  public:
    explicit ProvisionLog(bool json) : json_(json) {}

    /// Writes the event `event` with `words` (for people) or `fields` (JSON).
    void Write(const std::string& event, const std::string& words, nlohmann::json fields) const;

  private:
    bool json_;
};

}  // namespace kitectl
