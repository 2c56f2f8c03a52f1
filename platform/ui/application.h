// The windowing layer's start and end, the application's name and the help book.
//
// A dialog-based program runs like this (main.cpp):
//
//     int main(int argc, char** argv) {
//         return platform::ui::RunDialogApplication(argc, argv, [] {
//             CMyMainDlg dlg;
//             dlg.DoModal();
//             return 0;  // the exit status
//         });
//     }
//
// The program has no message loop of its own: its dialogs run their modal loops.
#pragma once

#include <functional>
#include <string>

namespace platform::ui {

/// Starts the layer, runs `program` and ends the layer; returns `program`'s result, or 1
/// when no display could be opened (a line on standard error says so).
int RunDialogApplication(int argc, char** argv, const std::function<int()>& program);

/// Starts the layer without running anything (tests and tools); false without a display.
bool StartUserInterface(int argc, char** argv);
/// Ends what StartUserInterface started.
void EndUserInterface();

/// The application's name: the program's file name without its extension. Message boxes
/// without a caption show it.
const std::string& ApplicationName();

/// Names the help book (a wxWidgets HTML help book: .zip or .hhp) whose contents page F1
/// opens in every dialog. Without one, F1 does nothing.
void SetHelpBook(const std::string& path);
/// Opens the contents page of the help book (what every help request of a dialog does).
/// False when there is no book or it cannot be read. Opened from a modal dialog, the
/// viewer takes the input until it is closed (the dialog's timers keep running).
bool ShowHelpContents();
/// True when the help viewer window is open.
bool IsHelpViewerOpen();
/// Closes the help viewer window if it is open.
void CloseHelpViewer();

/// Runs pending window events until none is left (tests and tools).
void ProcessPendingEvents();

}  // namespace platform::ui
