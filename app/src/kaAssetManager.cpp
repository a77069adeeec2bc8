// Lock order: theater (callers), the asset table, the renderer list's mutex. Renderers are made
// with no write lock held and installed under it.
#include "kaAssetManager.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "foFiles.h"
#include "grGrell.h"
#include "kaKeyNames.h"
#include "neBuffer.h"
#include "neKeys.h"
#include "neRenderer.h"
#include "neRendererFactory.h"
#include "neRendererList.h"
#include "yBabel.h"
#include "yCriticalRW.h"
#include "yFSPath.h"
#include "yStringID.h"
#include "yTime.h"
#include "yLockOrder.h"
#include "yTrace.h"
#include "yVariable.h"

namespace {

// An asset of a view with its order key's value. A missing record compares by id only; a missing
// key sorts after every present one; equal keys keep id order.
struct OrderEntry {
    int32_t id;
    bool found;
    // The pointer is borrowed from the record, not copied. SetViewCriteria and SortView therefore
    // build the entries, sort them and drop them under one write lock; an entry kept past that
    // lock could point at a freed variable.
    const yVariable* value;
    // Set by sort_entries: 32-bit integer keys (the usual) compare without yVariable::Compare.
    bool int32;
    // Meaningful only while int32 is true; both callers start it at 0.
    int32_t number;
};

// Sorts entries in place, then overwrites ids with the new order, so whatever ids held before the
// call does not matter. The integer values are pulled out first because the comparison runs many
// times per entry.
void sort_entries(std::vector<OrderEntry>& entries, std::vector<int32_t>& ids) {
    for (OrderEntry& e : entries)
        if (e.found && e.value && e.value->Type() == yVarInt32) {
            e.int32 = true;
            e.number = e.value->AsInt32();
        }
    std::sort(entries.begin(), entries.end(), [](const OrderEntry& a, const OrderEntry& b) {
        // Both sides need an integer key for the short path. An integer against text, or against
        // no value, falls through to the general comparison below.
        if (a.int32 && b.int32) {
            if (a.number != b.number) return a.number < b.number;
        } else if (a.found && b.found && (a.value || b.value)) {
            // An absent value counts as the larger one. If b has none, c is -1 and a goes first;
            // if a has none, c is 1 and b goes first. Two absent values do not get here and are
            // ordered by id.
            const int32_t c = !b.value ? -1 : !a.value ? 1 : a.value->Compare(*b.value);
            if (c != 0) return c < 0;
        }
        // std::sort does not keep the order of equal elements, so the id settles ties and repeated
        // sorts give the same list.
        return a.id < b.id;
    });
    ids.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) ids[i] = entries[i].id;
}

// Guards the machine id, the localizer and the loading callback; the clock values are atomics
// instead. AddAssetFromRecord takes this lock while it holds the table's, so nothing may take the
// table lock while holding this one. Readers copy the value out and let go before using it.
std::mutex g_settings_lock;
std::string g_machine_id;
fo_localizer g_localizer = nullptr;
void (*g_loading)(const char*) = nullptr;
std::atomic<int64_t> g_last_time{0};
std::atomic<int64_t (*)()> g_wall_clock{nullptr};

// Null and empty paths fail before stat. stat follows symbolic links, so a link to a regular file
// passes, while a directory, a device or a broken link does not.
bool is_regular_file(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Wider than is_regular_file: a folder or a device counts too. ResolvePath searches with this one,
// and make_renderers uses it to tell a missing file from one of the wrong kind.
bool exists(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0;
}

bool has_scheme(const char* url) {
    if (!url) return false;
    const char* p = std::strstr(url, "://");
    if (!p) return false;
    // The cast matters: isalnum is undefined for a negative char, which bytes of non-ASCII text
    // can be.
    for (const char* q = url; q < p; ++q)
        if (!std::isalnum(static_cast<unsigned char>(*q)) && *q != '+' && *q != '-' && *q != '.') return false;
    return p > url;
}

// Empties the vector after destroying, so a second call on the same vector does nothing. Entries
// must not be null, which is why DuplicateTrackRenderer, which nulls one, has its own loop.
void release_all(std::vector<neRenderer*>& renderers) {
    for (auto* r : renderers) r->Destroy();
    renderers.clear();
}

// Assets of these media types are added without asking the factory, so having no renderer does not
// mark them as unlinked.
bool no_renderer_type(int32_t medt) {
    return medt == kkaScene || medt == kkaMatte || medt == kkaShot || medt == kkaNoRenderer11;
}

// Track counts from the renderers' formats, for descriptions the factory left without them.
void count_tracks(yRecord& copy, const std::vector<neRenderer*>& renderers) {
    // If either count is present, both are left as they are, along with the still and alpha
    // counts.
    if (copy.ExistsID(kkaAssetVideoTracks) || copy.ExistsID(kkaAssetAudioTracks)) return;
    int32_t video = 0, audio = 0, stills = 0, alpha = 0;
    for (auto* r : renderers) {
        foMediaRecord f;
        if (r->GetFormat(f) != 0) continue;
        // A video renderer with a duration of 0 is a still. One audio renderer and one still in
        // straight ARGB give video 0, audio 1, stills 1 and alpha 1: alpha is counted on top of
        // the kind, not instead of it.
        if (f.Type() == kfoAudio) ++audio;
        else if (f.Type() == kfoVideo && r->Duration() == 0) ++stills;
        else if (f.Type() == kfoVideo) ++video;
        if (f.Type() == kfoVideo && f.ColourSpace() == kneStraightARGB) ++alpha;
    }
    copy.SetInt32(kkaAssetVideoTracks, video);
    copy.SetInt32(kkaAssetAudioTracks, audio);
    copy.SetInt32(kkaAssetStillTracks, stills);
    // Written only when there is some alpha, so a missing key means none. The other three counts
    // are written even when they are 0.
    if (alpha) copy.SetInt32(kkaAssetAlphaTracks, alpha);
}
}  // namespace

// ---------------------------------------------------------------- process-wide settings

void kaAssetManager::SetMachineID(const char* id) {
    std::lock_guard<std::mutex> g(g_settings_lock);
    g_machine_id = id ? id : "";
}

void kaAssetManager::SetLocalizer(fo_localizer localizer) {
    std::lock_guard<std::mutex> g(g_settings_lock);
    g_localizer = localizer;
}

// Falls back to the key itself when there is no localizer or it has no text for the key, so the
// result is null only for a null key.
const char* kaAssetManager::Localize(const char* key) {
    fo_localizer l;
    {
        std::lock_guard<std::mutex> g(g_settings_lock);
        l = g_localizer;
    }
    // Called after the lock is released, so a localizer that calls back into the settings
    // functions does not deadlock on the mutex.
    const char* text = l && key ? l(key) : nullptr;
    return text ? text : key;
}

void kaAssetManager::SetLoadingCallback(void (*loading)(const char*)) {
    std::lock_guard<std::mutex> g(g_settings_lock);
    g_loading = loading;
}

// The first call does the work and later calls return its stored result. A concurrent caller waits
// in call_once until the names are registered, so result is always complete when read.
long kaAssetManager::RegisterKeyNames() {
    static std::once_flag once;
    static long result = 0;
    std::call_once(once, [] {
        // Resource lists and documents name asset keys ("media-type", "lazy_tracks"), the engine's
        // ("unique_id"), the media model's track counts and, in title templates, the title keys.
        neRegisterKeyNames();
        foFora::string_defines();
        grGrell::string_defines();
        result = kaRegisterKeyNames();
    });
    return result;
}

// Picks a pair of text keys, not the texts. Codes without a branch get the general pair, and -1008
// shares its message with -1007 but has its own second line. Either pointer may be null.
void kaAssetManager::AlertKeysForError(long error, const char** message, const char** second) {
    const char* m = "unable_to_open_media";
    const char* s = "unable_to_open_media_sub";
    if (error == -1251) {
        m = "unable_to_open_mpeg";
        s = "unable_to_open_mpeg_sub";
    } else if (error == -1007) {
        m = "unable_to_open_vid_codec";
        s = "unable_to_open_vid_codec_sub";
    } else if (error == -1008) {
        m = "unable_to_open_vid_codec";
        s = "unable_to_open_no_divx_codec_sub";
    }
    if (message) *message = m;
    if (second) *second = s;
}

