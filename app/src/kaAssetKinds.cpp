// The makers of each kind of asset record, the resource lists, the capture settings and the
// upgrade of old capture assets. Each operation takes the asset table's lock itself through the
// manager's operations; alerts are shown with no lock held.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "kaAssetManager.h"
#include "neRenderer.h"
#include "yFSPath.h"
#include "yStringID.h"
#include "yTrace.h"
#include "yXML.h"

namespace {
// A null or empty path counts as not existing. stat accepts a folder as well as a file, and a
// relative path is tried against the current working directory.
bool file_exists(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0;
}

// "name" and "text" of the record and everything below it become their localised texts.
void localize_tree(yRecord& record) {
    // The ID is looked up once, on the first call, and reused for later trees.
    static const int32_t text_id = yStringID::ID("text");
    record.DoForEach(
        [](yRecord& r, void*) -> bool {
            const uint32_t keys[] = {kkaAssetName, uint32_t(text_id)};
            for (uint32_t key : keys) {
                const char* v = r.AsCString(key, nullptr);
                if (!v || !*v) continue;
                // The lookup key gets its own copy of the text, so it doesn't depend on v while
                // the same variable is being rewritten.
                const std::string k = v;
                r.SetCString(key, kaAssetManager::Localize(k.c_str()), 2);
            }
            return true;
        },
        nullptr, 'vvvv');
}

// The unique names equal to old below root (root included) become now.
void rename_unique(yRecord& root, const char* old_name, const char* new_name) {
    // The callback captures nothing, so both names travel through the void pointer. The struct
    // lives on this stack frame, which outlasts the walk.
    struct Names {
        const char* from;
        const char* to;
    } names{old_name, new_name};
    root.DoForEach(
        [](yRecord& r, void* c) -> bool {
            auto* n = static_cast<Names*>(c);
            const char* u = r.AsCString(kkaAssetUnique, nullptr);
            // The comparison is exact and case-sensitive, and records without a unique name stay
            // as they are.
            if (u && !std::strcmp(u, n->from)) r.SetCString(kkaAssetUnique, n->to, 2);
            return true;
        },
        &names, 'vvvv');
}

// First record (depth first, the root included) with that tag.
yRecord* find_tag(yRecord& root, const char* tag) {
    struct Search {
        const char* tag;
        yRecord* found = nullptr;
    } search{tag};
    // Returning true goes on with the walk, and returning false ends it at the first match.
    // Records without a tag are passed over. The result points into root's own tree, so it is
    // valid only as long as that tree is, and it stays null when nothing matches.
    root.Walk(
        [](yRecord& r, long, void* c) {
            auto* s = static_cast<Search*>(c);
            const char* t = r.XMLTag();
            if (!t || std::strcmp(t, s->tag)) return true;
            s->found = &r;
            return false;
        },
        &search, yRecord::kMaxTreeDepth);
    return search.found;
}

// Case where a text may be absent on either side: both present and equal.
bool same_text(const yRecord& a, const yRecord& b, uint32_t key) {
    const char* x = a.AsCString(key, nullptr);
    const char* y = b.AsCString(key, nullptr);
    // Two absent texts count as different, so records that both lack a URL are never matched on
    // it.
    return x && y && !std::strcmp(x, y);
}
}  // namespace

// Adding a path that is already an asset succeeds without adding anything: the existing id goes to
// out_id and no alert is shown. An empty or null path gives -22, also without an alert.
long kaAssetManager::AddMediaFile(const char* path, const char* name, kaAlertParent* alerts, long* out_id) {
    if (!path || !*path) return -22;
    yRecord d("asset");
    // Only a null name falls back to the path's leaf, so "/media/a.mov" is then named "a.mov"; an
    // empty name is kept. The temporary path object lives until the end of this statement, long
    // enough for its leaf to be read.
    d.SetCString(kkaAssetName, name ? name : yFSPath(path).GetLeaf());
    d.SetCString(kkaAssetURL, path);
    d.SetCString(kkaAssetType, "file");
    if (const long existing = FindAssetByURL(path)) {
        if (out_id) *out_id = existing;
        return 0;
    }
    const long err = AddAssetFromRecord(d, out_id, nullptr, AssetRootID(), false);
    // The alert is optional, and the error is returned to the caller whether or not it was shown.
    if (err != 0 && alerts) {
        const char* m = nullptr;
        const char* s = nullptr;
        AlertKeysForError(err, &m, &s);
        alerts->ShowMediaAlert(m, s);
    }
    return err;
}

