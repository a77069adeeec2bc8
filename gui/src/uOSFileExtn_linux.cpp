/*
 * Registers a document type with the Linux desktop: a desktop entry for the program, a MIME
 * package for the extension and, given a usable PNG, an icon, all under the user data folder.
 * AssociateToApp checks its names first, because they go unescaped into paths, entry and XML, and
 * builds both texts before it saves anything. The desktop's databases are refreshed last, and just
 * when a save reported something written. Program and icon paths come from the constructor; an
 * empty program path stands for the running executable.
 */
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "uOSFileExtn.h"
#include "uReadFile.h"
#include "uResources.h"
#include "yBuffer.h"
#include "yFSPath.h"
#include "yOS.h"
#include "yTrace.h"

namespace {

constexpr unsigned long kMaxIconBytes = 4ul << 20;
constexpr size_t kMaxNameLength = 64;

// Letters, digits, '-' and '_': safe in a file name, a MIME subtype and an XML text.
bool plain_name(const char* name) {
    // Null, empty and names above 64 characters fail. A dot or a slash fails too, so a name stays
    // a single path component.
    if (!name || !*name || std::strlen(name) > kMaxNameLength) return false;
    for (const char* p = name; *p; ++p)
        if (!std::isalnum((unsigned char)*p) && *p != '-' && *p != '_') return false;
    return true;
}

std::string lower(const char* text) {
    std::string s(text);
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// The PNG's size from its header; false when it is no PNG.
bool png_size(const yBuffer& png, unsigned long* w, unsigned long* h) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto* b = static_cast<const unsigned char*>(png.Data());
    // The 24 bytes are 8 of signature, 4 of chunk length, 4 of "IHDR" and 4 each for width and
    // height. The size is tested first so that neither compare reads past the buffer.
    if (png.Size() < 24 || std::memcmp(b, kSignature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
    *w = (unsigned long)b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19];
    *h = (unsigned long)b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23];
    return *w > 0 && *h > 0 && *w <= 1024 && *h <= 1024;
}

void run_tool(const char* tool, const std::string& folder) {
    const char* argv[] = {tool, folder.c_str(), nullptr};
    long status = yOS::RunProgram(argv, true);
    if (status != 0) yTraceNote("uOSFileExtn -- %s %s gave %ld\n", tool, folder.c_str(), status);
}

}  // namespace

uOSFileExtn* uOSFileExtn::Factory(const char* icon_file) { return new uOSFileExtn_linux(icon_file); }

long uOSFileExtn::AssociateToApp(const char*, const char*, const char*) { return 0; }

uOSFileExtn_linux::uOSFileExtn_linux(const char* icon_file, const char* program)
    : icon_file_(icon_file ? icon_file : ""), program_(program ? program : "") {}

// Works in two layers: the quoting of one Exec argument, then the escapes of a desktop entry
// string. The path /a$b first becomes "/a\$b" with its double quotes, and the second pass doubles
// the backslash to "/a\\$b".
yString uOSFileExtn_linux::ExecLine(const char* program) {
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    bool quote = false;
    for (const char* p = program; *p; ++p) {
        if (std::strchr(kReserved, *p)) quote = true;
        if (*p == '"' || *p == '`' || *p == '$' || *p == '\\') arg += '\\';
        arg += *p;
        // A lone percent sign would start a field code, so /a%b becomes /a%%b. The %f below is
        // appended after this loop and keeps its meaning.
        if (*p == '%') arg += '%';
    }
    if (quote || arg.empty()) arg = '"' + arg + '"';
    arg += " -f %f";
    std::string line;
    for (char c : arg) {
        switch (c) {
            case '\\': line += "\\\\"; break;
            case '\n': line += "\\n"; break;
            case '\t': line += "\\t"; break;
            case '\r': line += "\\r"; break;
            default: line += c;
        }
    }
    return yString(line.c_str(), line.size());
}

long uOSFileExtn_linux::AssociateToApp(const char* app, const char* type, const char* extension) {
    // The extension needs its dot and one plain word after it: .doc passes, .tar.gz fails on the
    // second dot.
    if (!plain_name(app) || !plain_name(type) || !extension || extension[0] != '.' || !plain_name(extension + 1)) {
        yTraceNote("uOSFileExtn -- no association for \"%s\" \"%s\" \"%s\"\n", app ? app : "", type ? type : "",
                   extension ? extension : "");
        return -1;
    }
    std::string program = program_.CString();
    if (program.empty()) {
        char path[4096];
        ssize_t n = readlink("/proc/self/exe", path, sizeof path);
        // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
        // counts as a failure.
        if (n <= 0 || size_t(n) >= sizeof path) {
            yTraceNote("uOSFileExtn -- the program's path is unknown\n");
            return -1;
        }
        program.assign(path, size_t(n));
    }
    yFSPath home;
    if (uResources::GetUserDataHome(home) != 0) {
        yTraceNote("uOSFileExtn -- no user data folder\n");
        return -1;
    }
    // App Foo with type Doc gives the name foo, the kind foo-doc and the MIME type
    // application/x-foo-doc.
    const std::string data = home.CString(), name = lower(app), kind = name + "-" + lower(type),
                      mime = "application/x-" + kind;

    // The icon: the same name for the program and its documents.
    std::string icon_path;
    yBuffer icon;
    unsigned long w = 0, h = 0;
    if (!icon_file_.IsEmpty()) {
        if (urvo_read_file(icon_file_.CString(), kMaxIconBytes, icon) == 0 && png_size(icon, &w, &h))
            icon_path = data + "/icons/hicolor/" + std::to_string(w) + "x" + std::to_string(h) + "/apps/" + name +
                        ".png";
        else
            yTraceNote("uOSFileExtn -- %s is no usable PNG; no icon\n", icon_file_.CString());
    }
    const bool with_icon = !icon_path.empty();

    std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(app) +
                        "\nExec=" + ExecLine(program.c_str()).CString() + "\n";
    if (with_icon) entry += "Icon=" + name + "\n";
    entry += "MimeType=" + mime + ";\nNoDisplay=true\nTerminal=false\n";

    std::string package =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "\t<mime-type type=\"" + mime + "\">\n"
        "\t\t<comment>" + app + " " + type + "</comment>\n";
    if (with_icon) package += "\t\t<icon name=\"" + name + "\"/>\n";
    package += "\t\t<glob pattern=\"*" + std::string(extension) + "\"/>\n\t</mime-type>\n</mime-info>\n";

    long written = 0;
    bool failed = false;
    // A failed save does not stop the later ones; it sets the flag for the trace below, while
    // positive results add up to the return value.
    auto save = [&](const std::string& path, const std::string& bytes) {
        long r = urvo_save_if_changed(path, bytes);
        if (r > 0) written += r;
        if (r < 0) failed = true;
    };
    save(data + "/applications/" + name + ".desktop", entry);
    save(data + "/mime/packages/" + kind + ".xml", package);
    if (with_icon)
        save(icon_path, std::string(static_cast<const char*>(icon.Data()), icon.Size()));
    if (written > 0) {
        run_tool("update-mime-database", data + "/mime");
        run_tool("update-desktop-database", data + "/applications");
    }
    if (failed) yTraceNote("uOSFileExtn -- the association of %s stays incomplete\n", extension);
    return written;
}
