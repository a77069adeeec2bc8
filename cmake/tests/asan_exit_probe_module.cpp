// Opened with dlopen: its thread_local is a dynamic TLS block of 16 bytes, which glibc allocates
// with malloc on a thread's first use.
thread_local void* probe_slot[2];

extern "C" void* probe_touch(void* p) {
    probe_slot[0] = p;
    return &probe_slot;
}
