// Where the admin socket lives and who may use it, for both ends: corvane-sim, which
// listens there, and corvane-simctl, which sends it one command.
//
// The default socket is "admin" in a directory that only its owner may enter:
// $XDG_RUNTIME_DIR/corvane-sim/ when XDG_RUNTIME_DIR names a directory (the user's
// private runtime directory), else /run/corvane-sim/ for root. Either end talks only
// to a peer of its own user or root (SO_PEERCRED), so that a socket planted at the path
// by another user neither receives root's commands nor passes for the simulator.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace sim {

/// The start of the line the simulator answers, before it closes the connection, when
/// every admin connection it keeps room for is in the middle of a command; the line goes
/// on with how many, e.g. "error: busy (8 commands under way)".
inline constexpr std::string_view kAdminBusy = "error: busy";

/// The default admin socket's path; empty when there is none (no XDG_RUNTIME_DIR, and
/// not root).
std::string DefaultAdminSocket();

/// Makes the directory of the default socket (mode 0700), or checks the one that is
/// there: a directory, not a link, of this user, that no one else may enter. False
/// with the reason in `error` ("... is taken by something else: ...").
bool PrepareAdminDirectory(const std::string& socketPath, std::string* error);

/// The user at the other end of a connected Unix socket; false when it cannot be told.
bool PeerUser(int fd, uid_t& uid);

/// True for this process's own user and for root: the only peers either end trusts.
bool IsTrustedUser(uid_t uid);

/// What occupies `path`, in words ("a socket of user 65534 that answers", "a regular
/// file of user 1000"), for the messages that refuse it.
std::string DescribeOccupant(const std::string& path);

}  // namespace sim
