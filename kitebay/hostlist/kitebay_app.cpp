/*
 * Ends at once when another instance is running; otherwise shows the host list modally, as
 * m_pMainWnd only while it runs.
 */
#include "kitebay/hostlist/kitebay_app.h"

#include "kitebay/hostlist/host_list_dlg.h"
#include "platform/ui/single_instance.h"

bool CKitebayApp::InitInstance() {
    const platform::ui::SingleInstance instance;
    if (instance.OtherIsRunning()) return false;

    CHostListDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}
