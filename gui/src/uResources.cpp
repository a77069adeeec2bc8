/*
 * Finds the folders and files the framework works with, and loads and saves preference records.
 * uResources turns a resource name into a path: the map that SetBasePaths loads from resources.xml
 * is consulted first, then the result is joined to the resource folder. User folders come from
 * environment variables and the XDG user dirs file, with fallbacks under the home folder, and are
 * created when missing. uPrefs places its files through GetDataDirectory and does its loading and
 * saving under one process-wide lock. uResourcePictures builds its picture provider from the
 * resource folder on first use, so the base paths must be set before that.
 */
#include "uResources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "uReadFile.h"
#include "yBuffer.h"
#include "yCritical.h"
#include "yFSPath.h"
#include "yRecord.h"
#include "yStrStr.h"
#include "yTrace.h"
#include "yXML.h"

namespace {

bool is_absolute(const char* path) { return path && path[0] == '/'; }

// A ".." component (either separator) would leave the folder it is joined to.
bool climbs(const char* path) {
    // Compares whole components, not substrings: "a/../b" is caught at its second component, while
    // "..a" passes because that component is three characters long.
    for (const char* p = path; *p;) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

bool exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Creates every missing folder of an absolute path; 0 or -1.
long make_path(const std::string& path) {
    if (!is_absolute(path.c_str())) return -1;
    // Each slash after the first character, and the end of the string, closes one prefix: "/a/b"
    // makes "/a" at i = 2 and "/a/b" at i = 4. EEXIST is accepted for a prefix that is already
    // there.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
    // EEXIST also comes back when a plain file has the name, so the finished path is checked to be
    // a folder.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// An absolute folder from the environment, else "".
std::string env_folder(const char* name) {
    const char* v = std::getenv(name);
    return v && is_absolute(v) ? std::string(v) : std::string();
}

std::string home() { return env_folder("HOME"); }

// The value of key in the XDG user dirs file: "$HOME/x" or "/x"; "" when not given.
std::string user_dir_entry(const char* key) {
    std::string config = env_folder("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string h = home();
        if (h.empty()) return {};
        config = h + "/.config";
    }
    yBuffer bytes;
    if (urvo_read_file((config + "/user-dirs.dirs").c_str(), 64 * 1024, bytes) != 0) return {};
    std::string text(static_cast<const char*>(bytes.Data()) ? static_cast<const char*>(bytes.Data()) : "",
                     bytes.Size());
    size_t pos = 0;
    std::string found;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        size_t eq = line.find('=');
        // The whole text before the equals sign must be the key, so a longer or shorter name, or a
        // space before the sign, does not match.
        if (eq == std::string::npos || line.compare(0, eq, key) != 0) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() < 2 || value.front() != '"') continue;
        size_t close = value.find('"', 1);
        if (close == std::string::npos) continue;
        value = value.substr(1, close - 1);
        // $HOME counts only as a complete first component: with a home of /home/u, "$HOME/Docs"
        // becomes /home/u/Docs, but "$HOMEx" falls to the next test and is skipped as relative.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            std::string h = home();
            if (h.empty()) continue;
            value = h + value.substr(5);
        } else if (!is_absolute(value.c_str())) {
            continue;  // only $HOME is expanded; anything else relative is not a folder
        }
        // The loop goes on after a match, so the last usable entry for a key wins.
        found = value;
    }
    return found;
}

long known_folder(const char* key, const char* default_leaf, yFSPath& out) {
    std::string path = user_dir_entry(key);
    if (path.empty()) {
        std::string h = home();
        if (h.empty()) return -1;
        path = h + "/" + default_leaf;
    }
    // A folder that cannot be made is an error even when the user dirs file named it; the default
    // leaf is tried only when there was no usable entry.
    if (make_path(path) != 0) return -1;
    out = path.c_str();
    return 0;
}

}  // namespace

uResources::uResources() : map_(new yStrStr) {}

uResources::~uResources() { delete map_; }

