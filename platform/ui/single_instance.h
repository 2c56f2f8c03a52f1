// One running instance of a windowed program per user and display.
//
// The program's first start claims the instance: it holds a lock that the system
// releases when the process ends however it ends (flock on "<name>-<display>.lock"), and
// listens on a Unix socket beside it ("<name>-<display>.sock"). A later start of the same
// program, by the same user, on the same display, finds the lock taken, connects to the
// socket and asks the running program to bring its window to the front; the running one
// does so and answers, and the later start ends. The later start passes on the time of
// the user's action that started it (from its startup notification id when the desktop
// launched it with one, else the X server's time at its start) and that id: the running
// program presents its window with that time, which window managers honour as the user's
// wish (their focus stealing prevention lets a window come forward for the user's latest
// action, not for an older one), and ends the launcher's startup notification.
//
// The files lie in the user's runtime directory ($XDG_RUNTIME_DIR), else in a directory
// of the user's own, "/tmp/<name>-<uid>", made with access for the user alone; a
// directory that another user owns or others may enter is not used. The display is the
// one the program's windows go to (host and display number; the screen number does not
// count). Programs of other names, other users and other displays never meet.
//
// The check never keeps a program from starting: when the files cannot be made, the
// program runs as if no other instance ran. A running instance that does not answer
// within a few seconds (it is busy, say, in a long blocking call) still counts as running:
// the later start ends without having raised it.
//
// The request is served while the running program waits for input, in any of its modal
// loops; only connections of the same user are served.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::ui {

class SingleInstance {
  public:
    enum class Claim {
        kFirst,          ///< no other instance runs: this process is now the instance
        kRaisedOther,    ///< another instance runs and has brought its window forward
        kOtherNoAnswer,  ///< another instance runs but did not answer in time
    };

    /// Claims the instance of program `name` (the application's name by default) on the
    /// display of the windowing layer (StartUserInterface must have run; `display` may
    /// name one instead, for tests).
    explicit SingleInstance(const std::string& name = {}, const std::string& display = {});
    /// Gives the instance up (for a process that claimed it first): stops listening and
    /// removes the socket.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    [[nodiscard]] Claim Result() const { return result_; }
    /// True when another instance of the program runs (whether or not it answered).
    [[nodiscard]] bool OtherIsRunning() const { return result_ != Claim::kFirst; }

  private:
    struct Listener;
    Claim result_ = Claim::kFirst;
    std::unique_ptr<Listener> listener_;
};

/// Brings the program's front window forward: the most recently opened window that is
/// shown (the modal dialog on top, say) is shown if minimised and presented to the window
/// manager, to be raised above all others and given the input, for the user's action at
/// X time `userTime` (0: now). `startupId` is the startup notification id of the start
/// that asked (empty: none); the launcher's notification ends with it. What a running
/// instance does when a later start asks.
void BringFrontWindowForward(std::uint32_t userTime = 0, const std::string& startupId = {});

}  // namespace platform::ui