// Replaces the time source of next_time; null brings back the system clock.
void kaAssetManager::SetWallClock(int64_t (*clock)()) { g_wall_clock = clock; }

int64_t kaAssetManager::next_time() {
    // Wall-clock microseconds (names must differ across runs, which the monotonic clock does not
    // promise), strictly increasing in the process.
    int64_t now;
    if (auto* clock = g_wall_clock.load()) {
        now = clock();
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // Seconds and nanoseconds both become microseconds: 2 s and 5000 ns give 2000005.
        now = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    int64_t last = g_last_time.load(std::memory_order_relaxed);
    int64_t next;
    // A failed exchange reloads last, and next is worked out again from it, so two threads cannot
    // get the same value. With last at 1000 and a clock that stepped back to 990, the result is
    // 1001.
    do {
        next = now > last ? now : last + 1;
    } while (!g_last_time.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return next;
}

// Puts machine id plus time digits in out, without the suffix; the suffix takes part only in the
// check that the full name is free. Nothing is reserved, so another thread can still take the name
// before the caller adds its asset.
void kaAssetManager::NewUniqueNameBase(yString& out, const char* suffix) {
    std::string machine;
    {
        std::lock_guard<std::mutex> g(g_settings_lock);
        machine = g_machine_id;
    }
    for (;;) {
        // A fresh time on each round, since a retry with the same time would build the same held
        // name again.
        const int64_t t = next_time();
        char buf[96];
        // The two 32-bit halves are printed as signed numbers with nothing between them. A time of
        // 4294967301 (2^32 + 5) gives "1" and "5", so "15". Halves 1 and 11 read the same as 11
        // and 1, which is one reason the name is checked against the index and not taken as
        // unique.
        std::snprintf(buf, sizeof buf, "%ld%ld", long(int32_t(uint64_t(t) >> 32)), long(int32_t(uint32_t(t))));
        std::string base = machine + buf;
        bool held;
        {
            yAutoCriticalRead lock(&table_.Lock());
            held = name_held(base + (suffix ? suffix : ""));
        }
        if (!held) {
            out = base.c_str();
            return;
        }
    }
}

void kaAssetManager::NewTitleUniqueName(yString& out) {
    for (;;) {
        char buf[48];
        // Only the low 32 bits go into the name, and they repeat after 2^32 microseconds, about 72
        // minutes. The check below is what keeps a later title from getting the name of one still
        // in the table.
        std::snprintf(buf, sizeof buf, "veil_title_%ld", long(int32_t(uint32_t(next_time()))));
        bool held;
        {
            yAutoCriticalRead lock(&table_.Lock());
            held = name_held(buf);
        }
        if (!held) {
            out = buf;
            return;
        }
    }
}

// ---------------------------------------------------------------- life

kaAssetManager::kaAssetManager(neRendererFactory* factory)
    : factory_(factory), table_("asset manager", 0), renderers_(new neRendererList()) {
    RegisterKeyNames();
    yLockOrder::Tag(table_.Lock(), yLockOrder::kAssetTable);
    yAutoCriticalWrite lock(&table_.Lock());
    auto* root = new yRecord("assets");
    // Public assets live below this record, while private ones sit beside it directly under the
    // table's own root. asset() and below_root rely on that split.
    root_id_ = int32_t(table_.InsertRecord(root));
    if (root_id_ <= 0) {
        // A record the table refused still belongs to this code. After a successful insert the
        // table owns it.
        delete root;
        root_id_ = 0;
    }
}

// The order matters: renderers are detached from the buffer group, then destroyed, and only then
// is this object's reference to the group released. Otherwise a renderer could be left with a
// group that is already gone.
kaAssetManager::~kaAssetManager() {
    if (group_) {
        std::vector<int32_t> tracks;
        renderers_->TrackIDs(tracks);
        for (int32_t t : tracks) {
            neRenderer* r = nullptr;
            if (renderers_->BorrowRenderer(t, &r)) {
                r->DetachFromBufferGroup(group_);
                renderers_->ReturnRenderer(t);
            }
        }
    }
    renderers_->RemoveAndDeleteAll();
    delete renderers_;
    if (group_) group_->Release();
    for (View* v : views_) delete v;
}

void kaAssetManager::SetBufferGroup(neBufferGroup* group) {
    // The new reference is taken before the old one is dropped, so setting the same group again
    // cannot free it in between. Renderers already installed are not moved here;
    // AttachTracksToBufferGroup does that for one asset.
    if (group) group->AddRef();
    if (group_) group_->Release();
    group_ = group;
}

void kaAssetManager::AddSearchFolder(const char* folder) {
    if (!folder || !*folder) return;
    yAutoCriticalWrite lock(&table_.Lock());
    // ResolvePath tries the folders in the order they were added, so an earlier folder wins.
    search_folders_.push_back(folder);
}

std::vector<int32_t> kaAssetManager::PrivatePictures() {
    yAutoCriticalRead lock(&table_.Lock());
    return private_pictures_;
}

// ---------------------------------------------------------------- private helpers

yRecord* kaAssetManager::asset(long id) {
    // Turns an id into an asset record, or null for anything else. Both roots are refused here, so
    // code that accepts a root as parent has to look it up itself, as AddAssetFromRecord does. The
    // pointer is good only while the table lock is held.
    if (id <= 0 || id == root_id_ || id == table_.RootID()) return nullptr;
    yRecord* r = table_.GetRecord(id);
    if (!r || !r->Parent()) return nullptr;
    // Views' records and tracks are no assets.
    if (view(id)) return nullptr;
    // A track passes neither test: below_root rejects it for having no variables, and is_private
    // because its parent is not the table's root.
    if (below_root(r) || is_private(r)) return r;
    return nullptr;
}

// Walks up the parents until it meets the asset root, so nested assets count as well. A direct
// child of the root counts even without variables; deeper down, a record without variables is
// taken for a track.
bool kaAssetManager::below_root(const yRecord* record) const {
    for (const yRecord* p = record ? record->Parent() : nullptr; p; p = p->Parent())
        if (p->RecordID() == root_id_) {
            // Tracks are children of an asset: an asset's parent is the root or another asset,
            // but a record without variables below an asset is a track.
            return !(record->VariableCount() == 0 && record->Parent()->RecordID() != root_id_);
        }
    return false;
}

// Private means directly under the table's root and not the asset root. Only the parent is tested,
// so a record below a private asset is not private itself.
bool kaAssetManager::is_private(const yRecord* record) const {
    return record && record->Parent() && record->Parent()->RecordID() == table_.RootID() &&
           record->RecordID() != root_id_;
}

kaAssetManager::View* kaAssetManager::view(long id) {
    for (View* v : views_)
        if (v->id == id) return v;
    return nullptr;
}

// Adds the record to the holders of its unique name; several records may hold the same name. The
// index keeps plain pointers and owns nothing, so index_remove must run before a record is deleted
// or its name changes.
void kaAssetManager::index_add(const yRecord& record) {
    const char* u = record.AsCString(kkaAssetUnique, nullptr);
    if (!u || !*u) return;
    kaUniqueNameIndex::Holders& holders = by_unique_.FindOrAdd(u);
    auto* r = const_cast<yRecord*>(&record);
    if (!holders.first) holders.first = r;
    else holders.more.push_back(r);
}

// Finds the entry by the name the record has now, so it must be called while that name is still
// the one it was added under. SetAssetVariables removes, changes and adds again for this reason.
void kaAssetManager::index_remove(const yRecord& record) {
    const char* u = record.AsCString(kkaAssetUnique, nullptr);
    if (!u || !*u) return;
    kaUniqueNameIndex::Holders* found = by_unique_.Find(u);
    if (!found) return;
    auto& holders = *found;
    holders.more.erase(std::remove(holders.more.begin(), holders.more.end(), &record), holders.more.end());
    // If the record was one of the further holders, the erase above has finished the work.
    if (holders.first != &record) return;
    if (holders.more.empty()) {
        by_unique_.Erase(u);
        return;
    }
    // The last further holder moves up, so holders are in no useful order: removing 5 from 5, 8, 9
    // leaves 9, 8. by_unique compares ids because of this.
    holders.first = holders.more.back();
    holders.more.pop_back();
}

// True for a holder of any kind, public, nested or private, so a generated name is new across all
// of them. The caller must hold the table lock.
bool kaAssetManager::name_held(const std::string& name) { return by_unique_.Find(name) != nullptr; }

void kaAssetManager::ReserveUniqueNames(size_t count) {
    yAutoCriticalWrite lock(&table_.Lock());
    // count is the number of names still to come, so the present size is added to it.
    by_unique_.Reserve(by_unique_.Size() + count);
}

// Works from the last child backwards and stops at the first one that has variables. The caller
// holds the write lock.
void kaAssetManager::remove_tracks(yRecord& record) {
    while (record.ChildCount() > 0) {
        yRecord* track = record.Child(record.ChildCount() - 1);
        const int32_t id = track->RecordID();
        if (track->VariableCount() != 0) break;   // a nested asset, not a track
        // The renderer leaves the list while the track's id is still known; the record itself is
        // deleted next.
        renderers_->RemoveRenderer(id);
        delete record.RemoveChildPtr(track);
    }
}

// Replaces the asset's tracks with one new track per renderer, so track ids change. It takes over
// every renderer, either handing it to the list or destroying it, and leaves the vector empty. The
// caller holds the write lock.
void kaAssetManager::install_tracks(yRecord& record, std::vector<neRenderer*>& renderers) {
    remove_tracks(record);
    int32_t alpha = 0;
    for (auto* r : renderers) {
        auto* track = new yRecord();
        const long id = record.AddChild(track);
        if (id <= 0) {
            delete track;
            r->Destroy();
            continue;
        }
        foMediaRecord f;
        // The format is read before the renderer is handed over, because from then on it belongs
        // to the list and is reached by borrowing.
        if (r->GetFormat(f) == 0 && f.ColourSpace() == kneStraightARGB) ++alpha;
        renderers_->InstallRenderer(r, int32_t(id), record.RecordID());
    }
    renderers.clear();
    if (alpha) record.SetInt32(kkaAssetAlphaTracks, alpha, 2);
}

// Brings the filtered views up to date after one asset changed. An asset that now matches goes to
// the end of the list, not to its sorted place, and one that no longer matches or no longer exists
// is taken out. Only direct children of the asset root can be in a view.
void kaAssetManager::refilter(int32_t id) {
    yRecord* r = asset(id);
    for (View* v : views_) {
        // An unfiltered view keeps no list of its own; it reads the asset root's children
        // directly.
        if (!v->filtered) continue;
        auto it = std::find(v->ids.begin(), v->ids.end(), id);
        const bool match = r && r->Parent() && r->Parent()->RecordID() == root_id_ && MatchesCriteria(*r, v->criteria);
        if (match && it == v->ids.end()) v->ids.push_back(id);
        else if (!match && it != v->ids.end()) v->ids.erase(it);
    }
}

long kaAssetManager::make_renderers(const yRecord& description, const yRecord* info, yRecord* copy,
                                    std::vector<neRenderer*>& out) {
    if (!factory_) return -1;
    const int32_t medt = description.AsInt32(kkaAssetMediaType, 0);
    const char* type = description.AsCString(kkaAssetType, "");
    const char* url = description.AsCString(kkaAssetURL, nullptr);
    // A media file opens only a regular local file: never a protocol URL, device or FIFO.
    const bool file = (medt == kkaMediaFile || (medt == 0 && std::strcmp(type, "file") == 0)) && url;
    // Checked before the factory is called, so a path that fails never reaches code that would
    // open it.
    if (file && (has_scheme(url) || !is_regular_file(url))) {
        if (!has_scheme(url) && !exists(url))
            yTraceNote("kaAssetManager::make_renderers -- \"%s\" is missing\n", url);
        else
            yTraceNote("kaAssetManager::make_renderers -- \"%s\" is no regular local file\n", url);
        return -1;
    }
    // out may hold renderers even when an error comes back, so callers release it on failure too.
    const long err = factory_->CreateRenderer(description, group_, info, copy, out);
    if (err == 0 && copy) count_tracks(*copy, out);
    if (file && (err != 0 || out.empty()))
        yTraceNote("kaAssetManager::make_renderers -- \"%s\" is there but cannot be read (%ld)\n", url, err);
    return err;
}

// ---------------------------------------------------------------- lookup

long kaAssetManager::GetAsset(long id, yRecord& out) {
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* r = asset(id);
    if (!r) return -1;
    out.Copy(*r, true, true);
    return 0;
}

long kaAssetManager::AssetMediaType(long id, long* out) {
    if (!out) return -1;
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* r = asset(id);
    if (!r) return -1;
    *out = r->AsInt32(kkaAssetMediaType, 0);
    return 0;
}

// A missing flag means linked. out is left untouched on failure, so a caller that ignores the
// result must set it beforehand, as RefreshCaptureAssets does.
long kaAssetManager::IsAssetLinked(long id, bool* out) {
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* r = asset(id);
    if (!r || !out) return -1;
    *out = !r->AsBool(kkaAssetUnlinked, false);
    return 0;
}

// Several records can hold one name, so the eligible one with the lowest id is chosen: holders 40,
// 12 and 25 give 12. private_asset decides which side is eligible, private assets or those below
// the asset root.
yRecord* kaAssetManager::by_unique(const char* unique_name, bool private_asset) {
    if (!unique_name) return nullptr;
    const kaUniqueNameIndex::Holders* holders = by_unique_.Find(unique_name);
    if (!holders) return nullptr;
    auto eligible = [&](const yRecord* r) { return private_asset ? is_private(r) : below_root(r); };
    yRecord* best = eligible(holders->first) ? holders->first : nullptr;
    for (yRecord* r : holders->more) {
        if (!eligible(r)) continue;
        if (!best || r->RecordID() < best->RecordID()) best = r;
    }
    return best;
}

// Searches the public side, nested assets included, and returns 0 when nothing holds the name
// there.
long kaAssetManager::FindAssetByUniqueName(const char* unique_name) {
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* r = by_unique(unique_name, false);
    return r ? r->RecordID() : 0;
}

// The private counterpart of FindAssetByUniqueName. AddFactoryAssets asks both before it adds an
// offered asset.
long kaAssetManager::AssetIDByUniqueName(const char* unique_name) {
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* r = by_unique(unique_name, true);
    return r ? r->RecordID() : 0;
}

long kaAssetManager::FindAssetByName(const char* name) {
    if (!name) return 0;
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* root = table_.GetRecord(root_id_);
    if (!root) return 0;
    yRecord* r = root->FindChildByStrVariable(kkaAssetName, name, false, 0x7FFFFFFF, 1);
    return r ? r->RecordID() : 0;
}

long kaAssetManager::FindAssetByURL(const char* url) {
    if (!url) return 0;
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* root = table_.GetRecord(root_id_);
    if (!root) return 0;
    yRecord* r = root->FindChildByStrVariable(kkaAssetURL, url, false, 0x7FFFFFFF, 1);
    return r ? r->RecordID() : 0;
}

// Finding no asset is not an error: the result is 0 and out holds 0. The first matching child of
// the asset root wins.
long kaAssetManager::AssetIDForShot(long event_id, long* out) {
    if (!out) return -1;
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* root = table_.GetRecord(root_id_);
    *out = 0;
    if (!root) return -1;
    yRecordIterator it(*root);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        // The key must exist, because a missing one reads as 0 and would otherwise match event 0.
        if (c->ExistsID(kkaAssetShotID) && c->AsInt32(kkaAssetShotID, 0) == event_id) {
            *out = c->RecordID();
            break;
        }
    }
    return 0;
}

long kaAssetManager::TrackMediaRecord(long track_id, foMediaRecord& out) {
    yAutoCriticalRead lock(&table_.Lock());
    neRenderer* r = nullptr;
    // Borrowing keeps the renderer alive while it is asked. A lazy track whose renderer has not
    // been made yet has nothing to borrow and gives -1.
    if (!renderers_->BorrowRenderer(int32_t(track_id), &r)) return -1;
    const long err = r->GetFormat(out);
    renderers_->ReturnRenderer(int32_t(track_id));
    return err;
}

namespace {
// A track is an asset's child with no variables of its own.
bool is_track(const yRecord& child) { return child.VariableCount() == 0; }
long track_count(const yRecord& asset) {
    long n = 0;
    yRecordIterator it(asset);
    for (it.Init(); it(); it.Next()) n += is_track(*it()) ? 1 : 0;
    return n;
}
}  // namespace

long kaAssetManager::TrackCount(long asset_id) {
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* r = asset(asset_id);
    return r ? track_count(*r) : 0;
}

// Gives what TrackID would return for indexes 0 up to the track count. A nested asset in that
// range leaves a 0 in its place, so positions stay child indexes.
void kaAssetManager::TrackIDsOf(const yRecord& asset, std::vector<int32_t>& out) {
    out.clear();
    const size_t tracks = size_t(track_count(asset));
    yRecordIterator it(asset);
    for (it.Init(); it() && out.size() < tracks; it.Next()) out.push_back(is_track(*it()) ? it()->RecordID() : 0);
}

// The index counts all children, nested assets too. An index out of range or on a nested asset
// gives 0, which is never a valid track.
int32_t kaAssetManager::TrackID(long asset_id, long index) {
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* r = asset(asset_id);
    if (!r || index < 0 || static_cast<unsigned long>(index) >= r->ChildCount()) return 0;
    yRecord* t = r->Child(static_cast<unsigned long>(index));
    return is_track(*t) ? t->RecordID() : 0;
}

// ---------------------------------------------------------------- change

long kaAssetManager::AddAssetFromRecord(const yRecord& description, long* out_id, const yRecord* factory_info,
                                        long parent_id, bool keep) {
    // The record the table gets, made once from the description.
    auto record = std::make_unique<yRecord>();
    // The work has two halves. Without the lock, the media type is settled and the renderers are
    // made; under the write lock, the record is named, added, indexed and given its tracks. Until
    // the add succeeds the unique_ptr owns the record, and each early return must release the
    // renderers in made.
    yRecord& copy = *record;
    copy.Copy(description, false, false);
    const int32_t lazy = description.AsInt32(kkaAssetLazyTracks, 0);
    int32_t medt = description.AsInt32(kkaAssetMediaType, 0);
    const char* type_text = description.AsCString(kkaAssetType, "");
    // A media type the type text gives alone goes to the factory with the description.
    if (medt == 0 && std::strcmp(type_text, "capture") != 0) {
        // "capture" is left out above because its media type depends on the renderers, which do
        // not exist yet; it is settled once they do.
        medt = int32_t(MediaTypeForType(type_text, {}));
        if (medt) copy.SetInt32(kkaAssetMediaType, medt);
    }
    std::vector<neRenderer*> made;
    bool unlinked = false;
    // A non-zero lazy count puts off the renderers: the asset gets empty tracks at the end, and
    // make_lazy fills them on demand.
    if (lazy == 0 && !no_renderer_type(medt)) {
        yRecord counted;
        // The factory is asked with the media type as an int32; a description that has it so
        // and no children is asked as it is.
        const bool as_is = !description.HasChildren() &&
                           description.VariableTypeByID(kkaAssetMediaType) == yVarInt32 &&
                           description.AsInt32(kkaAssetMediaType, 0) == medt;
        yRecord asked;
        if (!as_is) {
            asked.Copy(description, true, false);
            if (medt) asked.SetInt32(kkaAssetMediaType, medt);
        }
        const long err = make_renderers(as_is ? description : asked, factory_info, &counted, made);
        // No renderers counts as failure even without an error code. With keep set, the asset is
        // added anyway and marked unlinked; otherwise the factory's code is returned, or -1 if it
        // gave none.
        if (err != 0 || made.empty()) {
            release_all(made);
            unlinked = true;
            if (!keep) return err != 0 ? err : -1;
        } else {
            // What the factory found is merged over the description. Its record tag is dropped
            // first and the description's is put back after, so the asset keeps its own tag.
            counted.RemoveXMLTag();
            copy.VariablePut(counted);
            copy.SetCString('xTag', description.AsCString('xTag', "asset"));
        }
    }
    // Reached with 0 for captures and for type texts without a media type. A capture with a single
    // audio renderer becomes kkaAudioCapture here.
    if (medt == 0) {
        medt = int32_t(MediaTypeForType(copy.AsCString(kkaAssetType, ""), made));
        copy.SetInt32(kkaAssetMediaType, medt);
    }

    yAutoCriticalWrite lock(&table_.Lock());
    if (!lock.Locked()) {
        release_all(made);
        return -1;
    }
    // asset() refuses both roots, so they are looked up directly. The table's root as parent makes
    // the asset private.
    yRecord* parent = parent_id == root_id_ ? table_.GetRecord(root_id_)
                      : parent_id == table_.RootID() ? table_.GetRecord(parent_id)
                                                     : asset(parent_id);
    if (!parent) {
        release_all(made);
        return -1;
    }
    // The slot id came along with the copied description and belongs to that record, not to the
    // new one. SetAssetVariables skips the same key.
    record->RemoveID(kRecordSlotID);
    if (!record->XMLTag()) record->SetXMLTag("asset");
    if (unlinked) record->SetBool(kkaAssetUnlinked, true);
    record->SetInt32(kkaAssetIconState, 0);

    const char* url = record->AsCString(kkaAssetURL, nullptr);
    // An asset without a URL gets no name, and a name key that is present is kept even if it is
    // empty.
    if (!record->ExistsID(kkaAssetUnique) && url && *url) {
        // Same form as NewUniqueNameBase, under the lock so the check and the add are one step.
        std::string machine;
        {
            std::lock_guard<std::mutex> g(g_settings_lock);
            machine = g_machine_id;
        }
        const yFSPath url_path(url);
        const char* leaf = url_path.GetLeaf();
        for (;;) {
            const int64_t t = next_time();
            char buf[96];
            std::snprintf(buf, sizeof buf, "%ld%ld", long(int32_t(uint64_t(t) >> 32)), long(int32_t(uint32_t(t))));
            std::string name = machine + buf;
            // With machine id "m", a time of 4294967301 and the URL "/a/clip.mov", the name is
            // "m15_clip.mov".
            if (leaf && *leaf) name += std::string("_") + leaf;
            if (!name_held(name)) {
                record->SetCString(kkaAssetUnique, name.c_str());
                break;
            }
        }
    }
    if (medt == kkaScene || medt == kkaMatte || medt == kkaBorder) {
        yString found;
        if (url && *url && ResolvePath(url, found)) record->SetCString(kkaAssetResolvedPath, found.CString());
        record->SetBool(kkaAssetDontSave, true);
    } else if (medt == kkaTitleTemplate || medt == kkaTransition || medt == kkaFilter) {
        record->SetBool(kkaAssetDontSave, true);
    }
    if (medt == kkaTitle || medt == kkaTitleTemplate) record->SetInt32(kkaAssetVeilTracks, 1);

    // The record is passed with get, not release, so that the unique_ptr still deletes it if the
    // table refuses it.
    const long id = parent->AddChild(record.get());
    if (id <= 0) {
        release_all(made);
        return -1;
    }
    yRecord* added = record.release();
    // Done after the add, when the record has its id and its final name; by_unique needs the id to
    // choose between holders.
    index_add(*added);
    install_tracks(*added, made);
    // Views list direct children of the asset root, so private and nested assets are left out. The
    // new id goes to the end whatever order the view was sorted in.
    if (parent->RecordID() == root_id_)
        for (View* v : views_)
            if (v->filtered && MatchesCriteria(*added, v->criteria)) v->ids.push_back(int32_t(id));
    // These empty tracks must come after install_tracks, which starts by removing tracks. A lazy
    // count of 2 gives two, and an unlinked asset gives one. Both cannot apply at once, since
    // unlinked is set only when the lazy count is 0.
    for (int32_t i = 0; i < lazy + (unlinked ? 1 : 0); ++i) {
        auto* track = new yRecord();
        if (added->AddChild(track) <= 0) delete track;
    }
    if (out_id) *out_id = id;
    return 0;
}

// Adds a private asset, directly under the table's root. It appears in no view and is found again
// through AssetIDByUniqueName.
long kaAssetManager::InsertAsset(const yRecord& description, long* out_id) {
    return AddAssetFromRecord(description, out_id, nullptr, table_.RootID(), false);
}

// An unknown id is no error here and returns 0 like a success.
long kaAssetManager::SetAssetVariables(long id, const yRecord& values) {
    yAutoCriticalWrite lock(&table_.Lock());
    yRecord* r = asset(id);
    if (!r) return 0;
    // Must come before the values change: afterwards the record may have another name and its old
    // index entry could not be found.
    index_remove(*r);
    r->SuspendNotifications();
    for (unsigned long i = 0; i < values.VariableCount(); ++i) {
        const uint32_t key = values.VariableID(i);
        if (key == 'xTag' || key == kRecordSlotID) continue;
        r->VariablePutOne(values, key);
    }
    r->ResumeNotifications();
    index_add(*r);
    // Comes last, because a changed value can move the asset into or out of a filtered view.
    refilter(int32_t(id));
    return 0;
}

long kaAssetManager::RemoveAsset(long id) {
    yRecord* taken = nullptr;
    {
        yAutoCriticalWrite lock(&table_.Lock());
        yRecord* r = asset(id);
        if (!r) return -1;
        // Tracks of this asset and of nested assets leave the list (destroyed after their last borrow).
        r->DoForEach(
            [](yRecord& rec, void* self) -> bool {
                auto* me = static_cast<kaAssetManager*>(self);
                if (rec.VariableCount() == 0) me->renderers_->RemoveRenderer(rec.RecordID());
                else me->index_remove(rec);
                return true;
            },
            this, 'vvvv');
        // Only the asset's own id has to go: nested assets and tracks are never put in a view's
        // list.
        for (View* v : views_) v->ids.erase(std::remove(v->ids.begin(), v->ids.end(), int32_t(id)), v->ids.end());
        private_pictures_.erase(std::remove(private_pictures_.begin(), private_pictures_.end(), int32_t(id)),
                                private_pictures_.end());
        if (missing_media_ == id) missing_media_ = 0;
        taken = r->Parent()->RemoveChildPtr(r);
    }
    // Deleted after the lock is released. By now the tree is out of the table, and the index, the
    // renderer list and the views no longer refer to it.
    delete taken;
    return 0;
}

// Sets the event on the public asset with this unique name. If there is none, the result is -1 and
// asset_id holds 0.
long kaAssetManager::SetShotIDByUniqueName(const char* unique_name, long event_id, long* asset_id) {
    if (asset_id) *asset_id = 0;
    yAutoCriticalWrite lock(&table_.Lock());
    yRecord* r = by_unique(unique_name, false);
    if (!r) return -1;
    r->SetInt32(kkaAssetShotID, int32_t(event_id));
    if (asset_id) *asset_id = r->RecordID();
    return 0;
}

void kaAssetManager::TouchIconState(long id) {
    yRecord* r = asset(id);
    if (r) r->TouchVariable(kkaAssetIconState, true);
}

// ---------------------------------------------------------------- renderers

long kaAssetManager::make_lazy(long asset_id) {
    // Works in three steps: copy the description and count the tracks under the read lock, make
    // the renderers with no lock, then look the asset up again under the write lock and install
    // them. Nothing from the first step can be trusted to still exist in the last, hence the
    // second lookup.
    yRecord description;
    long tracks = 0;
    {
        yAutoCriticalRead lock(&table_.Lock());
        yRecord* r = asset(asset_id);
        if (!r || r->AsInt32(kkaAssetLazyTracks, 0) <= 0) return -1;
        description.Copy(*r, false, false);
        yRecordIterator it(*r);
        for (it.Init(); it(); it.Next())
            if (it()->VariableCount() == 0) ++tracks;
    }
    // The copy goes to the factory as an ordinary description. The asset itself keeps its lazy
    // count.
    description.RemoveID(kkaAssetLazyTracks);
    std::vector<neRenderer*> made;
    const long err = make_renderers(description, nullptr, nullptr, made);
    if (err != 0) {
        release_all(made);
        return err;
    }
    yAutoCriticalWrite lock(&table_.Lock());
    yRecord* r = asset(asset_id);
    // The renderers are dropped when the asset has gone or their number differs from the tracks
    // counted before. It still returns 0, so callers have to borrow again to learn whether a
    // renderer is there.
    if (!r || static_cast<long>(made.size()) != tracks) {
        release_all(made);
        return 0;
    }
    size_t k = 0;
    yRecordIterator it(*r);
    // The renderer at position k goes to the k-th child without variables; nested assets are
    // passed over without using one up.
    for (it.Init(); it() && k < made.size(); it.Next()) {
        yRecord* t = it();
        if (t->VariableCount() != 0) continue;
        neRenderer* have = nullptr;
        if (renderers_->BorrowRenderer(t->RecordID(), &have)) {
            // Another thread made them first.
            renderers_->ReturnRenderer(t->RecordID());
            made[k++]->Destroy();
            continue;
        }
        renderers_->InstallRenderer(made[k++], t->RecordID(), int32_t(asset_id));
    }
    // Renderers are left over if the asset lost tracks between the two locks.
    for (; k < made.size(); ++k) made[k]->Destroy();
    return 0;
}

long kaAssetManager::MakeLazyRenderers(long asset_id) { return make_lazy(asset_id); }

// Makes new renderers for an existing asset and replaces its tracks, so track ids read earlier no
// longer hold. If making them fails, the old tracks stay. The unlinked flag is not touched here;
// RefreshCaptureAssets clears it afterwards.
long kaAssetManager::RecreateRenderers(long asset_id) {
    yRecord description;
    {
        yAutoCriticalRead lock(&table_.Lock());
        yRecord* r = asset(asset_id);
        if (!r) return -1;
        description.Copy(*r, false, false);
    }
    std::vector<neRenderer*> made;
    yRecord counted;
    if (make_renderers(description, nullptr, &counted, made) != 0 || made.empty()) {
        release_all(made);
        return -1;
    }
    {
        yAutoCriticalWrite lock(&table_.Lock());
        // Looked up again because the asset can be removed while the renderers are being made
        // without the lock.
        yRecord* r = asset(asset_id);
        if (!r) {
            release_all(made);
            return -1;
        }
        // The counts stored while the file did not open are replaced by what it holds now.
        for (uint32_t key : {kkaAssetVideoTracks, kkaAssetAudioTracks, kkaAssetStillTracks, kkaAssetAlphaTracks})
            if (counted.ExistsID(key)) r->SetInt32(key, counted.AsInt32(key, 0));
            else r->RemoveID(key);
        install_tracks(*r, made);
    }
    // Called outside the block above because it takes the table lock itself, and calls each new
    // renderer with the group.
    AttachTracksToBufferGroup(asset_id);
    return 0;
}

// On success the caller owns the renderer in out. It tries a duplicate of the installed one, then
// makes lazy renderers and tries once more, and last makes a fresh set from the description and
// keeps the one at the track's index.
long kaAssetManager::DuplicateTrackRenderer(long track_id, neRenderer** out) {
    if (!out) return -1;
    *out = nullptr;
    long owner = 0, index = -1;
    yRecord description;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool has = false;
        {
            yAutoCriticalRead lock(&table_.Lock());
            neRenderer* r = nullptr;
            if (renderers_->BorrowRenderer(int32_t(track_id), &r)) {
                has = true;
                *out = r->Duplicate();
                renderers_->ReturnRenderer(int32_t(track_id));
                if (*out) return 0;
            }
            yRecord* t = table_.GetRecord(track_id);
            if (!t || !t->Parent() || !asset(t->Parent()->RecordID())) return -1;
            owner = t->Parent()->RecordID();
            index = t->Parent()->FindIndexOfChild(t);
            description.Copy(*t->Parent(), false, false);
        }
        // A second round is worth it only if there was no renderer and make_lazy succeeded. A
        // renderer that is there but returned no duplicate would do the same again.
        if (has || attempt > 0 || make_lazy(owner) != 0) break;
    }
    // A renderer that cannot duplicate itself: a fresh one made from the asset's description.
    if (description.AsBool(kkaAssetUnlinked, false)) return -1;
    description.RemoveID(kkaAssetLazyTracks);
    std::vector<neRenderer*> made;
    if (make_renderers(description, nullptr, nullptr, made) == 0 && index >= 0 &&
        static_cast<size_t>(index) < made.size()) {
        *out = made[size_t(index)];
        // Nulled so that the loop below does not destroy the renderer just given to the caller.
        made[size_t(index)] = nullptr;
    }
    for (auto* r : made)
        if (r) r->Destroy();
    return *out ? 0 : -1;
}

