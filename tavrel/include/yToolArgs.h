// yToolArgs: the command line of a command-line tool, read one argument at a time.
//
// "--help" (or "-h") anywhere prints the usage on standard output and exits 0; an unknown option,
// an option without its value or a value that is not a number in range prints what is wrong and
// the usage on standard error and exits 2. Failures after the arguments are read go through Fail
// (message, exit 1). Header only: every tool links the foundation.
//
//   yToolArgs args(argc, argv, "[--seconds S] --out DIR");
//   while (args.Next()) {
//       if (args.Option("--seconds", seconds, 1, 3600) || args.Option("--out", out)) continue;
//       args.Unknown();
//   }
//   if (out.empty()) args.Usage();
#pragma once
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <filesystem>

class yToolArgs {
public:
    // usage: what follows the program's name in the usage line (further lines may follow).
    yToolArgs(int argc, char** argv, const char* usage) : argc_(argc), argv_(argv), usage_(usage) {
        const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
        name_ = slash ? slash + 1 : argc > 0 ? argv[0] : "tool";
        for (int i = 1; i < argc; ++i)
            if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
                std::printf("usage: %s %s\n", name_, usage_);
                std::exit(0);
            }
    }

    const char* Name() const { return name_; }
    // Steps to the next argument; false after the last.
    bool Next() { return ++index_ < argc_; }
    const char* Current() const { return argv_[index_]; }
    // The arguments after the current one, the current one included.
    int Remaining() const { return argc_ - index_; }
    char** Rest() const { return argv_ + index_; }

    bool Flag(const char* name) const { return !std::strcmp(Current(), name); }
    // name VALUE: true (and the value taken) when the current argument is name.
    bool Option(const char* name, std::string& out) {
        if (!Flag(name)) return false;
        out = value(name);
        return true;
    }
    template <class Int>
    bool Option(const char* name, Int& out, long long low, long long high) {
        if (!Flag(name)) return false;
        out = Int(Number(value(name), low, high, name));
        return true;
    }
    bool Option(const char* name, double& out, double low, double high) {
        if (!Flag(name)) return false;
        const char* text = value(name);
        char* end = nullptr;
        errno = 0;
        out = std::strtod(text, &end);
        if (end == text || *end || errno || !(out >= low && out <= high))
            Usage("%s wants a number from %g to %g, not \"%s\"", name, low, high, text);
        return true;
    }
    // A plain argument (not an option): true and copied.
    bool Positional(std::string& out) const {
        if (IsOption()) return false;
        out = Current();
        return true;
    }
    bool IsOption() const { return Current()[0] == '-' && Current()[1] != 0; }

    // A whole number from low to high, else the usage and exit 2.
    long long Number(const char* text, long long low, long long high, const char* what) const {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text, &end, 10);
        if (end == text || *end || errno || v < low || v > high)
            Usage("%s wants a whole number from %lld to %lld, not \"%s\"", what, low, high, text);
        return v;
    }
    // "WxH" within 1..max each, else the usage and exit 2.
    void Size(const char* text, int& width, int& height, int max = 16384) const {
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > max || h > max)
            Usage("a size is WIDTHxHEIGHT (1 to %d each), not \"%s\"", max, text);
        width = w;
        height = h;
    }

    [[noreturn]] void Unknown() const {
        if (IsOption()) Usage("unknown option %s", Current());
        Usage("unexpected argument \"%s\"", Current());
    }
    // What is wrong (when given), then the usage; exit 2.
    [[noreturn]] void Usage(const char* format = nullptr, ...) const __attribute__((format(printf, 2, 3))) {
        if (format) {
            va_list a;
            va_start(a, format);
            say(format, a);
            va_end(a);
        }
        std::fprintf(stderr, "usage: %s %s\n", name_, usage_);
        std::exit(2);
    }
    // "name: message" on standard error; exit 1.
    [[noreturn]] void Fail(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        va_list a;
        va_start(a, format);
        say(format, a);
        va_end(a);
        std::exit(1);
    }

    // Makes the folder and those above it; false with a message naming it when it cannot be made.
    bool MakeFolder(const std::string& path) const {
        std::error_code e;
        std::filesystem::create_directories(path, e);
        if (!e && std::filesystem::is_directory(path, e)) return true;
        std::fprintf(stderr, "%s: the folder %s cannot be made (%s)\n", name_, path.c_str(),
                     e ? e.message().c_str() : "a file of that name is in the way");
        return false;
    }

private:
    // "name: message" and a line end on standard error.
    void say(const char* format, va_list a) const __attribute__((format(printf, 2, 0))) {
        std::fprintf(stderr, "%s: ", name_);
        std::vfprintf(stderr, format, a);
        std::fputc('\n', stderr);
    }

    const char* value(const char* name) {
        if (index_ + 1 >= argc_) Usage("%s wants a value", name);
        return argv_[++index_];
    }

    int argc_;
    char** argv_;
    const char* usage_;
    const char* name_;
    int index_ = 0;
};
