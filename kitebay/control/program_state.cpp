/*
 * Defines the program-wide state; all start zeroed: no poll timer, no server found, empty texts.
 */
#include "program_state.h"

char g_szServerName[128];
char g_szServerAddr[20];
sockaddr_in g_ServerSockAddr;
platform::ui::UINT_PTR g_nPollTimer = 0;
bool g_bServerFound = false;
bool g_bLpt2Present = false;
bool g_bCom1Present = false;
bool g_bCom2Present = false;
char g_szPortStatus[4][200];
ControlRecord g_ControlRecord;