// Gives the caller a renderer of its own for a track, by its child index. For an unlinked asset
// with substitute set, it is a copy of the missing-media asset's first track instead.
long kaAssetManager::PlaybackRenderer(long asset_id, neRenderer** out, long track_index, bool substitute) {
    if (!out) return -1;
    *out = nullptr;
    int32_t track = 0;
    bool use_missing = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool lazy_missing = false;
        {
            yAutoCriticalRead lock(&table_.Lock());
            yRecord* r = asset(asset_id);
            if (!r || track_index < 0 || static_cast<unsigned long>(track_index) >= r->ChildCount()) return -1;
            track = r->Child(static_cast<unsigned long>(track_index))->RecordID();
            neRenderer* have = nullptr;
            const bool has = renderers_->BorrowRenderer(track, &have);
            bool audio = false;
            if (has) {
                foMediaRecord f;
                // Stays false when the format cannot be read, so such a track is treated as not
                // audio.
                audio = have->GetFormat(f) == 0 && f.Type() == kfoAudio;
                renderers_->ReturnRenderer(track);
            }
            // An audio track that has its renderer is not replaced. An unlinked track without a
            // renderer is, since its kind cannot be known.
            if (substitute && r->AsBool(kkaAssetUnlinked, false) && missing_media_ && (!has || !audio)) {
                use_missing = true;
            } else if (!has && r->AsInt32(kkaAssetLazyTracks, 0) > 0 && attempt == 0) {
                lazy_missing = true;
            }
        }
        if (!lazy_missing) break;
        // The result is not checked: the second round looks again, and DuplicateTrackRenderer
        // reports the failure if there is still no renderer.
        make_lazy(asset_id);
    }
    if (use_missing) {
        int32_t missing_track = 0;
        {
            yAutoCriticalRead lock(&table_.Lock());
            yRecord* m = asset(missing_media_);
            if (m && m->ChildCount() > 0) missing_track = m->Child(0)->RecordID();
        }
        if (!missing_track) return -1;
        if (DuplicateTrackRenderer(missing_track, out) != 0) return -1;
        yAutoCriticalWrite lock(&table_.Lock());
        // Keeps the list bounded: with 4097 ids the oldest 2048 go, and the new one makes 2050.
        // IsMissingMediaRenderer no longer recognises the copies that were dropped.
        if (missing_copies_.size() > 4096) missing_copies_.erase(missing_copies_.begin(), missing_copies_.begin() + 2048);
        missing_copies_.push_back((*out)->RendererID());
        return 0;
    }
    return DuplicateTrackRenderer(track, out);
}

