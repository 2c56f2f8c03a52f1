#include "kitebay_app.h"

#include "host_list_dlg.h"
#include "ui/single_instance.h"

bool CKitebayApp::InitInstance() {
    const platform::ui::SingleInstance instance;
    if (instance.OtherIsRunning()) return false;

    CHostListDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}
