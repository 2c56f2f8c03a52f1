// Build tool: writes an XPM image as a PNG of the size asked for, for the desktop's icon
// theme. Usage: xpm-to-png INPUT.xpm SIZE OUTPUT.png. Sizes that are whole multiples of the
// image keep its pixels sharp; others are resampled.
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: xpm-to-png INPUT.xpm SIZE OUTPUT.png\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 1 || size > 1024) {
        std::fprintf(stderr, "xpm-to-png: bad size %s\n", argv[2]);
        return 2;
    }
    wxInitializer initializer;
    if (!initializer.IsOk()) return 1;
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage image;
    if (!image.LoadFile(argv[1], wxBITMAP_TYPE_XPM)) {
        std::fprintf(stderr, "xpm-to-png: cannot read %s\n", argv[1]);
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