long kaAssetManager::QueryTrackInterface(long asset_id, long track_index, const char* name, void** out) {
    // TrackID takes and releases the lock itself, so the track may vanish before the next line.
    // The borrow then fails and the result is -1.
    const int32_t track = TrackID(asset_id, track_index);
    yAutoCriticalRead lock(&table_.Lock());
    neRenderer* r = nullptr;
    if (!track || !renderers_->BorrowRenderer(track, &r)) return -1;
    const long err = r->QueryInterface(name, out);
    renderers_->ReturnRenderer(track);
    return err;
}

long kaAssetManager::WriteTrackSettingsAt(long asset_id, yRecord& into, long flag, long track_index) {
    (void)flag;
    const int32_t track = TrackID(asset_id, track_index);
    yAutoCriticalRead lock(&table_.Lock());
    neRenderer* r = nullptr;
    if (!track || !renderers_->BorrowRenderer(track, &r)) return -1;
    r->ExportSettings(into);
    renderers_->ReturnRenderer(track);
    return 0;
}

// Goes through the indexes until the first one that fails, which is also the first nested asset or
// track without a renderer. One written track is enough for success.
long kaAssetManager::WriteTrackSettings(long asset_id, yRecord& into) {
    long wrote = 0;
    for (long i = 0;; ++i) {
        if (WriteTrackSettingsAt(asset_id, into, 0, i) != 0) break;
        ++wrote;
    }
    return wrote > 0 ? 0 : -1;
}

