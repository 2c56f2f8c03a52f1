// Build tool: writes a program's icon, given as XPM data in a C or C++ source (an .xpm
// file, or a header that holds the array), as a PNG of the size asked for, for the
// desktop's icon theme. Usage: xpm-to-png SOURCE SIZE OUTPUT.png
//
// The XPM data are the quoted strings between the first '{' and the next '}', comments
// aside. Sizes that are whole multiples of the image keep its pixels sharp; others are
// resampled.
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The quoted strings of the first braced initialiser of `source`; empty when malformed.
std::vector<std::string> XpmStrings(const std::string& source) {
    std::vector<std::string> strings;
    bool inBraces = false;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            i = source.find("*/", i + 2);
            if (i == std::string::npos) return {};
            ++i;
        } else if (c == '{' && !inBraces) {
            inBraces = true;
        } else if (c == '}' && inBraces) {
            return strings;
        } else if (c == '"' && inBraces) {
            std::string text;
            for (++i; i < source.size() && source[i] != '"'; ++i) {
                if (source[i] == '\\' && i + 1 < source.size()) ++i;
                text += source[i];
            }
            if (i >= source.size()) return {};
            strings.push_back(text);
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: xpm-to-png SOURCE SIZE OUTPUT.png\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 1 || size > 1024) {
        std::fprintf(stderr, "xpm-to-png: bad size %s\n", argv[2]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const std::vector<std::string> strings = XpmStrings(source);
    if (!in || strings.empty()) {
        std::fprintf(stderr, "xpm-to-png: no XPM data in %s\n", argv[1]);
        return 1;
    }
    std::vector<const char*> data;
    data.reserve(strings.size());
    for (const std::string& s : strings) data.push_back(s.c_str());

    wxInitializer initializer;
    if (!initializer.IsOk()) return 1;
    wxImage::AddHandler(new wxPNGHandler);
    wxImage image(data.data());
    if (!image.IsOk()) {
        std::fprintf(stderr, "xpm-to-png: cannot read the XPM data of %s\n", argv[1]);
        return 1;
    }
    if (!image.HasAlpha()) image.InitAlpha();  // the mask colour becomes transparency
    const bool whole = size % image.GetWidth() == 0 && size % image.GetHeight() == 0;
    image.Rescale(size, size, whole ? wxIMAGE_QUALITY_NEAREST : wxIMAGE_QUALITY_HIGH);
    if (!image.SaveFile(argv[3], wxBITMAP_TYPE_PNG)) {
        std::fprintf(stderr, "xpm-to-png: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
