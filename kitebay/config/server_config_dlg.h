// The configuration dialog of one print server (template IDD_SERVER_CONFIG): its network
// settings, the options of each of its ports and their queue states.
//
// It works on the session that the host list hands to it (the server's name and address
// text) and owns it while it is open. Opening stores the address, reads the server
// (SHOW) and starts the five-second poll timer, whose tick (OnTimer) is also run once at
// once; if no server answers, the dialog closes itself. SHOW, SET and RESET are its
// buttons; closing in any way stops the poll timer.
//
// Each handler reads its controls, asks the device client (device/) and writes its
// controls; what goes on the wire is the client's. The handlers are public so that the
// host list and tests can drive them.
#pragma once

#include "device/session.h"
#include "device/set_plan.h"
#include "kitebay/config/reset_wait_dlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

class CServerConfigDlg : public platform::ui::Dialog {
  public:
    /// The poll period.
    static constexpr platform::ui::UINT kPollMilliseconds = 5000;

    /// Built for the server of `session`, with a parent, or none (then owned by the
    /// program's active dialog).
    explicit CServerConfigDlg(const device::Session& session,
                              platform::ui::Dialog* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnSysCommand(platform::ui::UINT id, platform::ui::LPARAM param) override;
    /// The poll tick of the queue monitor; every timer of the dialog runs it, whatever its
    /// id: one queue state request per present port, one after another, each changed
    /// reply shown in its port's status box.
    void OnTimer(platform::ui::UINT_PTR id) override;
    /// Brings port `portNumber`'s (1 LPT1 ... 4 COM2) stored text and status box up to
    /// date with a reply text; an unchanged reply leaves the box untouched.
    void ShowQueueState(int portNumber, const char* replyText);

    /// A selection in a port's status box: stops the poll, offers to delete the job in
    /// hand when "Delete Print Job" was chosen, and restarts the poll.
    void OnSelchangeLpt1();
    void OnSelchangeLpt2();
    void OnSelchangeCom1();
    void OnSelchangeCom2();
    void OnPortSelection(int portNumber);

    /// SHOW: identifies the server, works out its ports and shows its settings.
    void OnShow();
    /// SET: sends the settings that differ from what SHOW last showed.
    void OnSet();
    /// RESET: restarts the server, moves to the address in the box, waits, polls again.
    void OnReset();

    /// The server this dialog works on, and what its actions share.
    device::Session m_session;

    // The program's icon (the window manager shows it for the window and when minimised).
    platform::ui::Icon m_hIcon;

    // What SHOW last showed, which SET compares with. Before any SHOW has set it all is
    // zero: address 0.0.0.0, options off, speed code 0, baud code 0 (no rate), so SET
    // sends every entry that differs from those.
    device::ShownSettings m_shown;

    /// The running poll timer's id, 0 when none runs.
    platform::ui::UINT_PTR m_nPollTimer = 0;
    /// How long RESET waits for the server to restart (tests shorten it).
    platform::ui::UINT m_nResetWaitMilliseconds = CResetWaitDlg::kWaitMilliseconds;

  private:
    /// Asks for confirmation and removes the port's jobs (a valid port number).
    void OfferJobRemoval(int portNumber);
    /// A message box of SET, with the poll timer stopped around it.
    void ShowSetMessage(const char* text, const char* caption);
    void StopPollTimer();
    void StartPollTimer();

    static const platform::ui::MessageEntry kMessageMap[];
};
