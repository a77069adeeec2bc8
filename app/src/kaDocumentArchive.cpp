// Lock order: the theater's lock, then the asset table's (taken inside by the asset manager).
#include "kaDocumentArchive.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foOutputAccessor.h"
#include "kaAssetManager.h"
#include "kaFilterImages.h"
#include "kaKeyNames.h"
#include "kaTheaterPlayer.h"
#include "neEventAccessor.h"
#include "neKeys.h"
#include "neTheater.h"
#include "yCriticalRW.h"
#include "yFSPath.h"
#include "yBuffer.h"
#include "yFileStream.h"
#include "yMemoryStream.h"
#include "yOS.h"
#include "yRecord.h"
#include "yRecordWalk.h"
#include "yStream.h"
#include "yStringID.h"
#include "yTable.h"
#include "yTrace.h"
#include "yXML.h"
#include "uUrv.h"

namespace {

constexpr uint32_t kTag = 'xTag';
constexpr uint32_t kTextTag = 'xTxt';
const char* const kTextName = "_xml_text";

uint32_t name_id(const char* name) { return uint32_t(yStringID::ID(name)); }

// A text node as the reader makes them ("_xml_text").
bool is_text_node(const yRecord& r) {
    const char* tag = r.XMLTag(nullptr);
    return tag && !std::strcmp(tag, kTextName);
}

bool is_text(const yRecord& r) { return is_text_node(r) || r.ExistsID(kTextTag); }

bool is_attachment(const yRecord& r) { return r.ExistsID(kneAttachment); }

int32_t event_type(const yRecord& r) { return is_attachment(r) ? 0 : r.AsInt32(kneEventType, 0); }

// The variable as text, whatever its type; "" when missing.
std::string text_of(const yRecord& r, uint32_t key) {
    char buffer[64];
    const char* t = r.AsCString(key, nullptr, &buffer);
    return t ? t : "";
}

// Makes the variable a text (the reader may have typed it by its shape).
void make_text(yRecord& r, uint32_t key) {
    if (!r.ExistsID(key) || r.VariableTypeByID(key) == yVarText) return;
    const std::string t = text_of(r, key);
    r.SetCString(key, t.c_str(), 2);
}

yRecord* attachment_of(yRecord& event, uint32_t kind) {
    return const_cast<yRecord*>(neEventAccessor::AttachmentOf(event, kind));
}

yRecord* filter_list_of(yRecord& event) { return attachment_of(event, kneAttachFilterList); }

}  // namespace

void kaDocumentArchive::RemoveKeepingOrder(yRecord& r, uint32_t id) {
    if (!r.ExistsID(id)) return;
    std::vector<yVariable> rest;
    bool after = false;
    for (unsigned long i = 0; i < r.VariableCount(); ++i) {
        const uint32_t v = r.VariableID(i);
        if (v == id) {
            after = true;
            continue;
        }
        if (!after) continue;
        yVariable copy;
        r.VariableGet(copy, v);
        rest.push_back(copy);
    }
    r.RemoveID(id);
    for (const yVariable& v : rest) r.RemoveID(v.VariableID());
    for (const yVariable& v : rest) r.VariablePutOne(v);
}

namespace {

// What reading makes of every record of the file before it is used: a record written without a
// name ("xml_tag") loses it again, and sealed passwords are opened. Both are done once per record
// (doing them again changes nothing).
void make_ready(yRecord& r, foOutputAccessor::PasswordRestorer& passwords) {
    const char* tag = r.XMLTag(nullptr);
    if (tag && !std::strcmp(tag, "xml_tag")) kaDocumentArchive::RemoveKeepingOrder(r, kTag);
    passwords.Restore(r);
}

void make_ready_tree(yRecord& top, foOutputAccessor::PasswordRestorer& passwords) {
    top.Walk(
        [](yRecord& r, long, void* c) {
            make_ready(r, *static_cast<foOutputAccessor::PasswordRestorer*>(c));
            return true;
        },
        &passwords, yRecord::kMaxTreeDepth);
}

// A bounded reader over the caller's stream: more than limit bytes make the read fail.
class CappedStream : public yStream {
public:
    CappedStream(yStream& source, unsigned long limit) : yStream(kCanRead | kReadable), source_(source), left_(limit) {}
    const char* Name() override { return source_.Name(); }
    unsigned long OptimalBufferSize() override { return 65536; }
    long ReadAll(yBuffer*) override { return -1; }
    long ReadAll(char**, unsigned long*) override { return -1; }
    long Write(const char*, unsigned long, unsigned long*) override { return -1; }
    long Read(char* data, unsigned long size, unsigned long* got) override {
        if (got) *got = 0;
        unsigned long n = 0;
        const long status = source_.Read(data, size, &n);
        if (n > left_) {
            yTraceNote("kaDocumentArchive -- the document is larger than %lu bytes; refused\n",
                       kaDocumentArchive::kMaxFileSize);
            over_ = true;
            return -1;
        }
        left_ -= n;
        if (got) *got = n;
        return status;
    }
    bool Over() const { return over_; }

private:
    yStream& source_;
    unsigned long left_;
    bool over_ = false;
};

// Record id -> value, for the names a save looks up by id: filled, then sealed, then read. The
// ids of a table's records are given out in order, so those of a list lie close together: the
// values are then found through an array indexed by id from the smallest, which the shots, naming
// the assets mostly in the same order, read in order. Ids spread wider are sorted and searched.
template <class Value>
class IdTable {
public:
    void Reserve(size_t count) { entries_.reserve(count); }
    void Add(int32_t id, const Value& value) { entries_.push_back({id, value}); }
    // After the last Add; an id added more than once keeps its first value.
    void Seal() {
        if (entries_.empty()) return;
        low_ = high_ = entries_.front().id;
        for (const Entry& e : entries_) {
            low_ = std::min(low_, e.id);
            high_ = std::max(high_, e.id);
        }
        const uint64_t span = uint64_t(int64_t(high_) - int64_t(low_)) + 1;
        if (span <= 8 * uint64_t(entries_.size()) + 64) {
            dense_.assign(size_t(span), 0);
            for (size_t i = 0; i < entries_.size(); ++i) {
                uint32_t& slot = dense_[size_t(int64_t(entries_[i].id) - low_)];
                if (slot == 0) slot = uint32_t(i + 1);
            }
        } else {
            std::stable_sort(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; });
        }
    }
    const Value* Find(int32_t id) const {
        if (entries_.empty() || id < low_ || id > high_) return nullptr;
        if (!dense_.empty()) {
            const uint32_t slot = dense_[size_t(int64_t(id) - low_)];
            return slot ? &entries_[slot - 1].value : nullptr;
        }
        auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const Entry& e, int32_t key) { return e.id < key; });
        return it != entries_.end() && it->id == id ? &it->value : nullptr;
    }

