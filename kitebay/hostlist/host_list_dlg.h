// The host list window, kitebay's main window: a sorted list of print server host names
// kept in the host file "corvane.ini" of the current directory, a name field and an
// address field. SHOW resolves and checks the address and hands the server's name and
// address (a session) to the configuration dialog that it opens; ADD and REMOVE edit the
// list; CLOSE saves a changed list and ends the program. The window starts the socket
// layer for the whole program when it opens and ends it at CLOSE.
//
// Buttons enabled ("on") and disabled ("off") by each event; CLOSE is always enabled:
//
//   event                               SHOW  ADD  REMOVE
//   opening, socket layer started       off   off  off
//   opening, socket layer failed        on    on   on
//   the name field gains the focus      on    on   off   (and the list loses its selection)
//   the address field gains the focus   on
//   the list's selection changes        on    off  on
//   ADD, the entry taken by the list          off
//   REMOVE, an entry deleted                       off
//
// Choices of this program:
//  * The host file is read at the opening even when the socket layer cannot be started
//    (after its message), so that a CLOSE after ADD or REMOVE writes back the stored
//    names too and never replaces the file with only the names added since.
//  * Enter gives the command of the focused push button; anywhere else it gives SHOW
//    when SHOW is enabled (type a name, press Enter: the server opens) and does nothing
//    otherwise. It never ends the window, so no change of the list is lost by it.
//  * SHOW takes the name and the address as the user typed them, whole: a name longer
//    than 126 characters is refused, and so is an address field that holds more than 18
//    characters ("Invalid IP address!!!"), rather than cutting it into another address.
//  * Escape ends the program at once without saving the list (the close box, Alt+F4 and
//    the menu's Close act as CLOSE and save it).
#pragma once

#include "platform/net/socket_calls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

class CHostListDlg : public platform::ui::Dialog {
  public:
    /// Built with no parent window; loads the program's icon.
    CHostListDlg();

    bool OnInitDialog() override;
    void OnSysCommand(platform::ui::UINT id, platform::ui::LPARAM param) override;
    void OnEnterKey() override;

    void OnCloseButton();
    void OnAdd();
    void OnRemove();
    void OnShow();
    void OnSelchangeHostNames();
    void OnSetfocusHostName();
    void OnSetfocusHostAddress();

    // The program's icon (the window manager shows it for the window and when minimised).
    platform::ui::Icon m_hIcon;

    /// True once ADD or REMOVE has been pressed, whatever their outcome; never cleared.
    /// CLOSE writes the host file only when it is set.
    bool m_bHostListChanged = false;

    /// Starts the socket layer when the window opens: WSAStartup, or what a test puts here
    /// to see the window without it.
    int (*m_startSockets)(std::uint16_t, platform::net::WSADATA*) = platform::net::WSAStartup;

    static const platform::ui::MessageEntry kMessageMap[];

  private:
    /// Puts the first address of `name` into the address field; shows the lookup failure.
    bool ResolveIntoAddressField(const char* name);
};