long kaAssetManager::AddTitleAsset(const char* name, const yRecord* factory_info, long* out_id) {
    yRecord d("asset");
    // With no unique name passed, SetTitleIdentity generates one, so titles added under the same
    // display name don't share an identity by way of that name.
    SetTitleIdentity(d, kkaTitle, nullptr);
    d.SetCString(kkaAssetName, name ? name : "");
    d.AddChild(new yRecord("veil_graphic"));
    return AddAssetFromRecord(d, out_id, factory_info, AssetRootID(), false);
}

// Unlike AddMediaFile, this does not look for an asset with the same URL first, and name serves as
// both the display name and the unique name. Null arguments give -1, while empty strings are
// accepted.
long kaAssetManager::AddFileAsset(const char* name, const char* url, long lazy_tracks, long* out_id) {
    if (!name || !url) return -1;
    yRecord d("asset");
    d.SetInt32(kkaAssetMediaType, kkaMediaFile);
    d.SetCString(kkaAssetType, "file");
    d.SetCString(kkaAssetURL, url);
    d.SetCString(kkaAssetName, name);
    d.SetCString(kkaAssetUnique, name);
    if (lazy_tracks) d.SetInt32(kkaAssetLazyTracks, int32_t(lazy_tracks));
    return InsertAsset(d, out_id);
}

long kaAssetManager::AddNamedAsset(const char* unique_name, const char* name, const yRecord* factory_info,
                                   long* out_id) {
    yRecord d("asset");
    d.SetInt32(kkaAssetMediaType, kkaMatte);
    // A null unique name leaves the key unset in the description, while a null display name is
    // stored as an empty text.
    if (unique_name) d.SetCString(kkaAssetUnique, unique_name);
    d.SetCString(kkaAssetName, name ? name : "");
    return AddAssetFromRecord(d, out_id, factory_info, AssetRootID(), false);
}

// The full path becomes the display name, and only its leaf becomes the unique name. The new asset
// is also remembered as the missing-media asset.
long kaAssetManager::AddMissingMediaAsset(const char* path, long lazy_tracks, long* out_id) {
    if (!path || !*path) return -1;
    yRecord d("asset");
    d.SetCString(kkaAssetURL, path);
    d.SetCString(kkaAssetName, path);
    d.SetCString(kkaAssetType, "file");
    d.SetCString(kkaAssetUnique, yFSPath(path).GetLeaf());
    if (lazy_tracks) d.SetInt32(kkaAssetLazyTracks, int32_t(lazy_tracks));
    // A local id is used because set_missing_media needs it even when the caller passes no out_id.
    // On failure neither out_id nor the remembered id changes.
    long id = 0;
    const long err = InsertAsset(d, &id);
    if (err == 0) {
        set_missing_media(id);
        if (out_id) *out_id = id;
    }
    return err;
}

// One failing path doesn't stop the rest: if the second of three fails, the first and third are
// still added and the result is -1. An empty list gives 0.
long kaAssetManager::AddPrivatePictures(const std::vector<std::string>& paths) {
    long result = 0;
    for (const auto& p : paths) {
        yRecord d("asset");
        d.SetCString(kkaAssetURL, p.c_str());
        d.SetCString(kkaAssetName, p.c_str());
        d.SetCString(kkaAssetType, "file");
        d.SetCString(kkaAssetUnique, yFSPath(p.c_str()).GetLeaf());
        long id = 0;
        if (InsertAsset(d, &id) != 0) {
            result = -1;
            continue;
        }
        // The lock is taken only around the list update, after InsertAsset has returned, because
        // that operation takes the table's lock itself.
        table_.LockWrite();
        private_pictures_.push_back(int32_t(id));
        table_.UnlockWrite();
    }
    return result;
}

