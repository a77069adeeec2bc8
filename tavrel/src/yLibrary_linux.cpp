/*
 * Loads shared objects through dlopen behind the yLibrary interface. One object holds at most one
 * handle, and opening again, closing and destruction all pass through Close, so a handle is
 * released once.
 */
#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <new>

#include "yLibrary.h"
#include "yTrace.h"

namespace {

class yLibraryLinux final : public yLibrary {
public:
    ~yLibraryLinux() override { Close(); }

    long Open(const char* path) override {
        Close();
        size_t n = path ? std::strlen(path) : 0;
        // The shortest path accepted has four characters, such as "a.so", and the suffix may be in
        // either case. A null path counts as length 0 and gives -1, after the previous library has
        // already been closed.
        if (n < 4 || strcasecmp(path + n - 3, ".so") != 0) return -1;
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            if (yTrace* t = yTrace::Default())
                t->TraceNote("yLibrary::Open -- cannot load %s: %s\n", path, why ? why : "unknown");
            return -1;
        }
        return 0;
    }

    long Close() override {
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
        return 0;
    }

    void* Symbol(const char* name) override {
        if (!handle_ || !name) return nullptr;
        return dlsym(handle_, name);
    }

private:
    void* handle_ = nullptr;
};

}  // namespace

yLibrary* yLibrary::Factory() { return new (std::nothrow) yLibraryLinux(); }
