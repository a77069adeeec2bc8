// Run-time options of every program of an AddressSanitizer build (and its undefined-behaviour checks);
// ASAN_OPTIONS and UBSAN_OPTIONS still override them.
//
// intercept_tls_get_addr=0: GCC 12's leak checker records each dynamic TLS block (a dlopen'd
// library's thread_local) and, for a block 16 bytes into a page, reads its bounds from the 16 bytes
// before it, as an old glibc laid them out. glibc 2.25 and later allocate the block with malloc, so
// those bytes are the allocator's chunk header: the check at exit scans a made-up range and dies.
// Without the records the blocks are still found, as heap chunks reached from the thread's DTV.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

// Undefined behaviour ends the program at its first report, so that the test that met it fails:
// the report alone, in a passing test's output, is shown to nobody.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
