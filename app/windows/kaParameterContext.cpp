/*
 * Adds, retypes, stores and removes the image filters of a layer, and builds the menus of image
 * sources that their parameters choose from. The filter list lives in one filter event below the
 * layer, so each edit finds that event through FindFilterEvent and writes the whole list back
 * through write_list. Type names and parameter descriptions come from the filter renderer's asset,
 * which is asked afresh on each call. The image menu comes from an asset view made in the
 * constructor. Without a player there is neither, and the calls that need them fail or add
 * nothing.
 */
#include "kaParameterContext.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaGlass.h"
#include "kaTheaterPlayer.h"
#include "neEventAccessor.h"
#include "neFilterAccessor.h"
#include "neKeys.h"
#include "neNerva.h"
#include "neTheater.h"
#include "uView.h"
#include "uwPopup_XI.h"
#include "yCriticalRW.h"
#include "yGUIAccessor.h"
#include "yRecord.h"

namespace {

// The filter renderer's type list, held while in scope.
using CoreImageRef = kaInterfaceRef<neXICoreImageAccess>;

// Empties out first, so a failure never leaves the caller holding an earlier renderer.
long core_image(kaAssetManager& assets, int32_t asset, CoreImageRef& out) {
    out.Reset();
    if (!asset) return -1;
    void* p = nullptr;
    if (assets.QueryTrackInterface(asset, 0, kneXICoreImageAccess, &p) != 0 || !p) return -1;
    out.Reset(static_cast<neXICoreImageAccess*>(p));
    return 0;
}

// The first type index whose name is type_name; -1 when none.
long type_index(neXICoreImageAccess& access, const char* type_name) {
    // Types without a name are skipped, so a null from the renderer never reaches strcmp.
    if (!type_name) return -1;
    const long n = access.FilterCount();
    for (long i = 0; i < n; ++i) {
        const char* t = access.FilterTypeName(i);
        if (t && std::strcmp(t, type_name) == 0) return i;
    }
    return -1;
}

// The menu takes over the new item. Without with_id the item gets no 'rsid' at all, which keeps a
// separator from being taken for source 0.
void add_item(yRecord& menu, const char* title, int32_t source_id, bool with_id) {
    auto* item = new yRecord();
    item->SetCString('titl', title);
    item->SetCString('cmd.', "");
    if (with_id) item->SetInt32('rsid', source_id);
    menu.AddChild(item);
}

// Whether some item at any depth below item carries the id.
bool holds_source(const yRecord& item, int32_t id) {
    // The existence test matters for id 0 (kSourceNone): an item without 'rsid' would read as 0 by
    // default and match wrongly.
    if (item.ExistsID('rsid') && item.AsInt32('rsid', 0) == id) return true;
    yRecordIterator it(item);
    for (it.Init(); it(); it.Next())
        if (holds_source(*it(), id)) return true;
    return false;
}

}  // namespace

kaParameterContext::kaParameterContext(kaTheaterPlayer* player, const char* command_prefix, bool transition_sources)
    : player_(player), transition_sources_(transition_sources), assets_(player ? &player->Assets() : nullptr),
      prefix_(command_prefix ? command_prefix : "") {
    // Without a player the asset id stays 0 and the view null, the two values that the other
    // methods test.
    if (!assets_) return;
    filter_asset_ = int32_t(assets_->FindAssetByURL(kkaFilterRendererName));
    images_ = kaAssetViewRef::Create(assets_);
    if (images_) {
        yRecord criteria;
        criteria.SetInt32(kkaFilterOperator, 1);
        for (int32_t medt : {kkaMediaFile, kkaVideoCapture, kkaCapture}) {
            auto* c = new yRecord();
            c->SetInt32(kkaAssetMediaType, medt);
            criteria.AddChild(c);
        }
        assets_->SetViewCriteria(images_->ViewID(), criteria);
    }
}

kaParameterContext::~kaParameterContext() {
    if (images_) images_->Release();
}

long kaParameterContext::ImageViewID() const { return images_ ? images_->ViewID() : 0; }