long uResources::SetBasePaths(const yString& resource_folder, const yString& plugin_folder) {
    resource_folder_ = resource_folder;
    plugin_folder_ = plugin_folder;
    has_folder_ = !resource_folder.IsEmpty();
    // The old map goes before the new folder is looked at, so names from an earlier folder never
    // carry over. Without a folder the map stays empty.
    delete map_;
    map_ = new yStrStr;
    if (!has_folder_) return 0;

    yFSPath path(resource_folder_);
    path.GoChild("resources.xml");
    yRecord root;
    // The map is optional: when it is missing or cannot be parsed, the call still succeeds and
    // names are used as they are.
    if (urvo_parse_file(path, yXML::kAttributes, root) != 0) return 0;
    uint32_t name_id = yXML::IDForName("name", false);
    uint32_t dir_id = yXML::IDForName("directory", false);
    uint32_t file_id = yXML::IDForName("file", false);
    yRecordIterator it(static_cast<const yRecord&>(root));
    for (it.Init(); const yRecord* e = it(); it.Next()) {
        // All three strings are in use together until the entry is added, so each lookup has a
        // buffer of its own.
        char b1[64], b2[64], b3[64];
        const char* name = e->AsCString(name_id, nullptr, &b1);
        const char* file = e->AsCString(file_id, nullptr, &b2);
        const char* dir = e->AsCString(dir_id, nullptr, &b3);
        if (!name || !file) continue;
        yString mapped;
        if (dir && *dir) {
            yFSPath joined(dir);
            joined.GoChild(file);
            mapped = joined.CString();
        } else {
            mapped = file;
        }
        map_->Add(name, mapped.CString());
    }
    return 0;
}

// The name is passed as its own default, so an unmapped name comes back as the same pointer.
// GetResourcePath depends on that to tell the two cases apart.
const char* uResources::file_name_for_resource(const char* name) { return map_->Lookup(name, name); }

long uResources::GetResourcePath(const char* name, yString* out, bool create) {
    if (!has_folder_ || !out) return -1;
    if (!name || !*name) {
        *out = resource_folder_;
        return 0;
    }
    const char* mapped = file_name_for_resource(name);
    // Compares addresses, not text: an entry that maps a name to an equal string still counts as
    // mapped.
    bool was_mapped = mapped != name;
    // The check is made on the mapped name, so entries of the map are held to the same rule as
    // names from callers.
    if (climbs(mapped)) {
        yTraceNote("uResources::GetResourcePath -- \"%s\" climbs out of the resource folder; refused\n", name);
        return -1;
    }
    yFSPath candidate(resource_folder_);
    candidate.GoChild(mapped);
    *out = candidate.CString();
    if (exists(candidate)) return 0;
    // Only a path the map names absolutely may lie elsewhere; the working folder is never asked.
    if (was_mapped && is_absolute(mapped) && exists(mapped)) {
        *out = mapped;
        return 0;
    }
    if (!create) return -1;
    // O_EXCL makes the open fail when something already has the name, so an existing file is never
    // emptied. If another process creates it first, the open fails but the test below still
    // reports success.
    int fd = ::open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
    return exists(candidate) ? 0 : -1;
}

long uResources::GetPluginPath(yString* out) {
    if (out) *out = plugin_folder_;
    return 0;
}

long uResources::GetDocumentDirectory(yFSPath& out) { return known_folder("XDG_DOCUMENTS_DIR", "Documents", out); }

long uResources::GetMoviesDirectory(yFSPath& out) {
    if (known_folder("XDG_VIDEOS_DIR", "Videos", out) == 0) return 0;
    return GetDocumentDirectory(out);
}

long uResources::GetDesktopDirectory(yFSPath& out) { return known_folder("XDG_DESKTOP_DIR", "Desktop", out); }

long uResources::GetUserDataHome(yFSPath& out) {
    std::string base = env_folder("XDG_DATA_HOME");
    if (base.empty()) {
        std::string h = home();
        if (h.empty()) return -1;
        base = h + "/.local/share";
    }
    if (make_path(base) != 0) return -1;
    out = base.c_str();
    return 0;
}

long uResources::GetDataDirectory(yFSPath& out, u_domain domain) {
    std::string base;
    if (domain == kDomainAllUsers) {
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        // Only the first folder of the list is used: "/opt/share:/usr/share" gives /opt/share. A
        // relative first entry is replaced by /usr/local/share; later entries are not tried.
        std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
        std::string first = list.substr(0, list.find(':'));
        base = is_absolute(first.c_str()) ? first : std::string("/usr/local/share");
    } else {
        yFSPath user;
        if (GetUserDataHome(user) != 0) return -1;
        base = user.CString();
    }
    std::string path = base + "/" + kMakerFolder;
    if (make_path(path) != 0) return -1;
    out = path.c_str();
    return 0;
}

// ---- pictures ----

uResourcePictures::uResourcePictures(uResources* resources) : resources_(resources) {}

uResourcePictures::~uResourcePictures() { delete provider_; }

grPathPictureProvider* uResourcePictures::provider() {
    // Runs once per object, also when the folder is still empty. In that case the provider stays
    // null for good, and setting the folder later does not change it.
    std::call_once(made_, [this] {
        if (resources_ && !resources_->ResourceFolder().IsEmpty())
            provider_ = new grPathPictureProvider(resources_->ResourceFolder().CString());
    });
    return provider_;
}