// The table's lock guards this field too. It holds a single id, so a later call replaces the
// earlier one.
void kaAssetManager::set_missing_media(long id) {
    table_.LockWrite();
    missing_media_ = int32_t(id);
    table_.UnlockWrite();
}

// A result of 0 means the file was parsed; the results of adding individual entries are not
// reported. With private_assets the entries go straight to InsertAsset, otherwise through
// AddAssetFromRecord under the asset root.
long kaAssetManager::LoadResourceList(const char* path, bool private_assets, const char* folder) {
    if (!path) return -1;
    yRecord list;
    const long parsed = yXML::ParseFile(yXML::kAttributes, &list, path);
    if (parsed != 0) {
        // Mended: a file that cannot be parsed is an error, not an empty list.
        yTraceNote("kaAssetManager::LoadResourceList -- \"%s\" cannot be read (%ld)\n", path, parsed);
        return -1;
    }
    // When the parse leaves an untagged record with a single child, that child is the list;
    // otherwise the parsed record itself is.
    yRecord* root = list.ChildCount() == 1 && !list.XMLTag() ? list.Child(0) : &list;
    yRecordIterator it(*root);
    for (it.Init(); it(); it.Next()) {
        yRecord entry;
        entry.Copy(*it(), true, false);
        const char* tag = entry.XMLTag("");
        // Only four tags are accepted: scene and veil_graphic have their texts localised, matte
        // and border keep theirs as written, and anything else is skipped.
        const bool localized = !std::strcmp(tag, "scene") || !std::strcmp(tag, "veil_graphic");
        if (!localized && std::strcmp(tag, "matte") && std::strcmp(tag, "border")) continue;
        if (localized) localize_tree(entry);
        // The unique name may also be written with the key's own four letters.
        static const uint32_t runi_text = uint32_t(yStringID::ID("runi"));
        // The value is moved only when the regular key is absent, so a unique name already there
        // wins.
        if (!entry.ExistsID(kkaAssetUnique) && entry.ExistsID(runi_text)) entry.MoveVariable(runi_text, kkaAssetUnique);
        const char* url = entry.AsCString(kkaAssetURL, nullptr);
        // A URL that exists as written is kept. Otherwise it is taken as relative to folder: with
        // folder "/res/pics", "wood.png" becomes "/res/pics/wood.png". This has to happen before
        // the entry is copied into the description below.
        if (folder && url && *url && !file_exists(url)) {
            yFSPath p(folder);
            p.GoChild(url);
            entry.SetCString(kkaAssetURL, p.CString());
        }
        yRecord description;
        // A veil_graphic entry is not an asset by itself: it is wrapped as the child of a title
        // template, which takes over its unique name and its already localised name. The other
        // kinds serve directly as the description.
        if (!std::strcmp(tag, "veil_graphic")) {
            description.SetXMLTag("asset");
            SetTitleIdentity(description, kkaTitleTemplate, entry.AsCString(kkaAssetUnique, nullptr));
            description.SetCString(kkaAssetName, entry.AsCString(kkaAssetName, ""));
            auto* child = new yRecord();
            child->Copy(entry, true, false);
            description.AddChild(child);
        } else {
            description.Copy(entry, true, false);
        }
        long id = 0;
        if (private_assets) InsertAsset(description, &id);
        else AddAssetFromRecord(description, &id, nullptr, AssetRootID(), false);
    }
    return 0;
}

void kaAssetManager::ApplyCaptureSettings(const yRecord& settings) {
    // Only track ids are gathered under the read lock. The renderers are handled after it is
    // released, since the manager's operations take the lock themselves.
    std::vector<int32_t> tracks;
    {
        table_.LockRead();
        if (yRecord* root = table_.GetRecord(root_id_)) {
            yRecordIterator it(*root);
            for (it.Init(); it(); it.Next()) {
                yRecord* a = it();
                const int32_t m = a->AsInt32(kkaAssetMediaType, 0);
                // Audio-only capture assets are left out here, although UpgradeCaptureAssets
                // includes them.
                if (m != kkaVideoCapture && m != kkaCapture) continue;
                yRecordIterator track(*a);
                // Only children that carry no variables of their own are taken as tracks.
                for (track.Init(); track(); track.Next())
                    if (track()->VariableCount() == 0) tracks.push_back(track()->RecordID());
            }
        }
        table_.UnlockRead();
    }
    for (int32_t t : tracks) {
        neRenderer* copy = nullptr;
        // A track whose renderer can't be duplicated is skipped, and the others still get the
        // settings.
        if (DuplicateTrackRenderer(t, &copy) != 0 || !copy) continue;
        // The settings are applied through a duplicate, which this loop must put to sleep and
        // destroy after use.
        copy->ChangeQuality(settings);
        copy->Sleep();
        copy->Destroy();
    }
}

