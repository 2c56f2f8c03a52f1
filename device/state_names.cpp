/*
 * Names every server state and queue state of a fleet with its JSON key, its words for people and
 * its rank, from two fixed tables indexed by enum value. StateOf sorts a host's answer into a
 * ServerState, NameOf looks the name up, and the span functions give whole tables to front ends
 * that list them all. The static_asserts fix the enum values the tables rely on, so reordering an
 * enumeration breaks the build instead of giving wrong names.
 */
#include "device/state_names.h"

#include <array>
#include <cstddef>

#include "device/server_target.h"

namespace device {
namespace {

// In the order of ServerState.
constexpr std::array<StateName, 6> kServerStates{{
    {"unknown-host", "unknown host", 0},
    {"invalid-address", "invalid address", 0},
    {"no-answer", "no answer", 0},
    {"not-identified", "not identified", 0},
    {"no-settings", "no settings", 2},
    {"ok", "ok", 4},
}};

// In the order of QueueCondition, then a queue not answered.
constexpr std::array<StateName, 6> kQueueStates{{
    {"printing", "printing", 3},
    {"off-line", "off line", 2},
    {"out-of-paper", "out of paper", 1},
    {"ready", "ready", 4},
    {"other", "other", 2},
    {"no-answer", "no answer", 2},
}};
// The index of the row after the five QueueCondition rows, which is only reached through
// QueueNotAnswered.
constexpr std::size_t kNotAnswered = 5;
static_assert(static_cast<std::size_t>(QueueCondition::kPrinting) == 0 &&
              static_cast<std::size_t>(QueueCondition::kOffLine) == 1 &&
              static_cast<std::size_t>(QueueCondition::kPaperOut) == 2 &&
              static_cast<std::size_t>(QueueCondition::kReady) == 3 &&
              static_cast<std::size_t>(QueueCondition::kOther) == 4);
// Ties the size of the server table to the last enumerator, so a state added after kOk needs a
// table row.
static_assert(static_cast<std::size_t>(ServerState::kOk) + 1 == kServerStates.size());

}  // namespace

ServerState StateOf(const HostAnswer& server) {
    const ServerAnswer* answer = server.answer;
    // With no answer at all, the host's name decides the state: one that LooksLikeAddress gives an
    // invalid address, any other an unknown host.
    if (answer == nullptr) {
        return LooksLikeAddress(server.host.name) ? ServerState::kInvalidAddress
                                                  : ServerState::kUnknownHost;
    }
    switch (answer->outcome) {
        case ReadOutcome::kNoConnection:
            return ServerState::kNoAnswer;
        case ReadOutcome::kNotIdentified:
            return ServerState::kNotIdentified;
        case ReadOutcome::kNoSettings:
            return ServerState::kNoSettings;
        case ReadOutcome::kRead:
            break;
    }
    return ServerState::kOk;
}

const StateName& NameOf(ServerState state) {
    return kServerStates[static_cast<std::size_t>(state)];
}

bool Answering(ServerState state) {
    return state == ServerState::kOk || state == ServerState::kNoSettings;
}

std::span<const StateName> ServerStateNames() {
    return kServerStates;
}

const StateName& NameOf(QueueCondition condition) {
    return kQueueStates[static_cast<std::size_t>(condition)];
}

const StateName& QueueNotAnswered() {
    return kQueueStates[kNotAnswered];
}

std::span<const StateName> QueueStateNames() {
    return kQueueStates;
}

}  // namespace device
