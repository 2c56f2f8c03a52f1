// What provision writes: one line per event on standard output, flushed before each
// wait (so every line is out while provision waits, and a burst costs one write). For
// people, the local time to the millisecond and the event in words; with --json, JSON
// Lines: one object per event with "time" (UTC, RFC 3339), "event" and its fields.
// Texts from the network (interface names) and the table are made printable in the words;
// JSON carries them escaped by nlohmann's serializer.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kitectl {

class ProvisionLog {
  public:
    explicit ProvisionLog(bool json) : json_(json) {}

    /// The words for people, or the fields for JSON: each made only when it is written.
    using Words = std::function<std::string()>;
    using Fields = std::function<nlohmann::json()>;

    /// Writes the event `event` with its words (for people) or its fields (JSON).
    void Write(const std::string& event, const Words& words, const Fields& fields) const;
    /// The same with words and fields made already (events that come seldom).
    void Write(const std::string& event, const std::string& words,
               const nlohmann::json& fields) const {
        Write(
            event, [&] { return words; }, [&] { return fields; });
    }
    /// Writes out what is held.
    static void Flush();

  private:
    bool json_;
};

}  // namespace kitectl
