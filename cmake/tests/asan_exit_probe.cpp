// asan_exit_probe <module> [leak]: leaves a thread holding the module's dynamic TLS block at an
// address 16 bytes into a page, where the leak checker of GCC 12's runtime misreads the block's
// bounds unless told not to record it (cmake/asan_options.cpp), and exits. With "leak" it also
// drops a heap block, which the leak check must still report. 77: no block landed there.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace {

void* volatile sink;

__attribute__((noinline)) void Leak() {
    sink = std::malloc(48);
    sink = nullptr;
}

// Clears the stack below the caller, so no stale copy of the leaked pointer keeps it reachable.
__attribute__((noinline)) void WipeStack() {
    volatile char buf[16384];
    std::memset(const_cast<char*>(buf), 0, sizeof buf);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto touch = reinterpret_cast<void* (*)(void*)>(dlsym(module, "probe_touch"));
    if (!touch) return 2;
    // Each new thread gets a block of its own; the first that lands 16 bytes into a page stays.
    bool placed = false;
    for (int i = 0; i < 1000 && !placed; ++i) {
        std::promise<uintptr_t> where;
        std::thread t([&] {
            const uintptr_t at = reinterpret_cast<uintptr_t>(touch(nullptr));
            where.set_value(at);
            if (at % 4096 == 16)
                for (;;) pause();
        });
        placed = where.get_future().get() % 4096 == 16;
        if (placed)
            t.detach();
        else
            t.join();
    }
    if (!placed) {
        std::puts("no TLS block 16 bytes into a page");
        return 77;
    }
    if (argc > 2 && std::strcmp(argv[2], "leak") == 0) Leak();
    WipeStack();
    return 0;
}
