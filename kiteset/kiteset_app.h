// kiteset's application object: it starts the program's one window and ends with it.
#pragma once

class CKitesetApp {
  public:
    /// The help book, relative to the installed data directory (share/).
    static constexpr const char* kHelpBook = "corvane/help/kiteset/kiteset.hhp";

    /// Registers the program's resources, names its help book (F1 in any of its dialogs
    /// opens the book's contents page, whatever topic was asked for), runs the address
    /// dialog modally and ignores its result. Returns false: the program ends when the
    /// dialog closes.
    bool InitInstance();
};