// Looks up to twice. When the first look finds nothing and create is set, the event is added and
// the second look fetches it; the result of adding is not examined, since the second look decides.
// With attempt at 1 the loop breaks before adding again, so one call adds at most one event. The
// layer's lock is released before the player is asked to add.
long kaParameterContext::FindFilterEvent(neEventAccessor& layer, neEventAccessor& out, bool create) {
    neTheater* theater = layer.Theater();
    if (!theater || !layer.EventID()) return -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int32_t id = 0;
        if (layer.LockWrite() == 0) {
            // By its unique id: the chroma key's filter event is of the same type.
            id = theater->GetEventChildByEventTypeAndUniqueID(layer.EventID(), kneTypeChromaKey, kkaFilterRendererName);
            if (id) out.Set(id, theater, neEventAccessor::kLockEach, layer.Undo());
            layer.UnlockWrite();
        }
        if (id) return 0;
        if (!create || !filter_asset_ || !player_ || attempt > 0) break;
        player_->AddFilterEvent(kkaFilterRendererName, layer);
    }
    return -1;
}

// The timestamp rises only once the list has been stored, so a failed store does not announce a
// change.
long kaParameterContext::write_list(neEventAccessor& filter_event, const yRecord& list) {
    if (filter_event.SetFilterListRecord(&list) != 0) return -1;
    filter_event.IncrementTimestamp();
    return 0;
}

// The lock on the edited event spans both the lookup and the write. -1 alone does not tell whether
// the list was emptied: it keeps its filters when the lock or the write fails.
long kaParameterContext::StoreFilterList(neEventAccessor& layer, yRecord& list, neEventAccessor& edited) {
    if (edited.LockWrite() != 0) return -1;
    neEventAccessor filter;
    long r = -1;
    if (FindFilterEvent(layer, filter, false) == 0) r = write_list(filter, list);
    else
        while (list.ChildCount() > 0) delete list.RemoveChild(0);
    edited.UnlockWrite();
    return r;
}

// The caller's list is first replaced by the stored one, so edits not yet stored are lost. Title
// and command count only for the first filter; later ones copy the last filter with its settings.
// With the prefix "flt.", the command "flt.Blur" gives the type "Blur", while a bare "flt." adds a
// filter with no type set.
long kaParameterContext::AddFilter(neEventAccessor& edited, neEventAccessor& layer, yRecord& list, const char* title,
                                   const char* command) {
    if (edited.LockWrite() != 0) return -1;
    neEventAccessor filter;
    long r = -1;
    if (FindFilterEvent(layer, filter, true) == 0) {
        list.MakeEmpty();
        if (yRecord* stored = filter.GetFilterListRecord(false)) list.Copy(*stored, true, false);
        if (!list.ExistsID(kneFilterSelected)) list.SetInt32(kneFilterSelected, -1);
        yRecord* added = nullptr;
        if (list.ChildCount() > 0) {
            added = new yRecord();
            added->Copy(*list.Child(list.ChildCount() - 1), true, false);
        } else {
            added = new yRecord();
            const size_t n = prefix_.Length();
            if (command && std::strlen(command) > n && std::strncmp(command, prefix_.CString(), n) == 0)
                neFilterAccessor(added).SetFilterInfo(title ? title : "", command + n);
        }
        list.AddChild(added);
        r = write_list(filter, list);
    }
    edited.UnlockWrite();
    return r;
}

// The selection keeps its index, so the following filter moves into it, and it steps back only at
// the end. With three filters and selected 2, two remain and selected becomes 1; with selected 0
// it stays 0. A selection outside the list removes nothing. List and selection change before the
// event is looked up, so they stay changed when -1 is returned.
long kaParameterContext::RemoveFilter(neEventAccessor& layer, yRecord& list, long& selected) {
    if (selected >= 0 && static_cast<unsigned long>(selected) < list.ChildCount()) delete list.RemoveChild(selected);
    const long n = long(list.ChildCount());
    if (n == 0) selected = -1;
    else if (selected > n - 1) selected = n - 1;
    neEventAccessor filter;
    if (FindFilterEvent(layer, filter, true) != 0) return -1;
    if (n == 0) {
        neTheater* theater = filter.Theater();
        yAutoCriticalWrite lock(&theater->Lock());
        theater->DeleteEvent(filter.EventID());
        return 0;
    }
    return write_list(filter, list);
}

