// Leaks of system libraries that the leak checker would otherwise report for the whole program:
// fontconfig keeps its configuration for the process once the title library's start-up has run it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
