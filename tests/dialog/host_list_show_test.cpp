// SHOW and the list's lookups of kitebay's host list window. Runs inside a network
// namespace whose hosts file names ps-alpha (127.0.0.2), ps-beta (127.0.0.3) and
// ps-silent (127.0.0.4); started by kitebay_shell_dialog_tests, never on its own.
#include <gtest/gtest.h>

#include "host_list_dlg.h"

TEST(HostListShow, Placeholder) {}