long kaAssetManager::ApplyTrackSettings(long asset_id, const yRecord& settings, long* timestamp, long track_index) {
    yAutoCriticalWrite lock(&table_.Lock());
    yRecord* a = asset(asset_id);
    if (!a) return -1;
    long result = -1;
    if (track_index >= 0 && static_cast<unsigned long>(track_index) < a->ChildCount()) {
        const int32_t track = a->Child(static_cast<unsigned long>(track_index))->RecordID();
        neRenderer* r = nullptr;
        if (renderers_->BorrowRenderer(track, &r)) {
            // The two calls report success differently, one with true and the other with 0.
            // Settings are imported only if the renderer did not take them as a description.
            result = (r->SetDescription(settings) || r->ImportSettings(settings) == 0) ? 0 : -1;
            renderers_->ReturnRenderer(track);
        }
    }
    // The timestamp goes up even when no track took the settings: from 4 it becomes 5 although the
    // result is -1.
    const int32_t t = a->AsInt32(kkaAssetTimestamp, 0) + 1;
    a->SetInt32(kkaAssetTimestamp, t);
    if (timestamp) *timestamp = t;
    return result;
}

long kaAssetManager::SleepOrWake(long asset_id, bool wake) {
    // Waking may start a decoder: the renderers are called with no table lock held (each one is
    // borrowed, so it cannot go away meanwhile).
    std::vector<int32_t> tracks;
    {
        yAutoCriticalRead lock(&table_.Lock());
        yRecord* a = asset(asset_id);
        if (!a) return -1;
        yRecordIterator it(*a);
        for (it.Init(); it(); it.Next())
            if (it()->VariableCount() == 0) tracks.push_back(it()->RecordID());
    }
    for (int32_t track : tracks) {
        neRenderer* r = nullptr;
        // A track without a renderer ends the call with -1, and the tracks before it keep their
        // new state. An asset with no tracks succeeds.
        if (!renderers_->BorrowRenderer(track, &r)) return -1;
        if (wake) r->Wake();
        else r->Sleep();
        renderers_->ReturnRenderer(track);
    }
    return 0;
}

