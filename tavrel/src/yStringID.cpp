/*
 * Keeps a two-way registry between names and 32-bit ids, and a plain string-to-string map, each
 * guarded by its own lock. The shared registry is built by the first call that needs it and filled
 * with a fixed set of names before other threads can see it. Asking for the id of an unknown name
 * creates one unless the caller forbids it, while Add binds a name to an id the caller has chosen.
 */
#include "yStringID.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "yCritical.h"
#include "yStrStr.h"

// Ordered maps stand in for the two B-trees: only lookups by name and by id are needed.
// Map nodes never move, so a name's text stays put for the registry's life.
struct yStringID::Impl {
    yCritical* lock = yCritical::Factory(1);
    ~Impl() { delete lock; }
    std::map<std::string, int32_t, std::less<>> by_name;
    std::map<int32_t, const char*> by_id;
    uint32_t counter = 1;
};

namespace {

std::atomic<yStringID*> g_default{nullptr};
std::mutex g_default_lock;

void add_foundation_names(yStringID* r) {
    r->Add('ridx', "rec_index");
    r->Add('what', "what");
    r->Add('tbid', "table_id");
    r->Add('obID', "obs_id");
    r->Add('size', "size");
    r->Add('colr', "color");
    r->Add('type', "type");
    r->Add('xTag', "_xml_tag");
}

}  // namespace

yStringID::yStringID() : impl_(new Impl) {}
yStringID::~yStringID() { delete impl_; }

void yStringID::Startup() { Default(); }

void yStringID::Shutdown() {
    std::lock_guard<std::mutex> guard(g_default_lock);
    // Text obtained from StringForID dies here with the registry. A later Default() builds a fresh
    // one whose counter starts at 1 again.
    delete g_default.exchange(nullptr);
}

yStringID* yStringID::Default() {
    yStringID* r = g_default.load(std::memory_order_acquire);
    if (r)
        return r;
    std::lock_guard<std::mutex> guard(g_default_lock);
    // Another thread may have built the registry between the first load and taking the mutex, so
    // the pointer is read again.
    r = g_default.load(std::memory_order_relaxed);
    if (!r) {
        r = new yStringID;
        add_foundation_names(r);
        g_default.store(r, std::memory_order_release);
    }
    return r;
}

int32_t yStringID::ID(const char* name) { return Default()->IDForString(name, false); }

long yStringID::Add(int32_t id, const char* name) {
    if (!name)
        return -1;
    yAutoCritical guard(impl_->lock);
    auto n = impl_->by_name.find(std::string_view(name));
    // Repeating an existing pair succeeds; the same name with another id is refused.
    if (n != impl_->by_name.end())
        return n->second == id ? 0 : -1;
    if (id == 0)
        return 0;
    if (impl_->by_id.count(id))
        return -1;
    n = impl_->by_name.emplace(name, id).first;
    // by_id borrows the text of the key in by_name, so the name has to be inserted first.
    impl_->by_id.emplace(id, n->first.c_str());
    return 0;
}

int32_t yStringID::IDForString(const char* name, bool no_create) {
    if (!name)
        return 0;
    yAutoCritical guard(impl_->lock);
    auto n = impl_->by_name.find(std::string_view(name));
    if (n != impl_->by_name.end())
        return n->second;
    if (no_create)
        return 0;
    int32_t id;
    // The letter fills the top byte and the counter the rest: counter 1 gives 0x73000001. The loop
    // steps over ids already claimed through Add.
    do
        id = int32_t(uint32_t('s') << 24 | impl_->counter++);
    while (impl_->by_id.count(id));
    n = impl_->by_name.emplace(name, id).first;
    impl_->by_id.emplace(id, n->first.c_str());
    return id;
}

const char* yStringID::StringForID(int32_t id, const char* def) {
    yAutoCritical guard(impl_->lock);
    auto i = impl_->by_id.find(id);
    return i == impl_->by_id.end() ? def : i->second;
}

struct yStrStr::Impl {
    yCritical* lock = yCritical::Factory(1);
    ~Impl() { delete lock; }
    std::map<std::string, std::string, std::less<>> entries;
};

yStrStr::yStrStr() : impl_(new Impl) {}
yStrStr::~yStrStr() { delete impl_; }

long yStrStr::Add(const char* key, const char* value) {
    if (!key)
        return -1;
    yAutoCritical guard(impl_->lock);
    // The first value wins: a duplicate key returns -1 and leaves the stored text alone.
    return impl_->entries.emplace(key, value ? value : "").second ? 0 : -1;
}

const char* yStrStr::Lookup(const char* key, const char* def) {
    if (!key)
        return def;
    yAutoCritical guard(impl_->lock);
    auto i = impl_->entries.find(std::string_view(key));
    return i == impl_->entries.end() ? def : i->second.c_str();
}
