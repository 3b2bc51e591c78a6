// Reports that come from the desktop libraries' own internals, not from our
// code; every test executable links this file, and the program does in
// sanitizer builds.
//
// fontconfig stores its configuration's pointers as offsets, so LeakSanitizer
// cannot follow them and reports the live configuration as leaked at exit;
// GLib and D-Bus (reached through GTK's start-up) keep process-wide caches
// they never free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}

// GLib's mutexes and condition variables are futexes that ThreadSanitizer does
// not see, so hand-overs between Pango's font-matching thread, the GLib slice
// allocator and fontconfig look like races; the same holds for GIO's volume
// monitor and its "gmain" worker thread; Cairo's shared font caches and
// free pools hand memory over with atomics compiled outside the sanitizer.
// Our own text calls are serialised by a mutex that ThreadSanitizer does see,
// and our own pixel loops stay fully checked. The web view's engine (WebKit,
// JavaScriptCore with its own allocator and parking lot, HarfBuzz under it)
// runs threads of its own that synchronise outside the sanitizer's sight.
// FFmpeg's frame threads (the still-picture decoder's) hand decoded pictures
// and their pooled buffers back with atomics compiled outside it too.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libfontconfig.so.1\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libpango-1.0.so.0\n"
           "called_from_lib:libpangoft2-1.0.so.0\n"
           "race:libfontconfig.so.1\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libpango-1.0.so.0\n"
           "race:libpangoft2-1.0.so.0\n"
           "race:libcairo.so.2\n"
           "called_from_lib:libwebkit2gtk-4.1.so.0\n"
           "called_from_lib:libjavascriptcoregtk-4.1.so.0\n"
           "race:libwebkit2gtk-4.1.so.0\n"
           "race:libjavascriptcoregtk-4.1.so.0\n"
           "race:libharfbuzz.so.0\n"
           "race:libavcodec.so.59\n"
           "race:libavutil.so.57\n"
           "mutex:libpangocairo-1.0.so.0\n"
           "mutex:libgdk-3.so.0\n";
}
