/*
 * Answers questions about the Linux host and starts other programs. The CPU count and the vector
 * bits are gathered separately and passed as plain values to the formatter, which builds the
 * version line without asking the system itself. Child programs are reaped either by the caller's
 * wait or by a small detached thread.
 */
#include "yOS.h"

#include <sched.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "yString.h"

extern char** environ;

long yOS::GetFamily() { return 3; }

// out must have room for six bytes, the terminator included.
void yOS::GetShortName(char* out) {
    if (out) std::strcpy(out, "linux");
}

void yOS::GetFamilyName(char* out) {
    if (out) std::strcpy(out, "linux");
}

bool yOS::IsVersionOrLater(unsigned long code) { return code == '2k2k' || code == 'xpxp'; }

bool yOS::IsVersion(unsigned long) { return false; }

int yOS::GetCPUCount() {
    cpu_set_t set;
    // Counts the CPUs this thread may run on, which can be fewer than the machine has. If the call
    // fails, for instance because the kernel's mask is larger than cpu_set_t, the online count is
    // used, and 1 if that fails too.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

unsigned long yOS::GetVectorUnitCaps() {
    unsigned long caps = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // CPUID leaf 1 reports MMX, SSE and SSE2 in EDX bits 23, 25 and 26. They become 2, 4 and 8,
    // the bits FormatDetailedOSVersion prints; other processors keep 0.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        if (edx & (1u << 23)) caps |= 2;
        if (edx & (1u << 25)) caps |= 4;
        if (edx & (1u << 26)) caps |= 8;
    }
#endif
    return caps;
}

void yOS::FormatDetailedOSVersion(yString& out, const char* release, const char* version, const char* machine,
                                  long cpus, unsigned long caps) {
    if (cpus < 1) cpus = 1;
    std::string line = "Linux Kernel=";
    line += release ? release : "";
    line += " [";
    line += version ? version : "";
    line += "] ";
    line += machine ? machine : "";
    line += " with " + std::to_string(cpus) + " CPUs.  ";
    if (caps & (2 | 4 | 8 | 16)) {
        line += "Vector Caps:";
        if (caps & 2) line += " MMX";
        if (caps & 4) line += " SSE";
        if (caps & 8) line += " SSE2";
        if (caps & 16) line += " Altivec";
    } else {
        line += "No Vector Unit.";
    }
    line += "\n";
    out.SetString(line.c_str(), line.size());
}

void yOS::GetDetailedOSVersion(yString& out) {
    struct utsname u;
    // Zeroed fields read as empty strings, so a failed uname still gives a complete line.
    if (uname(&u) != 0) std::memset(&u, 0, sizeof u);
    FormatDetailedOSVersion(out, u.release, u.version, u.machine, GetCPUCount(), GetVectorUnitCaps());
}

const char* yOS::ErrorAsString(long code, yString& out) {
    // strerrordesc_np answers null for codes the system has no text for.
    const char* text = (code > 0 && code < 4096) ? strerrordesc_np(static_cast<int>(code)) : nullptr;
    if (text)
        out.SetString(text, std::strlen(text));
    else
        out.SetString(nullptr, 0);
    // An unknown code leaves out empty. The pointer comes from out, so out has to stay alive while
    // it is used.
    return out.CString();
}

long yOS::RunProgram(const char* const argv[], bool wait) {
    if (!argv || !argv[0]) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child inherits just descriptors 0, 1 and 2; files and sockets open here stay out of it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    if (!wait) {
        // Someone has to wait for the child, or it would remain a zombie after it ends. The thread
        // captures pid by value because this function returns at once.
        std::thread([pid] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A normal end gives the exit code, 0 to 255; a child killed by a signal gives -1, the same as
    // a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