grPicture* uResourcePictures::GetByName(const char* name) {
    grPathPictureProvider* p = provider();
    return p ? p->GetByName(name) : nullptr;
}

grPicture* uResourcePictures::GetByURL(const char* name) {
    grPathPictureProvider* p = provider();
    return p ? p->GetByURL(name) : nullptr;
}

void uResourcePictures::Return(grPicture* picture) {
    grPathPictureProvider* p = provider();
    if (p) p->Return(picture);
}

// ---- preferences ----

namespace {
// Made on first use and never freed, so a save during the process's end stays safe.
yCritical* prefs_lock() {
    static yCritical* lock = yCritical::Factory('p');
    return lock;
}
// Counts calls to SavePrefs, not files written: it is raised before the path is built, so a failed
// save counts too.
std::atomic<uint64_t> g_prefs_saves{0};
}  // namespace

uint64_t uPrefs::SaveCount() { return g_prefs_saves.load(std::memory_order_acquire); }

long uPrefs::path_for(u_domain domain, const char* file, yString& out) {
    if (!file || !*file) return -1;
    yFSPath folder;
    if (uResources::GetDataDirectory(folder, domain) != 0) return -1;
    folder.GoChild(file);
    out = folder.CString();
    return 0;
}

long uPrefs::LoadPrefs(u_domain domain, yRecord& prefs, const char* file) {
    // Update calls LoadPrefs and SavePrefs while it holds this lock, so the lock must allow the
    // same thread to enter again.
    yAutoCritical hold(prefs_lock());
    prefs.MakeEmpty();
    yString path;
    long err = path_for(domain, file, path);
    if (err != 0) return err;
    // Parsing goes into a separate record, since a failed parse may leave part of a tree. On
    // failure the caller's record stays empty.
    yRecord read;
    err = urvo_parse_file(path.CString(), kReadOptions, read);
    if (err != 0) return err;
    prefs.Copy(read, true, false);
    return 0;
}

long uPrefs::SavePrefs(u_domain domain, const yRecord& prefs, const char* file) {
    yAutoCritical hold(prefs_lock());
    g_prefs_saves.fetch_add(1, std::memory_order_acq_rel);
    yString path;
    long err = path_for(domain, file, path);
    if (err != 0) return err;
    return yXML::WriteFile(kWriteOptions, &prefs, path.CString(), "\n", 0);
}

long uPrefs::Update(u_domain domain, const char* file, const std::function<void(yRecord&)>& change) {
    // The lock spans load, change and save, so no other load or save through this class in the
    // process can fall between them and lose a change. The callback runs under it as well.
    yAutoCritical hold(prefs_lock());
    yRecord prefs;
    if (const long loaded = LoadPrefs(domain, prefs, file); loaded != 0) {
        // A missing file starts empty; one that is there but cannot be read is kept as it is.
        yString path;
        struct stat st;
        // errno is only meaningful because stat has just failed when it is tested. Any reason
        // other than a missing file returns the load error, so the save below cannot overwrite an
        // unreadable file.
        if (path_for(domain, file, path) != 0 || ::stat(path.CString(), &st) == 0 || errno != ENOENT) return loaded;
    }
    if (change) change(prefs);
    return SavePrefs(domain, prefs, file);
}

long uPrefs::GetGroup(yRecord& prefs, const char* tag, yRecord& out) {
    out.MakeEmpty();
    if (!tag) return -1;
    yRecordIterator it(static_cast<const yRecord&>(prefs));
    for (it.Init(); const yRecord* child = it(); it.Next()) {
        const char* t = child->XMLTag();
        if (t && std::strcmp(t, tag) == 0) {
            out.Copy(*child, true, false);
            return 0;
        }
    }
    return -1;
}

void uPrefs::SetGroup(yRecord& prefs, const char* tag, const yRecord& group) {
    if (!tag) return;
    // Replaces the first child with the tag in place, which keeps its position among its siblings.
    // The tag is set again after the copy, because group may carry another one.
    yRecordIterator it(prefs);
    for (it.Init(); yRecord* child = it(); it.Next()) {
        const char* t = child->XMLTag();
        if (t && std::strcmp(t, tag) == 0) {
            child->MakeEmpty();
            child->Copy(group, true, false);
            child->SetXMLTag(tag);
            return;
        }
    }
    yRecord* copy = new yRecord(group);
    copy->SetXMLTag(tag);
    // A negative result means the record was not taken over, so the copy is still ours to delete.
    if (prefs.AddChild(copy) < 0) delete copy;
}
