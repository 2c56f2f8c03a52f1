// The wait while a print server restarts: a small dialog without a caption (template
// IDD_RESET_WAIT) that shows the wait cursor, holds the mouse, ignores clicks and ends by
// itself after its wait (25 seconds in the program), or earlier by Enter or Escape. Every
// way of ending cleans up alike: capture released, timer stopped and its id 0, the cursor
// put back, so that the next wait runs its full time again.
#pragma once

#include "platform/ui/cursor.h"
#include "platform/ui/dialog.h"

class CResetWaitDlg : public platform::ui::Dialog {
  public:
    /// The length of the wait.
    static constexpr platform::ui::UINT kWaitMilliseconds = 25000;

    /// Built with no parent (it is owned by the program's active dialog), waiting
    /// `waitMilliseconds` (0 counts as kWaitMilliseconds).
    explicit CResetWaitDlg(platform::ui::UINT waitMilliseconds = kWaitMilliseconds);

    bool OnInitDialog() override;
    void OnTimer(platform::ui::UINT_PTR id) override;
    void OnLButtonDown() override {}
    void OnLButtonUp() override {}
    void OnOK() override;
    void OnCancel() override;

    /// The cursor in force when the wait began.
    platform::ui::Cursor m_hPrevCursor;
    /// The wait's timer id, 0 when none runs.
    platform::ui::UINT_PTR m_nResetTimer = 0;

  private:
    void EndWait(int result);

    platform::ui::UINT m_nWaitMilliseconds;
};
