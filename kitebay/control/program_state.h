// kitebay's program-wide state: the current server, the poll timer, what the last SHOW
// found, the last queue text shown per port and the one control record buffer. Every
// buffer is storage of its own; texts are zero-terminated within their buffers.
#pragma once

#include <netinet/in.h>

#include "control_record.h"
#include "ui/win_types.h"

/// The current server's host name: at most 126 characters.
extern char g_szServerName[128];
/// The current server's dotted address text: at most 18 characters as dialogs read it.
extern char g_szServerAddr[20];
/// The current server's IPv4 socket address; each connection sets its own port.
extern sockaddr_in g_ServerSockAddr;
/// The running poll timer's id, 0 when none runs.
extern platform::ui::UINT_PTR g_nPollTimer;
/// The last SHOW identified the server.
extern bool g_bServerFound;
/// Which optional ports the server has, from its model code (LPT1 is always present).
extern bool g_bLpt2Present;
extern bool g_bCom1Present;
extern bool g_bCom2Present;
/// The last queue-state text shown for each port (LPT1, LPT2, COM1, COM2).
extern char g_szPortStatus[4][200];
/// The one control record: every exchange sends from it and receives into it.
extern ControlRecord g_ControlRecord;
