// uPatois: the localisation table. Every user-visible text of the framework passes through Lookup.
//
// Language files are XML: <patois><language id="en"><key linux="..." win="..." s="..."/>...</language>
// </patois>. An entry's text is its "linux" attribute, else "win", else "s"; "#APPLICATION_NAME#" is
// replaced by the application name. The main file is "<base>.xml"; every other file of its folder
// whose path begins with "<base>" is a sibling, loaded after it in name order. The first text of a
// key wins.
//
// Threads: Lookup and CurrentLanguage from any thread; Initialize, LoadLanguage and GetUserLanguage
// on the main thread. A language switch builds the new dictionary outside the lock and swaps it in
// under the write lock; replaced dictionaries are kept until the table is deleted, so a text handed
// out by Lookup stays valid for the table's life.
// Lock order: the load lock, then the readers-writer lock.
#pragma once
#include <mutex>
#include <vector>

#include "yCriticalRW.h"
#include "yString.h"

class yRecord;
class yStrStr;

class uPatois {
public:
    // The process-wide table: made by the framework module's start, or here on first use.
    static uPatois* Default();
    // Makes a new default table (deleting an earlier one); Shutdown deletes it.
    static void Startup();
    static void Shutdown();

    uPatois();
    ~uPatois();
    uPatois(const uPatois&) = delete;
    uPatois& operator=(const uPatois&) = delete;

    // base_path: the main file's path without ".xml".
    void Initialize(const char* application_name, const char* base_path);
    // Replaces the dictionary with the texts of language (null or "" means "en"). 0, or the main
    // file's read or parse error (the texts of the siblings are still taken).
    long LoadLanguage(const char* language);
    // The text for key, the key itself when there is none, null for a null key.
    const char* Lookup(const char* key);
    const char* CurrentLanguage();
    // The user's language from LC_ALL, LC_MESSAGES, LANG: "de", "en", "fr", "jp" (from "ja"), "nl";
    // any other (also "C" and "POSIX") gives def, and a null def keeps the stored code. The code is
    // stored (at most 7 bytes) and returned.
    const char* GetUserLanguage(const char* def);

    // Largest language code kept.
    static constexpr unsigned long kMaxLanguage = 15;

private:
    struct generation;
    long load_file(const char* path, const char* language, generation& into);

    std::mutex load_lock_;
    yCriticalRW lock_;
    generation* current_;
    std::vector<generation*> retired_;
    yString application_name_;
    yString base_path_;
    char user_language_[8];
};

// The texts the framework itself asks for; every one has an English text in rsrc/.
inline constexpr const char* kUrvoTextKeys[] = {
    "menu_key_control", "menu_key_shift", "menu_key_alt", "menu_key_opt",
    "menu_item_backspace_key", "menu_item_escape_key", "menu_item_left_arrow_key",
    "menu_item_right_arrow_key", "menu_item_up_arrow_key", "menu_item_down_arrow_key",
    "dialog_ok", "dialog_cancel", "filepanel_open_file", "filepanel_save_file",
};