private:
    struct Entry {
        int32_t id;
        Value value;
    };
    std::vector<Entry> entries_;
    std::vector<uint32_t> dense_;   // entry number + 1 by id - low_, 0 for none
    int32_t low_ = 0;
    int32_t high_ = 0;
};

// What writing needs of the assets, taken under the asset table's lock: the names in one text,
// found by the offsets the tables hold (sealed once every name is in).
struct AssetNames {
    std::string text;                  // each name followed by a zero byte
    IdTable<size_t> unique;            // any level below the asset root
    struct Shot {
        size_t unique = 0;
        bool dont_save = false;
    };
    IdTable<Shot> shots;               // by 'hsid', direct children only

    size_t add(const yRecord& r, uint32_t key) {
        const size_t at = text.size();
        char buffer[64];
        const char* t = r.AsCString(key, nullptr, &buffer);
        text.append(t ? t : "");
        text.push_back('\0');
        return at;
    }
    const char* at(size_t offset) const { return text.c_str() + offset; }
    const char* name(int32_t id) const {
        const size_t* offset = unique.Find(id);
        return offset ? at(*offset) : nullptr;
    }
};

void collect_names(const yRecord& r, AssetNames& names, long level);

// The names of one asset (not a track) and of the assets below it.
void name_asset(const yRecord& a, AssetNames& names, long level) {
    if (a.ExistsID(kkaAssetUnique) && a.RecordID()) names.unique.Add(a.RecordID(), names.add(a, kkaAssetUnique));
    if (level == 0 && a.ExistsID(kkaAssetShotID))
        names.shots.Add(a.AsInt32(kkaAssetShotID, 0),
                        AssetNames::Shot{names.add(a, kkaAssetUnique), a.AsBool(kkaAssetDontSave, false)});
    if (level < 256) collect_names(a, names, level + 1);
}

void collect_names(const yRecord& r, AssetNames& names, long level) {
    yRecordIterator it(r);
    for (it.Init(); it(); it.Next())
        if (it()->VariableCount() != 0) name_asset(*it(), names, level);   // else a track
}

}  // namespace

// ---------------------------------------------------------------- set-up

kaDocumentArchive::kaDocumentArchive(kaAssetManager& assets, kaTheaterPlayer& player)
    : assets_(assets), player_(player), root_(new yRecord()) {
    RegisterKeyNames();
}

void kaDocumentArchive::RegisterKeyNames() {
    static std::once_flag once;
    std::call_once(once, [] {
        uUrv::RegisterVocabulary();
        neRegisterKeyNames();
        kaAssetManager::RegisterKeyNames();
        foOutputAccessor::RegisterVariableNames();
        kaRegisterKeyNames();
        yStringID* registry = yStringID::Default();
        registry->Add('kaSC', "ka_last_clicked_shot");
        registry->Add('kaDu', "ka_duration");
    });
}

kaDocumentArchive::~kaDocumentArchive() {
    delete root_;
    reference_keys_.clear();
}

void kaDocumentArchive::AddAssetReferenceKey(uint32_t key) { reference_keys_.push_back(key); }

const char* kaDocumentArchive::OSName() {
    static const std::string name = [] {
        char buffer[64] = {};
        yOS::GetShortName(buffer);
        return std::string(buffer);
    }();
    return name.c_str();
}

const yXMLTextKeys& kaDocumentArchive::TextKeys() {
    static const std::vector<uint32_t> ids = [] {
        std::vector<uint32_t> v = {kkaAssetName, kkaAssetType, kkaAssetURL,   kkaAssetUnique, kkaAssetResolvedPath,
                                   'text',       kneParamName, kneParamValue, kneConfigName,  kneBorder,
                                   name_id("original_document_path"), name_id("os"), name_id("preset")};
        const yXMLTextKeys& output = foOutputAccessor::TextKeys();
        v.insert(v.end(), output.ids, output.ids + output.count);
        return v;
    }();
    static const yXMLTextKeys keys{ids.data(), ids.size()};
    return keys;
}

// ---------------------------------------------------------------- elements

void kaDocumentArchive::AddElement(const char* name, const yRecord& record) {
    yRecord* copy = yRecord::CopySubtree(record, false);
    if (!copy) return;
    copy->SetXMLTag(name);
    if (root_->AddChild(copy) <= 0 && !copy->Parent()) delete copy;
}

