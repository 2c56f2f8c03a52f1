// kitebay's resource numbers: dialog templates, control ids, strings and icon. The About
// entry's system command is the dialog layer's IDM_ABOUTBOX.
#pragma once

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
// The number of kHostListTemplate, the window that CKitebayApp runs as its main window.
inline constexpr int IDD_KITEBAY_DIALOG = 102;  // the host list
inline constexpr int IDD_SERVER_CONFIG = 103;
// The number of the RESET wait pop-up, kResetWaitTemplate.
inline constexpr int IDD_RESET_WAIT = 129;

// The program's icon and strings.
inline constexpr int IDR_MAINFRAME = 1;
// The About entry's text, registered by RegisterKitebayResources and read by AppendAboutEntry;
// when it is empty, the system menu gets no About entry.
inline constexpr int IDS_ABOUTBOX = 101;

// Controls of the host list.
inline constexpr int IDC_ADD_HOST = 3;
// ADD and REMOVE have the small numbers 3 and 4, outside the 1000 range that the other host list
// controls use.
inline constexpr int IDC_REMOVE_HOST = 4;
inline constexpr int IDC_HOST_NAMES = 1000;
inline constexpr int IDC_HOST_NAME = 1002;
inline constexpr int IDC_HOST_ADDRESS = 1003;
inline constexpr int IDC_SHOW_SERVER = 1004;
// CLOSE of the host list; the configuration dialog's CLOSE uses the dialog layer's IDOK instead.
inline constexpr int IDC_CLOSE_LIST = 1005;

// Controls of the configuration dialog.
inline constexpr int IDC_LPT1_STATUS = 1006;
inline constexpr int IDC_GROUP_TCPIP = 1007;
inline constexpr int IDC_LPT2_STATUS = 1008;
inline constexpr int IDC_COM1_STATUS = 1009;
inline constexpr int IDC_COM2_STATUS = 1010;
inline constexpr int IDC_LABEL_GATEWAY = 1011;
inline constexpr int IDC_LABEL_SUBNET_MASK = 1013;
// The three edit fields of the TCP/IP group, each after its label in the layout.
inline constexpr int IDC_IP_ADDRESS = 1024;
inline constexpr int IDC_GATEWAY = 1025;
inline constexpr int IDC_SUBNET_MASK = 1026;
// SHOW, SET and RESET of the configuration dialog.
inline constexpr int IDC_SHOW = 1028;
inline constexpr int IDC_SET = 1029;
inline constexpr int IDC_RESET = 1030;
inline constexpr int IDC_LABEL_IP_ADDRESS = 1031;
inline constexpr int IDC_GROUP_LPT1 = 1032;
inline constexpr int IDC_GROUP_LPT2 = 1033;
inline constexpr int IDC_GROUP_COM1 = 1034;
inline constexpr int IDC_GROUP_COM2 = 1035;
inline constexpr int IDC_LABEL_LPT1_SPEED = 1042;
// The LPT speed combo boxes, which templates.cpp fills with S1 to S5.
inline constexpr int IDC_LPT1_SPEED = 1043;
inline constexpr int IDC_LABEL_LPT2_SPEED = 1044;
inline constexpr int IDC_LPT2_SPEED = 1045;
// Each port group has a Report and a PostScript check box.
inline constexpr int IDC_LPT1_REPORT = 1047;
inline constexpr int IDC_LPT1_POSTSCRIPT = 1048;
inline constexpr int IDC_LPT2_REPORT = 1049;
inline constexpr int IDC_LPT2_POSTSCRIPT = 1050;
inline constexpr int IDC_COM1_REPORT = 1052;
inline constexpr int IDC_COM1_POSTSCRIPT = 1053;
inline constexpr int IDC_LABEL_COM1_BAUD = 1054;
// The baud pairs are not in number order (COM2's box is 1055 and its label 1059; COM1's label is
// 1054 and its box 1060), so look each one up by name.
inline constexpr int IDC_COM2_BAUD = 1055;
inline constexpr int IDC_COM2_REPORT = 1057;
inline constexpr int IDC_COM2_POSTSCRIPT = 1058;
inline constexpr int IDC_LABEL_COM2_BAUD = 1059;
inline constexpr int IDC_COM1_BAUD = 1060;
