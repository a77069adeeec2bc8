// Where the framework finds what it reads at run time, and where the user's files go.
//
// uResources maps resource names to files of the resource folder ("resources.xml") and knows the
// user's standard folders. uResourcePictures serves pictures from the resource folder. uPrefs reads
// and writes preference files in the maker's data folder.
//
// Threads: SetBasePaths runs on the main thread before any other thread asks; afterwards every
// operation is safe from any thread (the name map has its own lock, the folders do not change).
// Preferences take one process-wide lock around every load, save and update.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

#include "grPictureProvider.h"
#include "yString.h"

class grPicture;
class yFSPath;
class yRecord;
class yStrStr;

// 1: all users (the common data folder); any other value: the current user.
typedef long u_domain;
constexpr u_domain kDomainUser = 0;
constexpr u_domain kDomainAllUsers = 1;

class uResources {
public:
    // The maker's folder under every data folder.
    static constexpr const char* kMakerFolder = "Ostrel Software";

    uResources();
    virtual ~uResources();
    uResources(const uResources&) = delete;
    uResources& operator=(const uResources&) = delete;

    // Stores both folders and reads "resources.xml" of the resource folder (a missing, unreadable
    // or empty map leaves names unmapped); 0.
    long SetBasePaths(const yString& resource_folder, const yString& plugin_folder);
    // The file for a resource name: the resource folder for a null or empty name; else the folder
    // joined with the mapped path. An absolute mapped path is taken as it is when the file exists
    // there; a name or mapped path with a ".." component is refused (-1). With create, a missing
    // file is created empty. 0, or -1 (no resource folder, refused, missing).
    long GetResourcePath(const char* name, yString* out, bool create);
    long GetPluginPath(yString* out);

    // Known folders, each made to exist. 0, or -1 when the system gives none (no $HOME) or it
    // cannot be made. Documents, videos and desktop follow the XDG user dirs
    // ($XDG_CONFIG_HOME/user-dirs.dirs; defaults ~/Documents, ~/Videos, ~/Desktop).
    static long GetDocumentDirectory(yFSPath& out);
    // The videos folder, else the documents folder.
    static long GetMoviesDirectory(yFSPath& out);
    static long GetDesktopDirectory(yFSPath& out);
    // $XDG_DATA_HOME (default ~/.local/share) for the user, the first folder of $XDG_DATA_DIRS
    // (default /usr/local/share) for all users; plus "Ostrel Software".
    static long GetDataDirectory(yFSPath& out, u_domain domain);
    // $XDG_DATA_HOME (an absolute value; default ~/.local/share) itself, made to exist.
    static long GetUserDataHome(yFSPath& out);

    const yString& ResourceFolder() const { return resource_folder_; }

protected:
    // The mapped path, or name itself.
    const char* file_name_for_resource(const char* name);

private:
    yString resource_folder_;
    yString plugin_folder_;
    yStrStr* map_;
    bool has_folder_ = false;
};

// Pictures of the resource folder by name, through a path provider made on first use. Null
// pictures while the resources have no folder.
class uResourcePictures : public grPictureProvider {
public:
    explicit uResourcePictures(uResources* resources);
    ~uResourcePictures() override;
    uResourcePictures(const uResourcePictures&) = delete;
    uResourcePictures& operator=(const uResourcePictures&) = delete;

    grPicture* GetByName(const char* name) override;
    grPicture* GetByURL(const char* name) override;
    void Return(grPicture* picture) override;

private:
    grPathPictureProvider* provider();

    uResources* resources_;
    std::once_flag made_;
    grPathPictureProvider* provider_ = nullptr;
};

// Preference files: "<data folder of the domain>/Ostrel Software/<file>", written as indented XML
// with "\n" line ends through the foundation's safe save (a failed save returns -1 and leaves the
// old file whole). One process-wide lock serialises loads, saves and updates.
class uPrefs {
public:
    // Empties prefs and reads the file into it; 0 or the first error.
    static long LoadPrefs(u_domain domain, yRecord& prefs, const char* file);
    static long SavePrefs(u_domain domain, const yRecord& prefs, const char* file);
    // Load, change and save under the lock, so concurrent writers lose no change. A missing file
    // starts empty. The save's result.
    static long Update(u_domain domain, const char* file, const std::function<void(yRecord&)>& change);
    // How many saves this process has begun (any file, either domain): a copy read while it stayed
    // the same holds what this process last wrote.
    static uint64_t SaveCount();

    // The first child of prefs (one level deep) whose XML tag is tag, copied into out: 0; else out is
    // emptied and -1.
    static long GetGroup(yRecord& prefs, const char* tag, yRecord& out);
    // Replaces that child's content with a copy of group (keeping the tag), or appends a copy
    // tagged with tag.
    static void SetGroup(yRecord& prefs, const char* tag, const yRecord& group);

    // Options of the preference files.
    static constexpr unsigned long kReadOptions = 1 | 2 | 8;   // attributes, text, trimmed
    static constexpr unsigned long kWriteOptions = 1 | 2 | 4;  // attributes, text, indented

private:
    static long path_for(u_domain domain, const char* file, yString& out);
};