void kaAssetManager::SetTitleIdentity(yRecord& record, int32_t media_type, const char* unique_name) {
    record.SetInt32(kkaAssetMediaType, media_type);
    record.SetCString(kkaAssetType, "veil");
    // A null or empty unique name means a new one is generated, so the record always has its
    // unique name set here.
    if (unique_name && *unique_name) {
        record.SetCString(kkaAssetUnique, unique_name);
    } else {
        yString u;
        NewTitleUniqueName(u);
        record.SetCString(kkaAssetUnique, u.CString());
    }
}

// Matches a document's old capture elements to the current capture assets and takes over their
// unique names. If an element "cam-old" has the same name and URL as the current "cam-new", both
// the element and the shots that refer to it change to "cam-new". Without an assets element the
// result is -1; elements with no match are left alone and still give 0.
long kaAssetManager::UpgradeCaptureAssets(yRecord& document_root, kaAssetManager& assets) {
    yRecord* list = find_tag(document_root, "assets");
    if (!list) return -1;
    yRecord* shots = find_tag(document_root, "shots");
    // The current capture assets, copied under the read lock.
    yRecord current;
    {
        // Working on copies lets the matching below run without the lock, which
        // FindAssetByUniqueName takes itself.
        assets.table_.LockRead();
        if (yRecord* root = assets.table_.GetRecord(assets.root_id_)) {
            yRecordIterator it(*root);
            for (it.Init(); it(); it.Next()) {
                const int32_t m = it()->AsInt32(kkaAssetMediaType, 0);
                if (m != kkaVideoCapture && m != kkaAudioCapture && m != kkaCapture) continue;
                auto* c = new yRecord();
                c->Copy(*it(), false, false);
                current.AddChild(c);
            }
        }
        assets.table_.UnlockRead();
    }
    static const int32_t guid = yStringID::ID("guid");
    yRecordIterator elements(*list);
    for (elements.Init(); elements(); elements.Next()) {
        yRecord& element = *elements();
        const char* type = element.AsCString(kkaAssetType, "");
        const char* old_unique = element.AsCString(kkaAssetUnique, nullptr);
        if (std::strcmp(type, "capture") || !old_unique || !*old_unique) continue;
        // An element whose unique name still belongs to a known asset needs no upgrade.
        if (assets.FindAssetByUniqueName(old_unique)) continue;
        const yRecord* match = nullptr;
        yRecordIterator k(current);
        // The first candidate that fits wins. The pointer stays valid because current owns the
        // copies and isn't changed during the loop.
        for (k.Init(); k() && !match; k.Next()) {
            const yRecord& c = *k();
            if (!same_text(c, element, kkaAssetName) || !same_text(c, element, kkaAssetURL)) continue;
            const char* g1 = c.AsCString(uint32_t(guid), nullptr);
            const char* g2 = element.AsCString(uint32_t(guid), nullptr);
            // A guid rules a candidate out only when both sides have one and they differ; if
            // either lacks it, name and URL decide.
            if (g1 && g2 && std::strcmp(g1, g2)) continue;
            match = &c;
        }
        if (!match) continue;
        // The old name is copied because old_unique was read from the element whose unique name is
        // overwritten below.
        const std::string from = old_unique;
        const std::string to = match->AsCString(kkaAssetUnique, "");
        // A document without shots still has its asset elements updated.
        if (shots) rename_unique(*shots, from.c_str(), to.c_str());
        element.SetCString(kkaAssetUnique, to.c_str());
    }
    return 0;
}