// Recognises both the copies PlaybackRenderer handed out, by their renderer id, and the installed
// renderer of the missing-media asset, by its pointer.
bool kaAssetManager::IsMissingMediaRenderer(neRenderer* renderer) {
    if (!renderer) return false;
    yAutoCriticalRead lock(&table_.Lock());
    if (std::find(missing_copies_.begin(), missing_copies_.end(), renderer->RendererID()) != missing_copies_.end())
        return true;
    yRecord* m = asset(missing_media_);
    if (!m || m->ChildCount() == 0) return false;
    const int32_t track = m->Child(0)->RecordID();
    neRenderer* r = nullptr;
    if (!renderers_->BorrowRenderer(track, &r)) return false;
    const bool same = r == renderer;
    renderers_->ReturnRenderer(track);
    return same;
}

void kaAssetManager::AttachTracksToBufferGroup(long asset_id) {
    yAutoCriticalRead lock(&table_.Lock());
    yRecord* a = asset(asset_id);
    if (!a || !group_) return;
    yRecordIterator it(*a);
    for (it.Init(); it(); it.Next()) {
        const int32_t track = it()->RecordID();
        neRenderer* r = nullptr;
        // Nested assets and lazy tracks not yet made have no renderer under their id and are
        // passed over.
        if (!renderers_->BorrowRenderer(track, &r)) continue;
        r->AttachedToBufferGroup(group_);
        renderers_->ReturnRenderer(track);
    }
}

