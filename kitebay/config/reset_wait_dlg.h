// The wait while a print server restarts: a small dialog without a caption (template
// IDD_RESET_WAIT) that shows the wait cursor, holds the mouse, ignores clicks and ends by
// itself after 25 seconds, or earlier by Enter or Escape. Every way of ending cleans up
// alike: capture released, timer stopped and g_nResetTimer 0, the cursor put back, so that
// the next wait runs its full time again.
#pragma once

#include "ui/cursor.h"
#include "ui/dialog.h"

/// The cursor in force when the wait began.
extern platform::ui::Cursor g_hPrevCursor;
/// The wait's timer id, 0 when none runs.
extern platform::ui::UINT_PTR g_nResetTimer;

class CResetWaitDlg : public platform::ui::Dialog {
  public:
    /// The length of the wait.
    static constexpr platform::ui::UINT kWaitMilliseconds = 25000;

    /// Built with no parent: it is owned by the program's active dialog.
    CResetWaitDlg();

    bool OnInitDialog() override;
    void OnTimer(platform::ui::UINT_PTR id) override;
    void OnLButtonDown() override {}
    void OnLButtonUp() override {}
    void OnOK() override;
    void OnCancel() override;

    /// For tests: the waits from now on last `milliseconds` (0 restores 25 seconds).
    static void SetWaitForTesting(platform::ui::UINT milliseconds);

  private:
    void EndWait(int result);
};
