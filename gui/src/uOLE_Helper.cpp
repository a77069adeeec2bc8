// The automation server's registration: a session bus activation file under $XDG_DATA_HOME.
#include <unistd.h>

#include <string>

#include "uHieroBus.h"
#include "uReadFile.h"
#include "uResources.h"
#include "yFSPath.h"
#include "yTrace.h"

namespace {
// One argument as the bus's Exec parser reads it (shell rules): in single quotes, a quote inside
// closed, escaped and opened again.
std::string quoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

std::string uOLE_Helper::ServiceFile(const char* name) {
    if (!uHiero_BusUtils::IsValidBusName(name)) return {};
    yFSPath home;
    if (uResources::GetUserDataHome(home) != 0) return {};
    return std::string(home.CString()) + "/dbus-1/services/" + name + ".service";
}

long uOLE_Helper::SystemRegister(const char* name, const char*, const char*) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || size_t(n) >= sizeof path) {
        yTraceNote("uOLE_Helper - the program's path is unknown\n");
        return -1;
    }
    return SystemRegisterProgram(name, std::string(path, size_t(n)).c_str());
}

long uOLE_Helper::SystemRegisterProgram(const char* name, const char* program) {
    if (!uHiero_BusUtils::IsValidBusName(name)) {
        yTraceNote("uOLE_Helper - \"%s\" is no bus name\n", name ? name : "");
        return -1;
    }
    if (!program || program[0] != '/') {
        yTraceNote("uOLE_Helper - the program's path is not absolute\n");
        return -1;
    }
    for (const char* p = program; *p; ++p)
        if ((unsigned char)*p < 0x20 || *p == 0x7f) {   // a line of the file cannot carry it
            yTraceNote("uOLE_Helper - the program's path holds a control character\n");
            return -1;
        }
    const std::string file = ServiceFile(name);
    if (file.empty()) {
        yTraceNote("uOLE_Helper - no user data folder\n");
        return -1;
    }
    const std::string bytes =
        std::string("[D-BUS Service]\nName=") + name + "\nExec=" + quoted(program) + "\n";
    return urvo_save_if_changed(file, bytes) < 0 ? -1 : 0;
}