// ---------------------------------------------------------------- views

long kaAssetManager::CreateView(long* out) {
    yAutoCriticalWrite lock(&table_.Lock());
    auto* r = new yRecord("view");
    const long id = table_.InsertRecord(r);
    if (id <= 0) {
        delete r;
        return -1;
    }
    // A new view is unfiltered and shows every child of the asset root until SetViewCriteria is
    // called on it.
    auto* v = new View();
    v->id = int32_t(id);
    views_.push_back(v);
    if (out) *out = id;
    return 0;
}

// An unknown view id is not an error; the result is 0 either way.
long kaAssetManager::DestroyView(long view_id) {
    yAutoCriticalWrite lock(&table_.Lock());
    for (size_t i = 0; i < views_.size(); ++i)
        if (views_[i]->id == view_id) {
            delete views_[i];
            views_.erase(views_.begin() + long(i));
            table_.RemoveRecord(view_id);
            break;
        }
    return 0;
}

bool kaAssetManager::MatchesCriteria(const yRecord& asset, const yRecord& criteria) {
    // 0 asks for all, 1 for any and 2 for not. A missing operator means all.
    long op = 0;
    const yVariable* opv = criteria.Variable(kkaFilterOperator);
    if (opv) {
        const yVariableType t = criteria.VariableTypeByID(kkaFilterOperator);
        if (t == yVarInt32 || t == yVarUInt32) op = opv->AsInt32(0);
        else {
            const char* s = opv->AsCString("");
            const char c = s ? s[0] : 0;
            // Text is judged by its first letter in either case: "or" gives 1, "not" gives 2, and
            // anything else, including empty text, gives 0.
            op = (c == 'O' || c == 'o') ? 1 : (c == 'N' || c == 'n') ? 2 : 0;
        }
    }
    // Child records are criteria of their own, tested by recursion. With operator 1 one matching
    // child is enough; with the others the first mismatch decides. The variables of this record
    // are then tested in addition.
    if (criteria.HasChildren()) {
        bool any = false;
        yRecordIterator it(criteria);
        for (it.Init(); it(); it.Next()) {
            const bool m = MatchesCriteria(asset, *it());
            if (m) any = true;
            else if (op != 1) return false;
        }
        if (op == 1 && !any) return false;
    }
    for (unsigned long i = 0; i < criteria.VariableCount(); ++i) {
        const uint32_t key = criteria.VariableID(i);
        // These keys describe the criteria record itself and are not conditions on the asset.
        if (key == kRecordSlotID || key == kkaFilterOperator || key == 'xTag') continue;
        const yVariableType t = criteria.VariableType(i);
        if (t == yVarInt32 || t == yVarUInt32) {
            const int32_t want = criteria.AsInt32(key, 0);
            // A key the asset lacks reads as 0, so a wanted 0 also matches assets without that
            // key.
            const int32_t have = asset.AsInt32(key, 0);
            if (op == 2 ? have == want : have != want) return false;
        } else {
            const char* want = criteria.AsCString(key, "");
            // Empty text sets no condition, so it does not exclude assets that lack the key.
            if (!want || !*want) continue;
            char buf[64];
            const char* have = asset.AsCString(key, nullptr, &buf);
            if (!have || !*have) return false;
            // A result of 0 means a match. The wanted text may stand anywhere and case is ignored:
            // "CLIP" matches "my clip 01".
            if (yBabel::Compare(have, want, yBabel::kContains | yBabel::kIgnoreCase | yBabel::kUnicode) != 0)
                return false;
        }
    }
    return true;
}

long kaAssetManager::SetViewCriteria(long view_id, const yRecord& criteria, uint32_t order_key) {
    // Id 0 stands for all assets in the lookup methods and has no View to hold criteria.
    if (view_id == 0) return -1;
    yAutoCriticalWrite lock(&table_.Lock());
    View* v = view(view_id);
    yRecord* root = table_.GetRecord(root_id_);
    if (!v || !root) return -1;
    // Any non-zero value means filtered. From here on the view answers from its own list, even an
    // empty one.
    ++v->filtered;
    v->ids.clear();
    std::vector<OrderEntry> entries;
    if (order_key) entries.reserve(root->ChildCount());
    yRecordIterator it(*root);
    for (it.Init(); it(); it.Next()) {
        if (!MatchesCriteria(*it(), criteria)) continue;
        // The order key is read while the record is at hand, not looked up again to sort.
        if (order_key) entries.push_back(OrderEntry{it()->RecordID(), true, it()->Variable(order_key), false, 0});
        else v->ids.push_back(it()->RecordID());
    }
    if (order_key) sort_entries(entries, v->ids);
    // Kept so that refilter and AddAssetFromRecord can test assets later. The order key is not
    // kept, so assets added afterwards stay at the end until SortView is called.
    v->criteria.Copy(criteria, true, false);
    yRecord* vr = table_.GetRecord(view_id);
    // Touched last, when the list and the criteria already agree.
    if (vr) vr->TouchVariable(kkaFilterChanged, true);
    return 0;
}

long kaAssetManager::GetViewCriteria(long view_id, yRecord& out) {
    yAutoCriticalRead lock(&table_.Lock());
    View* v = view(view_id);
    if (!v) return -1;
    out.Copy(v->criteria, true, false);
    return 0;
}

void kaAssetManager::SortView(long view_id, uint32_t key) {
    yAutoCriticalWrite lock(&table_.Lock());
    View* v = view(view_id);
    // An unfiltered view has no list to sort; its order is that of the asset root's children.
    if (!v || !v->filtered) return;
    // Each asset's key looked up once, not per comparison.
    std::vector<OrderEntry> entries;
    entries.reserve(v->ids.size());
    for (int32_t id : v->ids) {
        const yRecord* r = table_.GetRecord(id);
        entries.push_back(OrderEntry{id, r != nullptr, r ? r->Variable(key) : nullptr, false, 0});
    }
    sort_entries(entries, v->ids);
}

// View 0 and unfiltered views count the asset root's children. An unknown view gives 0, the same
// as an empty one.
long kaAssetManager::AssetCount(long view_id) {
    yAutoCriticalRead lock(&table_.Lock());
    View* v = view_id ? view(view_id) : nullptr;
    if (view_id && !v) return 0;
    if (!v || !v->filtered) return long(table_.CountChildren(root_id_));
    return long(v->ids.size());
}

long kaAssetManager::IndexOfAsset(long view_id, long asset_id) {
    yAutoCriticalRead lock(&table_.Lock());
    View* v = view_id ? view(view_id) : nullptr;
    if (view_id && !v) return -1;
    if (v && v->filtered) {
        auto it = std::find(v->ids.begin(), v->ids.end(), int32_t(asset_id));
        return it == v->ids.end() ? -1 : long(it - v->ids.begin());
    }
    yRecord* root = table_.GetRecord(root_id_);
    yRecord* r = table_.GetRecord(asset_id);
    // Private and nested assets and tracks have another parent and so have no index here.
    if (!root || !r || r->Parent() != root) return -1;
    return root->FindIndexOfChild(r);
}

long kaAssetManager::AssetIDAtIndex(long view_id, long index) {
    yAutoCriticalRead lock(&table_.Lock());
    return id_at(view_id, index);
}

