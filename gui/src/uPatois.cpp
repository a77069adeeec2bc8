/*
 * Translates keys into texts of one language, read from XML files that share a base path.
 * LoadLanguage fills a fresh generation aside and swaps it in under the write lock, so lookups go
 * on during parsing. Old generations are kept until the object is destroyed, because callers hold
 * bare pointers into them. Initialize has to come before LoadLanguage, which uses its base path
 * and application name.
 */
#include "uPatois.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "uReadFile.h"
#include "yDirectory.h"
#include "yFSPath.h"
#include "yRecord.h"
#include "yStrStr.h"
#include "yXML.h"

// Dictionary and language code change as one unit, so a reader does not meet the code of one load
// with the texts of another.
struct uPatois::generation {
    yStrStr dictionary;
    char language[kMaxLanguage + 1] = "en";
};

namespace {

std::mutex g_default_lock;
std::atomic<uPatois*> g_default{nullptr};

void copy_code(char* out, unsigned long size, const char* code) {
    std::strncpy(out, code, size - 1);
    out[size - 1] = 0;
}

}  // namespace

// The acquire load pairs with the release store, so a thread that sees the pointer also sees the
// finished object. The second test under the lock keeps two first callers from creating two
// tables.
uPatois* uPatois::Default() {
    uPatois* p = g_default.load(std::memory_order_acquire);
    if (p) return p;
    std::lock_guard<std::mutex> hold(g_default_lock);
    p = g_default.load(std::memory_order_relaxed);
    if (!p) {
        p = new uPatois;
        g_default.store(p, std::memory_order_release);
    }
    return p;
}

void uPatois::Startup() {
    std::lock_guard<std::mutex> hold(g_default_lock);
    // A second start replaces the table instead of leaking it.
    delete g_default.exchange(new uPatois, std::memory_order_acq_rel);
}

// Deletes the table and with it the texts that Lookup returned, so no one may still be using them.
// A later call to Default starts an empty table.
void uPatois::Shutdown() {
    std::lock_guard<std::mutex> hold(g_default_lock);
    delete g_default.exchange(nullptr, std::memory_order_acq_rel);
}

uPatois::uPatois() : current_(new generation) { copy_code(user_language_, sizeof user_language_, "en"); }

uPatois::~uPatois() {
    delete current_;
    for (generation* g : retired_) delete g;
}

void uPatois::Initialize(const char* application_name, const char* base_path) {
    std::lock_guard<std::mutex> hold(load_lock_);
    application_name_ = application_name ? application_name : "";
    base_path_ = base_path ? base_path : "";
}

// Adds the texts of one language to the given generation. Only a read or parse error is returned;
// a file with another root tag or without the language adds nothing and still yields 0. If two
// language elements have the same id, the first counts.
long uPatois::load_file(const char* path, const char* language, generation& into) {
    yRecord root;
    long err = urvo_parse_file(path, yXML::kAttributes, root);
    if (err != 0) return err;
    const char* root_tag = root.XMLTag();
    if (!root_tag || std::strcmp(root_tag, "patois") != 0) return 0;
    uint32_t id_id = yXML::IDForName("id", true);
    // Texts by platform word: ours, then the design platform's, then the plain one.
    const uint32_t text_ids[3] = {yXML::IDForName("linux", true), yXML::IDForName("win", true),
                                 yXML::IDForName("s", true)};
    const yRecord* lang = nullptr;
    yRecordIterator it(static_cast<const yRecord&>(root));
    for (it.Init(); it() && !lang && id_id; it.Next()) {
        const yRecord* c = it();
        const char* tag = c->XMLTag();
        char buf[64];
        const char* id = c->AsCString(id_id, nullptr, &buf);
        if (tag && std::strcmp(tag, "language") == 0 && id && std::strcmp(id, language) == 0) lang = c;
    }
    if (!lang) return 0;
    yRecordIterator entries(*lang);
    for (entries.Init(); const yRecord* entry = entries(); entries.Next()) {
        const char* key = entry->XMLTag();
        if (!key || !*key) continue;
        const char* text = nullptr;
        char buf[64];
        for (uint32_t tid : text_ids)
            if (tid && (text = entry->AsCString(tid, nullptr, &buf)) != nullptr) break;
        if (!text) continue;
        if (std::strstr(text, "#APPLICATION_NAME#")) {
            yString replaced(text);
            // The name is put in while loading, so a later Initialize does not alter texts already
            // in the dictionary.
            replaced.ReplaceString("#APPLICATION_NAME#", application_name_.CString());
            into.dictionary.Add(key, replaced.CString());
        } else {
            into.dictionary.Add(key, text);
        }
    }
    return 0;
}

long uPatois::LoadLanguage(const char* language) {
    std::lock_guard<std::mutex> hold(load_lock_);
    if (!language || !*language) language = "en";
    auto* fresh = new generation;
    copy_code(fresh->language, sizeof fresh->language, language);

    // Without a base path the result stays -1, yet the empty generation is still swapped in below.
    // Otherwise the result is that of the main file alone; errors in siblings are dropped.
    long result = -1;
    if (!base_path_.IsEmpty()) {
        yString main_file(base_path_);
        main_file += ".xml";
        result = load_file(main_file.CString(), fresh->language, *fresh);

        // Siblings in name order (the listing is sorted), so which text wins is repeatable.
        yFSPath folder(base_path_);
        folder.GoParent();
        yDirectory* dir = yDirectory::Factory();
        if (dir && dir->Open(folder.IsEmpty() ? "." : folder.CString()) == 0) {
            yString name;
            bool is_dir = false;
            while (dir->NextEntry(name, &is_dir, true) == 0) {
                if (is_dir) continue;
                if (std::strncmp(name.CString(), base_path_.CString(), base_path_.Length()) != 0) continue;
                if (name == main_file) continue;
                load_file(name.CString(), fresh->language, *fresh);
            }
            dir->Close();
        }
        delete dir;
    }

    yAutoCriticalWrite write(&lock_);
    // Retired, not deleted: a text returned by Lookup before the swap may still be in use.
    retired_.push_back(current_);
    current_ = fresh;
    return result;
}

const char* uPatois::Lookup(const char* key) {
    if (!key) return nullptr;
    yAutoCriticalRead read(&lock_);
    return current_->dictionary.Lookup(key, key);
}

const char* uPatois::CurrentLanguage() {
    yAutoCriticalRead read(&lock_);
    return current_->language;
}

// Takes the first variable that is set and not empty, and cuts it at the first of _ . @ or -:
// ja_JP.UTF-8 gives ja, which maps to jp. An unknown language such as C gives the caller's
// default; if that is null, the previous value stays, at first en.
const char* uPatois::GetUserLanguage(const char* def) {
    const char* value = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            value = v;
            break;
        }
    }
    std::string primary = value ? value : "";
    primary = primary.substr(0, primary.find_first_of("_.@-"));
    static const struct {
        const char* locale;
        const char* code;
    } known[] = {{"de", "de"}, {"en", "en"}, {"fr", "fr"}, {"ja", "jp"}, {"nl", "nl"}};
    const char* code = def;
    for (const auto& k : known)
        if (primary == k.locale) code = k.code;
    if (code) copy_code(user_language_, sizeof user_language_, code);
    return user_language_;
}
