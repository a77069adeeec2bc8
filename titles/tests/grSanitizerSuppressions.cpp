// fontconfig keeps its configuration and font caches for the life of the process, and pango loads them
// on a thread of its own with fontconfig's own atomics, which the thread checker does not see. The
// sanitizer builds are told so; nothing of ours is suppressed. Pango also hands its one cached
// shaping buffer (harfbuzz's) from thread to thread under a GLib lock, which waits on a futex the
// thread checker does not see either. GLib's slice allocator hands blocks between threads through
// magazines kept under the same kind of lock.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so\n"
           "race:libharfbuzz.so\n"
           "race:g_slice_\n";
}