// Shared by callers that already hold the table lock, as it takes none. An unknown view or an
// index out of range gives 0.
long kaAssetManager::id_at(long view_id, long index) {
    View* v = view_id ? view(view_id) : nullptr;
    if ((view_id && !v) || index < 0) return 0;
    if (v && v->filtered) return static_cast<size_t>(index) < v->ids.size() ? v->ids[size_t(index)] : 0;
    const long id = table_.ChildAt(root_id_, static_cast<unsigned long>(index));
    return id > 0 ? id : 0;
}

// Fills out in the order id_at uses. An unknown view gives -1 with an empty list, so it can be
// told from a view with no assets.
long kaAssetManager::AssetIDs(long view_id, std::vector<int32_t>& out) {
    out.clear();
    yAutoCriticalRead lock(&table_.Lock());
    View* v = view_id ? view(view_id) : nullptr;
    if (view_id && !v) return -1;
    if (v && v->filtered) {
        out = v->ids;
        return 0;
    }
    const yRecord* root = table_.GetRecord(root_id_);
    if (!root) return 0;
    out.reserve(root->ChildCount());
    yRecordIterator it(*root);
    for (it.Init(); it(); it.Next()) out.push_back(it()->RecordID());
    return 0;
}

// ---------------------------------------------------------------- devices and resources

bool kaAssetManager::ResolvePath(const char* path, yString& out) {
    if (!path || !*path) return false;
    // The path as given comes first. For "x.png" with folders "/a" and "/b", the tries are
    // "x.png", "/a/x.png" and "/b/x.png", and the first that exists wins.
    if (exists(path)) {
        out = path;
        return true;
    }
    std::vector<std::string> folders;
    {
        yAutoCriticalRead lock(&table_.Lock());
        // Copied so that the file checks below do not go through a list that AddSearchFolder may
        // be growing.
        folders = search_folders_;
    }
    for (const auto& f : folders) {
        yFSPath p(f.c_str());
        p.GoChild(path);
        if (exists(p.CString())) {
            out = p.CString();
            return true;
        }
    }
    return false;
}

long kaAssetManager::MediaTypeForType(const char* type, const std::vector<neRenderer*>& renderers) {
    if (!type) return 0;
    if (!std::strcmp(type, "file")) return kkaMediaFile;
    if (!std::strcmp(type, "capture")) {
        // Several renderers make a combined capture whatever their formats are; a single one is
        // judged by its format. With none the answer stays 0.
        if (renderers.size() > 1) return kkaCapture;
        if (renderers.empty()) return 0;
        foMediaRecord f;
        if (renderers[0]->GetFormat(f) != 0) return 0;
        return f.Type() == kfoAudio ? kkaAudioCapture : f.Type() == kfoVideo ? kkaVideoCapture : 0;
    }
    if (!std::strcmp(type, "veil")) return kkaTitle;
    if (!std::strcmp(type, "veil_template")) return kkaTitleTemplate;
    if (!std::strcmp(type, "transition")) return kkaTransition;
    if (!std::strcmp(type, "filter")) return kkaFilter;
    if (!std::strcmp(type, "border")) return kkaBorder;
    return 0;
}

// Adds what the factory offers below the asset root and returns how many were added. One failure
// does not stop the rest: it becomes an error record with the code and the name.
long kaAssetManager::AddFactoryAssets(yRecord& errors) {
    if (!factory_) return 0;
    yRecord offered;
    factory_->OfferedDescriptions(offered);
    void (*loading)(const char*);
    {
        std::lock_guard<std::mutex> g(g_settings_lock);
        loading = g_loading;
    }
    long added = 0;
    yRecordIterator it(offered);
    for (it.Init(); it(); it.Next()) {
        const yRecord& d = *it();
        const char* url = d.AsCString(kkaAssetURL, nullptr);
        const char* unique = d.AsCString(kkaAssetUnique, nullptr);
        // An offer needs both a URL and a unique name. The name is looked for on the public and
        // the private side, so calling this again does not add the same asset twice.
        if (!url || !unique || FindAssetByUniqueName(unique) || AssetIDByUniqueName(unique)) continue;
        if (loading) loading(d.AsCString(kkaAssetName, ""));
        long id = 0;
        const long err = AddAssetFromRecord(d, &id, nullptr, root_id_, false);
        if (err != 0) {
            auto* e = new yRecord("error");
            e->SetInt32("error", int32_t(err));
            e->SetCString(kkaAssetName, d.AsCString(kkaAssetName, ""));
            // The record is deleted only if errors did not take it in; once it has a parent, it
            // belongs to that.
            if (errors.AddChild(e) <= 0 && !e->Parent()) delete e;
        } else {
            ++added;
        }
    }
    return added;
}

long kaAssetManager::RefreshCaptureAssets(std::vector<int32_t>& relinked, std::vector<int32_t>& unlinked,
                                          std::vector<int32_t>* added) {
    if (!factory_) return -1;
    factory_->RefreshDescriptions();
    yRecord offered;
    factory_->OfferedDescriptions(offered);
    // Holds the id and unique name of each capture asset present before the refresh. Matches are
    // struck off below, and what remains has no offer any more. With assets A and B and capture
    // offers A and C, C is added and B is unlinked.
    std::vector<std::pair<int32_t, std::string>> collected;
    {
        yAutoCriticalRead lock(&table_.Lock());
        if (const yRecord* root = table_.GetRecord(root_id_)) {
            yRecordIterator it(*root);
            for (it.Init(); it(); it.Next()) {
                const int32_t m = it()->AsInt32(kkaAssetMediaType, 0);
                if (m == kkaVideoCapture || m == kkaAudioCapture || m == kkaCapture)
                    collected.emplace_back(it()->RecordID(), it()->AsCString(kkaAssetUnique, ""));
            }
        }
    }
    yRecordIterator offer(offered);
    for (offer.Init(); offer(); offer.Next()) {
        const yRecord& d = *offer();
        // An offer without a URL is passed over, so an asset of that name stays in the list and is
        // unlinked at the end.
        if (!d.AsCString(kkaAssetURL, nullptr)) continue;
        const char* unique = d.AsCString(kkaAssetUnique, "");
        auto it = std::find_if(collected.begin(), collected.end(), [&](auto& c) { return c.second == unique; });
        if (it != collected.end()) {
            bool linked = true;
            IsAssetLinked(it->first, &linked);
            // All steps must succeed for the asset to count as linked again. If one fails it stays
            // unlinked and is reported in neither list.
            if (!linked && RecreateRenderers(it->first) == 0 && SleepOrWake(it->first, true) == 0) {
                yRecord v;
                v.SetBool(kkaAssetUnlinked, false);
                // Going through SetAssetVariables also refilters the views. The flag is then
                // removed altogether, since a missing one already means linked.
                SetAssetVariables(it->first, v);
                yAutoCriticalWrite lock(&table_.Lock());
                if (yRecord* a = asset(it->first)) a->RemoveID(kkaAssetUnlinked);
                relinked.push_back(it->first);
            }
            // Struck off whether or not relinking worked, because the device was offered and is
            // not gone.
            collected.erase(it);
        } else if (!std::strcmp(d.AsCString(kkaAssetType, ""), "capture") && !FindAssetByUniqueName(unique)) {
            long id = 0;
            if (AddAssetFromRecord(d, &id, nullptr, root_id_, false) == 0) {
                // AddAssetFromRecord does not attach the tracks of the new asset itself, so it is
                // done here once the id is known.
                AttachTracksToBufferGroup(id);
                (added ? *added : relinked).push_back(int32_t(id));
            }
        }
    }
    // Assets already unlinked before the call and still not offered are listed again, so unlinked
    // holds all absent captures and not just the new losses.
    for (auto& c : collected) {
        {
            yAutoCriticalWrite lock(&table_.Lock());
            if (yRecord* a = asset(c.first)) a->SetBool(kkaAssetUnlinked, true);
        }
        unlinked.push_back(c.first);
        // Called after the block above has released the write lock, because SleepOrWake calls the
        // renderers with no table lock held.
        SleepOrWake(c.first, false);
    }
    return 0;
}