// The filter has to be one of the list's children, because only the list is written to the event.
// For a type the renderer does not know, the filter loses its parameters but keeps its earlier
// names, and the list is still written.
long kaParameterContext::SetFilterType(yRecord& filter, neEventAccessor& edited, neEventAccessor& layer, yRecord& list,
                                       const char* type_name) {
    if (edited.LockWrite() != 0) return -1;
    neFilterAccessor params(&filter);
    // Removing always at index 0 lets the rest move up; the break keeps a refused removal from
    // looping forever.
    while (params.Param_Count() > 0)
        if (params.Param_Remove(0) != 0) break;
    neEventAccessor filter_event;
    long r = -1;
    if (FindFilterEvent(layer, filter_event, true) == 0) {
        CoreImageRef access;
        if (assets_ && core_image(*assets_, filter_asset_, access) == 0) {
            const long i = type_index(*access.Get(), type_name);
            if (i >= 0) {
                const char* display = access->FilterDisplayName(i);
                params.SetFilterInfo(display ? display : "", type_name);
            }
        }
        access.Reset();
        r = write_list(filter_event, list);
    }
    edited.UnlockWrite();
    return r;
}

yRecord* kaParameterContext::FilterDescription(const char* type_name) {
    CoreImageRef access;
    if (!assets_ || core_image(*assets_, filter_asset_, access) != 0) return nullptr;
    const long i = type_index(*access.Get(), type_name);
    if (i < 0) return nullptr;
    // The unique_ptr frees the record when the renderer fails to describe the type.
    std::unique_ptr<yRecord> description(new yRecord());
    if (access->DescribeFilter(i, *description) != 0) return nullptr;
    return description.release();
}

// The fixed sources are appended before the assets are looked at, so they appear even without a
// player.
void kaParameterContext::BuildImageMenu(yRecord& menu, bool transition_sources) {
    if (transition_sources) {
        add_item(menu, "capture_none", kSourceNone, true);
        add_item(menu, "transition_left_side", kSourceLeftSide, true);
        add_item(menu, "transition_right_side", kSourceRightSide, true);
        add_item(menu, "transition_default_shading", kSourceDefaultShading, true);
        add_item(menu, "---", 0, false);
    }
    if (!assets_ || !images_) return;
    std::vector<int32_t> ids;
    if (assets_->AssetIDs(images_->ViewID(), ids) != 0) return;
    // Held to the end of the function, because the records read below belong to the table.
    yAutoCriticalRead lock(&assets_->Table().Lock());
    const yRecord* root = assets_->Table().GetRecord(assets_->AssetRootID());
    if (!root) return;
    // Listed only when the asset with its unique name is one of the root's own.
    std::unordered_set<std::string> at_root;
    yRecordIterator it(*root);
    for (it.Init(); it(); it.Next())
        if (const char* unique = it()->AsCString(kkaAssetUnique, ""); *unique) at_root.insert(unique);
    for (int32_t id : ids) {
        const yRecord* a = assets_->Table().GetRecord(id);
        // Empty unique names were kept out of the set, so an asset without one is not listed.
        if (a && at_root.count(a->AsCString(kkaAssetUnique, "")))
            add_item(menu, a->AsCString(kkaAssetName, ""), id, true);
    }
}

// Builds the menu just as FillImagePopups does, so the index fits the popups as long as the assets
// are unchanged. With transition sources, id 2 gives index 2, the separator has index 4 and the
// first asset 5.
long kaParameterContext::ImageMenuIndex(int32_t source_id) {
    yRecord menu;
    BuildImageMenu(menu, transition_sources_);
    for (unsigned long i = 0; i < menu.ChildCount(); ++i)
        if (holds_source(*menu.Child(i), source_id)) return long(i);
    return 0;
}

// The const_cast is there for the accessor's constructor; the description is only read here.
// Widgets that are not popups, or have no matching view, are passed over.
void kaParameterContext::FillImagePopups(const yRecord& description, uView& container) {
    yGUIAccessor widgets(const_cast<yRecord&>(description));
    const long n = widgets.WidgetCount();
    // One menu for every popup (each takes copies of its items), built at the first popup.
    yRecord menu;
    bool built = false;
    for (long i = 0; i < n; ++i) {
        yString name, title;
        long selection = 0;
        if (widgets.GetPopupInfo(i, name, title, selection) != 0) continue;
        uView* v = container.ChildByName(name.CString(), true);
        if (!v) continue;
        kaInterfaceRef<uwPopup_XI> popup;
        if (popup.Query(v) != 0) continue;
        if (!built) {
            BuildImageMenu(menu, transition_sources_);
            built = true;
        }
        popup->SetMenu(menu);
        v->SetInt32('sele', v->AsInt32('sele', 0), 0);
    }
}
