// Texts between the programs' char buffers (UTF-8) and the toolkit's strings. Internal to
// the layer.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::ui {

/// A program text for the toolkit: UTF-8 when it is valid UTF-8, else byte for byte
/// as Latin-1 (so that any bytes show, none lost). nullptr gives "".
wxString ToToolkit(const char* text);
wxString ToToolkit(std::string_view text);
/// A toolkit string as UTF-8.
std::string FromToolkit(const wxString& text);
/// Copies `text` into `buffer` cut to maxCount - 1 bytes, never inside a UTF-8
/// character, and terminates it; returns the count copied (0 when maxCount < 1, and then
/// nothing is written).
int CopyCut(std::string_view text, char* buffer, int maxCount);
/// The length of the longest prefix of `text` of at most `limit` bytes that does not end
/// inside a UTF-8 character.
std::size_t CutLength(std::string_view text, std::size_t limit);

}  // namespace platform::ui