long kaDocumentArchive::FindElement(const char* name, yRecord& into) {
    // Not below the lists read: an element there is an asset's or a shot's, not the document's.
    const yRecord* found = yXML::LocateTag(*root_, kTag, name, [this](const yRecord& r) { return outside_lists(r); });
    if (!found) return -1;
    return into.Copy(*found, true, false) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- version check

long kaDocumentArchive::CheckVersion(yStream& stream, long current_version, const yRecord& kept_text_tags) {
    current_path_ = stream.Name();
    asset_list_ = shot_list_ = nullptr;
    failure_.clear();
    const std::string too_large = "it is larger than " + std::to_string(kMaxFileSize) + " bytes";
    unsigned long size = 0;
    if (stream.StreamSize(&size) == 0 && size > stream.Position() && size - stream.Position() > kMaxFileSize) {
        yTraceNote("kaDocumentArchive::CheckVersion -- the document is larger than %lu bytes; refused\n",
                   kMaxFileSize);
        failure_ = too_large;
        return -1;
    }
    const bool keep_text = kept_text_tags.ChildCount() > 0 || kept_text_tags.VariableCount() > 0;
    const unsigned long options =
        keep_text ? (yXML::kAttributes | yXML::kText) : (yXML::kAttributes | yXML::kText | yXML::kTrimText);
    CappedStream capped(stream, kMaxFileSize);
    const long err = yXML::ParseStream(options, root_, &capped, &TextKeys());
    // A root element of another name is another kind of file, however it goes on.
    const char* root_tag = root_->XMLTag(nullptr);
    if (root_tag && std::strcmp(root_tag, "document") != 0) {
        failure_ = std::string("its root element is <") + root_tag + ">, not a document's";
        return kNotADocument;
    }
    if (capped.Over()) {
        failure_ = too_large;
        return -1;
    }
    if (err != 0) {
        failure_ = yXML::LastReadError();
        if (failure_.empty()) failure_ = root_tag ? "it ends before the document does" : "it holds no document";
        return err;
    }

    static const uint32_t kVersion = name_id("version");
    const long version = root_->ExistsID(kVersion) ? long(root_->AsInt32(kVersion, 0)) : 0;
    if (version < 1 || version > current_version) {
        failure_ = version < 1 ? "it has no version" : "its version is " + std::to_string(version);
        return -11201;
    }
    if (version < current_version) return -11202;
    if (keep_text) {
        // Text is kept only below the listed elements.
        yRecordIterator it(*root_);
        for (it.Init(); it();) {
            yRecord* child = it();
            if (is_text(*child)) {
                delete it.RmCurrent();
                it.Next();
                continue;
            }
            const char* tag = child->XMLTag("");
            bool listed = false;
            yRecordIterator kept(kept_text_tags);
            for (kept.Init(); kept() && !listed; kept.Next())
                listed = !std::strcmp(kept()->XMLTag(""), tag) || !std::strcmp(text_of(*kept(), 'valu').c_str(), tag);
            if (!listed) yXML::StripText(*child, true);
            it.Next();
        }
    }
    return 0;
}

// ---------------------------------------------------------------- reading

long kaDocumentArchive::ReadDocument(long current_version) {
    (void)current_version;
    // The lists are found first: the records outside them are made ready in one walk that passes
    // over them, and each asset and shot as it is read, so that no walk of its own reads every
    // record of the file once more. Nothing below is changed by making records ready.
    asset_list_ = yXML::LocateTag(*root_, kTag, "assets");
    yRecord* chroma_keys = nullptr;
    yFindPreorder(
        *root_,
        [&](yRecord& r) {
            const char* tag = r.XMLTag(nullptr);
            if (!tag) return false;
            if (!chroma_keys && !std::strcmp(tag, "chroma_key_configurations")) chroma_keys = &r;
            else if (!shot_list_ && !std::strcmp(tag, "shots")) shot_list_ = &r;
            return chroma_keys && shot_list_;
        },
        [this](const yRecord& r) { return outside_lists(r); });
    foOutputAccessor::PasswordRestorer passwords;
    // A list that is not the document's own element (found below another one) is made ready
    // with what holds it.
    yFindPreorder(
        *root_,
        [&](yRecord& r) {
            make_ready(r, passwords);
            return false;
        },
        [this](const yRecord& r) { return !read_in_place(&r); });
    const auto ready = [&passwords](yRecord& top) { make_ready_tree(top, passwords); };
    static const uint32_t kOriginal = name_id("original_document_path");
    static const uint32_t kOS = name_id("os");
    original_path_ = text_of(*root_, kOriginal).c_str();
    foreign_ = root_->ExistsID(kOS) && text_of(*root_, kOS) != OSName();
    if (foreign_) {
        yString converted(original_path_);
        if (char* p = converted.PreallocatedBuffer()) yFSPath::ConvertStringToLocalPathStyle(p);
        original_path_ = converted;
    }
    long err = read_assets(asset_list_, ready);
    if (err != 0) failure_ = "its assets cannot be read";
    if (err == 0) {
        read_chroma_keys(chroma_keys);
        err = read_shots(shot_list_, ready);
        if (err != 0) failure_ = "its shots cannot be read";
    }
    passwords.Finish();
    return err;
}

bool kaDocumentArchive::Relocate(const char* path, const char* original, const char* current, bool foreign,
                                 yString& out) {
    if (!path || !*path || !original || !*original || !current || !*current) return false;
    std::string from = original;
    if (foreign)
        for (char& c : from)
            if (c == '\\') c = '/';
    yFSPath from_folder(from.c_str());
    from_folder.GoParent();
    yFSPath to_folder(current);
    to_folder.GoParent();
    std::string base = from_folder.CString();
    if (base.empty() || to_folder.IsEmpty()) return false;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const size_t n = base.size();
    if (std::strncmp(path, base.c_str(), n) != 0) return false;
    // Whole components only: "/show" is not the folder of "/showreel/a.mov".
    if (base != "/" && path[n] != '/') return false;
    std::string rest = path + n;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    if (rest.empty()) return false;
    if (foreign)
        for (char& c : rest)
            if (c == '\\') c = '/';
    to_folder.GoChild(rest.c_str());
    out = to_folder.CString();
    return true;
}

namespace {

// Hands settings to a track and keeps the asset's stored timestamp: reading changes nothing of it.
void apply_settings_as_read(kaAssetManager& assets, long asset_id, const yRecord& settings, long track) {
    yRecord before;
    {
        yAutoCriticalRead lock(&assets.Table().Lock());
        const yRecord* a = assets.Table().GetRecord(asset_id);
        if (a && a->ExistsID(kkaAssetTimestamp)) before.VariablePutOne(*a, kkaAssetTimestamp);
    }
    assets.ApplyTrackSettings(asset_id, settings, nullptr, track);
    yAutoCriticalWrite lock(&assets.Table().Lock());
    yRecord* a = assets.Table().GetRecord(asset_id);
    if (!a) return;
    if (before.ExistsID(kkaAssetTimestamp))
        a->SetInt32(kkaAssetTimestamp, before.AsInt32(kkaAssetTimestamp, 0), 2);
    else
        a->RemoveID(kkaAssetTimestamp);
}

}  // namespace

bool kaDocumentArchive::read_in_place(const yRecord* r) const {
    return r && !outside_lists(*r) && r->Parent() == root_;
}

long kaDocumentArchive::read_assets(yRecord* list, const std::function<void(yRecord&)>& ready) {
    if (!list) return -1;
    assets_.ReserveUniqueNames(list->ChildCount());
    // Text is stripped (as yXML::StripText does) from each element as it is read: a pass of its
    // own over a large list would read every asset from memory once more. Each element of the
    // document's own list is freed once read (nothing looks below it again), so that the asset
    // table's records take its memory while it is still in the caches.
    const bool in_place = read_in_place(list);
    yRecordIterator it(*list);
    for (it.Init(); it(); it.Next()) {
        if (is_text_node(*it())) {
            delete it.RmCurrent();
            continue;
        }
        const std::unique_ptr<yRecord> taken(in_place ? it.RmCurrent() : nullptr);
        yRecord& element = taken ? *taken : *it();
        if (in_place) ready(element);   // else made ready with what holds the list
        yXML::StripText(element, true);
        if (std::strcmp(element.XMLTag(""), "asset") != 0) continue;
        make_text(element, kkaAssetUnique);
        const std::string unique = text_of(element, kkaAssetUnique);
        if (unique.empty()) continue;
        // A shot id names an event of another run; reading the shots sets it anew.
        kaDocumentArchive::RemoveKeepingOrder(element, kkaAssetShotID);
        if (foreign_ && element.ExistsID(kkaAssetURL)) {
            std::string url = text_of(element, kkaAssetURL);
            for (char& c : url)
                if (c == '\\') c = '/';
            element.SetCString(kkaAssetURL, url.c_str(), 2);
        }
        const long found = assets_.FindAssetByUniqueName(unique.c_str());
        if (found) {
            yAutoCriticalWrite lock(&player_.Theater().Lock());
            apply_settings_as_read(assets_, found, element, 0);
            continue;
        }
        const int32_t media_type = element.AsInt32(kkaAssetMediaType, 0);
        if (media_type == kkaTransition || media_type == kkaFilter) continue;
        long id = 0;
        if (media_type == kkaMediaFile) {
            const std::string url = text_of(element, kkaAssetURL);
            if (!yFileStream::Exists(url.c_str())) {
                yString moved;
                if (Relocate(url.c_str(), original_path_.CString(), current_path_.CString(), false, moved) &&
                    yFileStream::Exists(moved.CString())) {
                    yRecord copy;
                    copy.Copy(element, true, false);
                    copy.SetCString(kkaAssetURL, moved.CString(), 2);
                    if (assets_.AddAssetFromRecord(copy, &id, nullptr, assets_.AssetRootID(), false) == 0) continue;
                }
            }
        }
        assets_.AddAssetFromRecord(element, &id, nullptr, assets_.AssetRootID(), true);
    }
    return 0;
}

void kaDocumentArchive::read_chroma_keys(const yRecord* element) {
    neTheater& theater = player_.Theater();
    yAutoCriticalWrite lock(&theater.Lock());
    yRecord* configurations = player_.ChromaKeyConfiguration() ? theater.GetRecord(player_.ChromaKeyConfiguration())
                                                               : nullptr;
    if (!element || !configurations || !element->HasChildren()) return;
    // The record keeps the name the theater finds it by.
    const std::string name = text_of(*configurations, kneConfigName);
    configurations->Copy(*element, true, true);
    configurations->RemoveXMLTag();
    if (!name.empty()) configurations->SetCString(kneConfigName, name.c_str(), 2);
}

namespace {

struct ShotBinder {
    kaAssetManager& assets;
    kaTheaterPlayer& player;
    neTheater& theater;
    const std::vector<uint32_t>& reference_keys;

    // The file named events and tracks by ids of another run: a link, an association or a
    // source id can only point outside what it brought. Binding sets the source ids anew.
    static void drop_outside_ids(yRecord& tree) {
        tree.Walk(
            [](yRecord& r, long, void*) {
                r.RemoveID(kneLinkedTo);
                r.RemoveID(kneAssociated);
                if (!is_attachment(r)) r.RemoveID(kneSourceID);
                return true;
            },
            nullptr, yRecord::kMaxTreeDepth);
    }

    long find_asset(const std::string& unique, bool with_private) {
        if (unique.empty()) return 0;
        long id = assets.FindAssetByUniqueName(unique.c_str());
        if (!id && with_private) id = assets.AssetIDByUniqueName(unique.c_str());
        return id;
    }

    void bind(yRecord& shot) {
        make_text(shot, kneUniqueID);
        const std::string unique = text_of(shot, kneUniqueID);
        if (!unique.empty()) {
            long asset = 0;
            assets.SetShotIDByUniqueName(unique.c_str(), shot.RecordID(), &asset);
            shot.SetInt32(kneSourceID, int32_t(asset), 2);
        }
        yRecordIterator layers(shot);
        for (layers.Init(); layers(); layers.Next()) {
            yRecord& layer = *layers();
            if (event_type(layer) != kneTypeLayer) continue;
            if (layer.ExistsID(kneUniqueID)) {
                const long scene = find_asset(text_of(layer, kneUniqueID), false);
                if (scene) layer.SetInt32(kneSceneID, int32_t(scene), 2);
                layer.RemoveID(kneUniqueID);
            }
            yRecordIterator channels(layer);
            for (channels.Init(); channels(); channels.Next()) {
                yRecord& channel = *channels();
                if (event_type(channel) != kneTypeContainer) continue;
                if (!std::strcmp(channel.XMLTag(""), "event") && channel.ExistsID(kneUniqueID) &&
                    read_source(text_of(channel, kneUniqueID)))
                    bind_sources(channel);
                bind_filters(channel);
                bind_chroma_key(channel);
            }
            bind_filters(layer);
        }
        bind_scene_ids(shot);
        names_to_ids(shot);
    }

    // Scene ids below the layers (a channel's own scene) name their assets. A number that names
    // none comes from a file that held another run's ids raw: the default scene stands in for it.
    void bind_scene_ids(yRecord& shot) {
        struct Found {
            std::vector<yRecord*> events;
        } found;
        shot.Walk(
            [](yRecord& r, long, void* c) {
                if (!is_attachment(r) && event_type(r) != kneTypeLayer && r.ExistsID(kneSceneID))
                    static_cast<Found*>(c)->events.push_back(&r);
                return true;
            },
            &found, yRecord::kMaxTreeDepth);
        for (yRecord* r : found.events) {
            const bool number = r->VariableTypeByID(kneSceneID) != yVarText;
            long scene = find_asset(text_of(*r, kneSceneID), false);
            if (!scene && number) scene = find_asset("one_quad", false);
            if (scene) r->SetInt32(kneSceneID, int32_t(scene), 2);
            else r->RemoveID(kneSceneID);
        }
    }

    // A channel's asset as bind_sources needs it, read in one lookup of its unique name: its id,
    // whether it is linked and its tracks as TrackCount and TrackID give them.
    struct Source {
        long asset = 0;
        bool linked = true;
        std::vector<int32_t> track_ids;
    } source;

    bool read_source(const std::string& unique) {
        source.asset = 0;
        source.track_ids.clear();
        if (unique.empty()) return false;
        assets.ReadAssetByUniqueName(unique.c_str(), true, [this](const yRecord& a) {
            source.asset = a.RecordID();
            source.linked = !a.AsBool(kkaAssetUnlinked, false);
            kaAssetManager::TrackIDsOf(a, source.track_ids);
        });
        return source.asset > 0;
    }

    void bind_sources(yRecord& channel) {
        const long asset = source.asset;
        if (asset <= 0 || source.track_ids.empty()) return;
        channel.SetInt32(kneSourceID, int32_t(asset), 2);
        const yRecord* veil = nullptr;
        veil = attachment_of(channel, kneAttachVeil);
        // A title's description is kept in its shot: its renderer gets it once.
        if (veil) apply_settings_as_read(assets, asset, *veil, 0);
        std::vector<uint32_t> track_types;
        const std::vector<int32_t>& track_ids = source.track_ids;
        // A missing file's track has no format: the missing-media picture plays in its place, so
        // it takes the video source.
        const bool linked = source.linked;
        for (size_t t = 0; t < track_ids.size(); ++t) {
            const int32_t id = track_ids[t];
            foMediaRecord format;
            const bool known = id && assets.TrackMediaRecord(id, format) == 0;
            track_types.push_back(known ? uint32_t(format.Type()) : (!linked && id && t == 0 ? uint32_t(kfoVideo) : 0));
        }
        yRecordIterator sources(channel);
        for (sources.Init(); sources(); sources.Next()) {
            yRecord& source = *sources();
            const int32_t type = event_type(source);
            if (type != kneTypeSource && type != kneTypeContainer) continue;
            const uint32_t wanted = source.AsUInt32(kneMediaType, 0);
            for (size_t t = 0; t < track_ids.size(); ++t) {
                if (!track_types[t]) {
                    source.SetInt32(kneSourceID, 0, 2);
                    continue;
                }
                if (track_types[t] == wanted) {
                    source.SetInt32(kneSourceID, track_ids[t], 2);
                    break;
                }
            }
        }
    }

    void bind_filters(yRecord& event) {
        yRecordIterator filters(event);
        for (filters.Init(); filters(); filters.Next()) {
            yRecord& filter = *filters();
            if (!filter.RecordID() || event_type(filter) != kneTypeChromaKey) continue;
            const long asset = find_asset(text_of(filter, kneUniqueID), false);
            if (asset) filter.SetInt32(kneSourceID, assets.TrackID(asset, 0), 2);
            // The engine keys with the filter's own configuration id: bound as the channel's.
            bind_chroma_key(filter);
            if (yRecord* list = filter_list_of(filter)) FilterUniqueNamesToImageIDs(*list, assets);
        }
    }

    void bind_chroma_key(yRecord& channel) {
        if (!channel.ExistsID(kneChromaKeyID)) return;
        const int32_t stored = channel.AsInt32(kneChromaKeyID, 0);
        yRecord* configurations =
            player.ChromaKeyConfiguration() ? theater.GetRecord(player.ChromaKeyConfiguration()) : nullptr;
        if (stored <= 0) return;
        yRecord* match =
            configurations ? configurations->FindChildByInt32Variable(kneChromaKeyID, stored, true, 0x7FFFFFFF)
                           : nullptr;
        if (match && match->RecordID())
            channel.SetInt32(kneChromaKeyID, match->RecordID(), 2);
        else
            channel.RemoveID(kneChromaKeyID);
    }

    void names_to_ids(yRecord& tree) {
        if (reference_keys.empty()) return;
        std::vector<yRecord*> records;
        tree.Walk(
            [](yRecord& r, long, void* c) {
                static_cast<std::vector<yRecord*>*>(c)->push_back(&r);
                return true;
            },
            &records, yRecord::kMaxTreeDepth);
        for (yRecord* r : records)
            for (uint32_t key : reference_keys) {
                if (!r->ExistsID(key)) continue;
                const std::string name = text_of(*r, key);
                r->SetInt32(key, int32_t(name.empty() ? 0 : assets.FindAssetByUniqueName(name.c_str())), 2);
            }
    }
};

}  // namespace

long kaDocumentArchive::read_shots(yRecord* shots, const std::function<void(yRecord&)>& ready) {
    if (!shots) return -1;
    neTheater& theater = player_.Theater();
    ShotBinder binder{assets_, player_, theater, reference_keys_, {}};
    {
        yAutoCriticalWrite lock(&theater.Lock());
        if (!lock.Locked()) return -1;
        // Each shot moves from the file's tree into the theater rather than being copied: nothing
        // reads it in the file's tree again, and no element is found below "shots".
        // Text is stripped from each shot as it is read, as from the assets.
        const bool in_place = read_in_place(shots);
        yRecordIterator it(*shots);
        for (it.Init(); it(); it.Next()) {
            if (is_text_node(*it())) {
                delete it.RmCurrent();
                continue;
            }
            if (is_text(*it())) continue;
            yXML::StripText(*it(), true);
            if (neTheater::WalkTree(*it(), nullptr, nullptr, neTheater::kMaxEventDepth - 2) != 0) {
                yTraceNote("kaDocumentArchive -- a shot deeper than the theater allows was left out\n");
                continue;
            }
            yRecord* shot = it.RmCurrent();
            if (in_place) ready(*shot);   // else made ready with what holds the list
            ShotBinder::drop_outside_ids(*shot);
            int32_t id = 0;
            if (theater.AppendTree(theater.ArchiveContainer(), shot, &id) != 0) {
                neTheater::Dismantle(shot);
                continue;
            }
            if (yRecord* event = theater.GetEvent(id)) binder.bind(*event);
        }
    }
    yXML::StripTags(*shots, true);
    return 0;
}

// ---------------------------------------------------------------- writing

namespace {

struct TreeWriter {
    kaAssetManager& assets;
    const AssetNames& names;
    const std::vector<uint32_t>& reference_keys;
    // Chroma key configurations by record id -> the number the file knows them by.
    const std::unordered_map<int32_t, int32_t>& chroma_keys;

    void set_unique(yRecord& r, int32_t asset) {
        if (const char* name = names.name(asset)) r.SetCString(kneUniqueID, name, 2);
    }

    // Names events, turns asset ids into unique names, drops what only this run understands.
    void prepare(yRecord& parent, bool remove_source_ids, long depth) {
        if (depth > neTheater::kMaxEventDepth) return;
        yRecordIterator it(parent);
        for (it.Init(); it(); it.Next()) {
            yRecord& event = *it();
            const int32_t type = event_type(event);
            if (!event.XMLTag(nullptr) && (type == kneTypeSource || type == kneTypeContainer || type == kneTypeLayer ||
                                           type == kneTypeChromaKey))
                event.SetXMLTag("event");
            if (remove_source_ids) event.RemoveID(kneSourceID);
            if (event.ExistsID(kneChromaKeyID)) {
                auto key = chroma_keys.find(event.AsInt32(kneChromaKeyID, 0));
                if (key != chroma_keys.end()) event.SetInt32(kneChromaKeyID, key->second, 2);
            }
            if (type == kneTypeChromaKey) {
                event.RemoveID(kneSourceID);
                event.RemoveID(kneTimestamp);
                if (yRecord* list = filter_list_of(event)) FilterImageIDsToUniqueNames(*list, assets);
            }
            if (type == kneTypeLayer && event.ExistsID(kneSceneID)) {
                set_unique(event, event.AsInt32(kneSceneID, 0));
                event.RemoveID(kneSourceID);
                event.RemoveID(kneSceneID);
            } else if (event.ExistsID(kneSceneID) && !is_attachment(event)) {
                // A channel's own scene: by the scene asset's unique name, as a layer's.
                if (const char* name = names.name(event.AsInt32(kneSceneID, 0))) event.SetCString(kneSceneID, name, 2);
                else event.RemoveID(kneSceneID);
            }
            if (type == kneTypeContainer && event.AsInt32(kneSourceID, 0) != 0) {
                set_unique(event, event.AsInt32(kneSourceID, 0));
                event.RemoveID(kneSourceID);
                prepare(event, true, depth + 1);
            } else {
                prepare(event, false, depth + 1);
            }
        }
    }

    void ids_to_names(yRecord& tree) {
        if (reference_keys.empty()) return;
        tree.Walk(
            [](yRecord& r, long, void* c) {
                auto* self = static_cast<TreeWriter*>(c);
                for (uint32_t key : self->reference_keys) {
                    if (!r.ExistsID(key) || r.VariableTypeByID(key) == yVarText) continue;
                    if (const char* name = self->names.name(r.AsInt32(key, 0))) r.SetCString(key, name, 2);
                }
                return true;
            },
            this, yRecord::kMaxTreeDepth);
    }
};

constexpr unsigned long kWriteOptions = yXML::kAttributes | yXML::kText | yXML::kIndent | yXML::kTrimText;

long put(yStream& stream, const std::string& text) {
    unsigned long written = 0;
    if (text.empty()) return 0;
    return stream.Write(text.data(), text.size(), &written) == 0 && written == text.size() ? 0 : -1;
}

// As the XML writer tells text from elements: an element holding a text loses its indentation.
bool xml_text_node(const yRecord& r) {
    const yVariable* v = r.Variable(kTextTag);
    return v && v->Type() != yVarNone;
}

// Whether the children of parent are indented: only when its own are (inherited) and none of the
// children written holds a text.
template <typename Written>
bool children_indented(const yRecord* parent, bool inherited, Written written) {
    if (!parent || !inherited) return inherited;
    yRecordIterator it(*parent);
    for (it.Init(); it(); it.Next())
        if (written(*it()) && xml_text_node(*it())) return false;
    return true;
}

unsigned long write_options(bool indent) { return indent ? kWriteOptions : kWriteOptions & ~yXML::kIndent; }

// An element written one child at a time, byte for byte as the XML writer writes a whole tree:
// the start tag from the record's own variables (its children are not looked at), the children
// by Child, the end tag by End. An element left without children is written as " />".
class ElementWriter {
public:
    // indent: whether the element is indented (its parent holds no text); inner: whether its
    // children are.
    ElementWriter(yStream& out, const yRecord& element, long depth, bool indent, bool inner)
        : out_(out), depth_(depth), options_(write_options(indent)), inner_(inner) {
        shell_.Copy(element, false, false);
        const char* name = shell_.XMLTag(nullptr);
        name_ = name && *name ? name : "xml_tag";
    }
    long ChildDepth() const { return depth_ + 1; }
    long Begin() { return start(); }
    long Child(const yRecord& child) {
        if (long err = start()) return err;
        return yXML::WriteStream(write_options(inner_), &child, &out_, "\n", ChildDepth()) == 0 ? 0 : -1;
    }
    long End() {
        if (!started_) return yXML::WriteStream(options_, &shell_, &out_, "\n", depth_) == 0 ? 0 : -1;
        std::string end;
        if (inner_) end.assign(size_t(depth_), '\t');
        end += "</" + name_ + ">";
        if (options_ & yXML::kIndent) end += "\n";
        return put(out_, end);
    }

private:
    long start() {
        if (started_) return status_;
        started_ = true;
        status_ = -1;
        yMemoryStream sink;
        yBuffer bytes;
        if (yXML::WriteStream(options_, &shell_, &sink, "\n", depth_) != 0 || sink.ReadAll(&bytes) != 0 ||
            bytes.Size() == 0)
            return -1;
        std::string tag(static_cast<const char*>(bytes.Data()), bytes.Size());
        // "<name ... />" and the line end: the start tag is the same with ">".
        const size_t close = tag.rfind(" />");
        if (close == std::string::npos) return -1;
        tag.erase(close);
        tag += ">";
        if (inner_) tag += "\n";
        status_ = put(out_, tag);
        return status_;
    }

    yStream& out_;
    yRecord shell_;
    std::string name_;
    long depth_;
    unsigned long options_;
    bool inner_;
    bool started_ = false;
    long status_ = 0;
};

}  // namespace

long kaDocumentArchive::WriteDocument(yStream& stream, long version) {
    static const uint32_t kVersion = name_id("version");
    static const uint32_t kOS = name_id("os");
    static const uint32_t kOriginal = name_id("original_document_path");
    root_->SetXMLTag("document");
    root_->SetInt32(kVersion, int32_t(version), 2);
    root_->SetCString(kOS, OSName(), 2);
    const char* path = stream.Name();
    if (path && *path) root_->SetCString(kOriginal, path, 2);
    // Output records anywhere in the file never hold a clear password: the root's own elements
    // here, the rest as each piece is made.
    foOutputAccessor::ProtectPasswords(*root_);
    // Children of an element holding a text are not indented (nor anything below them).
    const bool root_inner = children_indented(root_, true, [](const yRecord&) { return true; });

    ElementWriter document(stream, *root_, 0, true, root_inner);
    if (long err = document.Begin()) return err;
    {
        yRecordIterator it(*root_);
        for (it.Init(); it(); it.Next())
            if (long err = document.Child(*it())) return err;
    }

    // Assets: the top level only (tracks are never written), each copied, made ready and written
    // on its own under the asset table's lock alone; first the names every later step needs.
    AssetNames names;
    {
        yAutoCriticalRead lock(&assets_.Table().Lock());
        const yRecord* asset_root = assets_.Table().GetRecord(assets_.AssetRootID());
        yRecord asset_list;
        if (asset_root) asset_list.Copy(*asset_root, false, false);
        asset_list.SetXMLTag("assets");
        foOutputAccessor::ProtectPasswords(asset_list);
        // The assets written are those with variables (not a track of the root itself) that are
        // to be saved. Whether the list is indented depends on all of them, and is known before
        // the first is written; the names are taken as each asset is written, while it is at hand.
        const auto named = [](const yRecord& a) { return a.VariableCount() != 0; };
        const auto written = [&](const yRecord& a) { return named(a) && !a.AsBool(kkaAssetDontSave, false); };
        bool inner = root_inner;
        if (asset_root) {
            names.unique.Reserve(asset_root->ChildCount() + 16);
            names.shots.Reserve(asset_root->ChildCount() / 2 + 16);
            yRecordIterator it(*asset_root);
            for (it.Init(); it() && inner; it.Next())
                if (xml_text_node(*it()) && written(*it())) inner = false;
        }
        ElementWriter list(stream, asset_list, document.ChildDepth(), root_inner, inner);
        if (asset_root) {
            yRecordIterator it(*asset_root);
            for (it.Init(); it(); it.Next()) {
                const yRecord* row = it();
                if (!named(*row)) continue;
                name_asset(*row, names, 0);
                if (!written(*row)) continue;
                yRecord asset;
                if (asset.Copy(*row, false, true) != 0) return -1;
                asset.SetXMLTag("asset");
                asset.RemoveID(kkaAssetIconState);
                asset.RemoveID(kkaAssetUnlinked);
                asset.RemoveID(kkaAssetShotID);
                const int32_t media_type = asset.AsInt32(kkaAssetMediaType, 0);
                if (media_type == kkaVideoCapture || media_type == kkaAudioCapture || media_type == kkaCapture)
                    assets_.WriteTrackSettings(asset.RecordID(), asset);   // the table's read lock again
                foOutputAccessor::ProtectPasswords(asset);
                if (long err = list.Child(asset)) return err;
            }
        }
        names.unique.Seal();
        names.shots.Seal();
        if (long err = list.End()) return err;
    }

    // Chroma key configurations and shots under the theater's lock: each shot is copied, made
    // ready and written on its own, so that no copy of the whole archive is made.
    neTheater& theater = player_.Theater();
    yAutoCriticalRead lock(&theater.Lock());
    std::unordered_map<int32_t, int32_t> chroma_keys;
    {
        const yRecord* source =
            player_.ChromaKeyConfiguration() ? theater.GetRecord(player_.ChromaKeyConfiguration()) : nullptr;
        std::unique_ptr<yRecord> configurations;
        if (source && source->HasChildren()) configurations.reset(yRecord::CopySubtree(*source, true));
        if (configurations) {
            configurations->SetXMLTag("chroma_key_configurations");
            yRecordIterator it(*configurations);
            int32_t i = 0;
            for (it.Init(); it(); it.Next(), ++i) {
                yRecord& c = *it();
                // Numbered by position rather than by this run's record ids, so that a document
                // saves back byte for byte; channels refer to the same numbers.
                c.SetXMLTag("chroma_key_configuration");
                c.SetInt32(kneChromaKeyID, int32_t(i + 1), 2);
                chroma_keys.emplace(c.RecordID(), int32_t(i + 1));
            }
        } else {
            configurations = std::make_unique<yRecord>();
        }
        foOutputAccessor::ProtectPasswords(*configurations);
        if (long err = document.Child(*configurations)) return err;
    }
    const yRecord* archive = theater.GetRecord(theater.ArchiveContainer());
    yRecord shot_list;
    if (archive) shot_list.Copy(*archive, false, false);
    shot_list.SetXMLTag("shots");
    foOutputAccessor::ProtectPasswords(shot_list);
    // A shot is written unless its asset is not to be saved; as with the assets, whether the list
    // is indented is known before the first is written.
    const auto dropped = [](const AssetNames::Shot* shot_names) { return shot_names && shot_names->dont_save; };
    bool inner = root_inner;
    if (archive) {
        yRecordIterator it(*archive);
        for (it.Init(); it() && inner; it.Next())
            if (xml_text_node(*it()) && !dropped(names.shots.Find(it()->RecordID()))) inner = false;
    }
    ElementWriter list(stream, shot_list, document.ChildDepth(), root_inner, inner);
    if (archive) {
        TreeWriter writer{assets_, names, reference_keys_, chroma_keys};
        yRecordIterator it(*archive);
        for (it.Init(); it(); it.Next()) {
            const AssetNames::Shot* shot_names = names.shots.Find(it()->RecordID());
            if (dropped(shot_names)) continue;
            std::unique_ptr<yRecord> shot(yRecord::CopySubtree(*it(), true));
            if (!shot) return -1;
            shot->SetXMLTag("shot");
            shot->RemoveID(kneTimestamp);
            if (shot_names) {
                shot->SetCString(kneUniqueID, names.at(shot_names->unique), 2);
                shot->RemoveID(kneSourceID);
            }
            writer.prepare(*shot, false, 1);
            writer.ids_to_names(*shot);
            foOutputAccessor::ProtectPasswords(*shot);
            if (long err = list.Child(*shot)) return err;
        }
    }
    if (long err = list.End()) return err;
    return document.End();
}
