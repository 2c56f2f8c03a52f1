#include "platform/ui/text_conversion.h"

#include <wx/strconv.h>

#include <cstring>

namespace platform::ui {

wxString ToToolkit(const char* text) {
    return text != nullptr ? ToToolkit(std::string_view(text)) : wxString();
}

wxString ToToolkit(std::string_view text) {
    if (text.empty()) return {};
    wxString result = wxString::FromUTF8(text.data(), text.size());
    // FromUTF8 gives an empty string for input that is not valid UTF-8.
    if (result.empty()) result = wxString(text.data(), wxConvISO8859_1, text.size());
    return result;
}

std::string FromToolkit(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

std::size_t CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t n = limit;
    // Step back over continuation bytes (10xxxxxx) to the start of a character, so that
    // a cut never leaves half a character. A text that is not UTF-8 at all is cut at the
    // limit when no start byte is found within four bytes.
    std::size_t back = 0;
    while (n > 0 && back < 4 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
        ++back;
    }
    if (back == 4 || (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) return limit;
    return n;
}

int CopyCut(std::string_view text, char* buffer, int maxCount) {
    if (buffer == nullptr || maxCount < 1) return 0;
    const std::size_t n = CutLength(text, static_cast<std::size_t>(maxCount - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace platform::ui
