// Sanitizer settings of the dialog test programs (linked into them only).
//
// The windowing libraries keep memory for the life of the process (GTK's type system and
// themes, fontconfig's and Pango's font caches, the X connection, wxWidgets' own tables),
// which LeakSanitizer would report as leaks. The reports are left out by the library
// that made the allocation: each allocation keeps only its two innermost stack frames
// (the allocator and its caller), and an allocation whose caller lies in one of these
// libraries is not reported. An allocation made by the suite's own code has its caller
// in the suite's code, whatever library called that code, and so is still reported.
// (Memory errors are still found in full; their allocation stacks are two frames deep.)

extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options() {
    return "malloc_context_size=2";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libgdk_pixbuf-2.0.so\n"
           "leak:libepoxy.so\n"
           "leak:libwx_gtk3u_core-3.2.so\n"
           "leak:libwx_gtk3u_html-3.2.so\n"
           "leak:libwx_baseu-3.2.so\n";
}
