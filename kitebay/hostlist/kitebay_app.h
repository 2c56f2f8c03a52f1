// kitebay's application object: one instance per user and display, whose life is the
// host list window's.
//
// A start that finds kitebay already running for this user on this display (the
// windowing layer's single-instance check, keyed by the program's name) brings that
// kitebay's front window forward and ends at once, without touching the host file or the
// network. Otherwise it runs the host list window modally and ends when it ends, by CLOSE,
// the close box or Escape. The program's exit status is 0 on every one of these paths.
//
// Help: F1 in any of kitebay's windows opens the contents page of kitebay's help book
// (the windowing layer turns every help request into that), the book that main() names.
#pragma once

namespace platform::ui {
class Dialog;
}

/// The application object: main() makes the one of the run.
class CKitebayApp {
  public:
    /// Start-up, run once: returns false on every path, as the program then ends.
    bool InitInstance();

    /// The main window while it runs (the host list), else nullptr.
    platform::ui::Dialog* m_pMainWnd = nullptr;
};
