// The widget plug-in's text drawing: fontconfig keeps its configuration and font caches for the
// life of the process, and pango loads them on a thread of its own with fontconfig's own atomics,
// which the thread checker does not see. Nothing of ours is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" const char* __tsan_default_suppressions() { return "race:libfontconfig.so\n"; }
