// The media browser grid glass: widget hook-up, criteria, icon size, open and reveal.
#include "kaMediaGridGlass.h"

#include <cstdio>
#include <cstring>

#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaMediaGridSource.h"
#include "kaMediaSearchCriteria.h"
#include "kamState.h"
#include "uView.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTable.h"
#include "yXML.h"
#include "kaRecordCodes.h"

namespace {

constexpr uint32_t kClicks = 'clks';

// The popup part of criteria (child 'cont' = 'pdat'), null when none.
yRecord* popup_part(yRecord& criteria) {
    // The record returned is the child inside the criteria, not a copy, so the tick OnPopupSelect
    // toggles on its entries lands in criteria_ and is seen by the next ApplyCriteria.
    yRecordIterator it(criteria);
    for (it.Init(); it(); it.Next())
        if (it()->ExistsID(kkamContainer) && it()->As4CCCC(kkamContainer) == kkamPopupData) return it();
    return nullptr;
}

}  // namespace

kaMediaGridGlass::kaMediaGridGlass(uPurse& purse) : uGlass(purse) {}

kaMediaGridGlass::~kaMediaGridGlass() {
    grid_.Reset();
    popup_.Reset();
    delete criteria_;
}

// Must come before Setup, which looks the views up by these names. A null name becomes empty, and
// an empty name means the window has no such view: add_router and find then do nothing.
void kaMediaGridGlass::SetViewNames(const char* grid, const char* search, const char* popup, const char* bigger,
                                    const char* smaller, const char* help) {
    grid_name_ = grid ? grid : "";
    search_name_ = search ? search : "";
    popup_name_ = popup ? popup : "";
    bigger_name_ = bigger ? bigger : "";
    smaller_name_ = smaller ? smaller : "";
    help_name_ = help ? help : "";
}

// The glass owns its own copy, so later ticks and search text do not touch the caller's record.
// Null leaves no criteria, and ApplyCriteria then returns at once. Nothing is applied here; the
// caller does that with ApplyCriteria.
void kaMediaGridGlass::SetCriteria(const yRecord* criteria) {
    delete criteria_;
    criteria_ = criteria ? yRecord::CopySubtree(*criteria, false) : nullptr;
}

template <class G>
long kaMediaGridGlass::add_router(const yString& name, uint32_t attribute,
                                  bool (G::*handler)(uint32_t, yRecord*, yRecord*, yRecord*)) {
    // Tested before the router is allocated, so no router is made that nobody would take over.
    if (name.IsEmpty()) return 0;
    return AddViewHandler(new kaViewMemberRouter(static_cast<G*>(this), handler), name.CString(), attribute);
}

uView* kaMediaGridGlass::find(const yString& name) {
    if (name.IsEmpty()) return nullptr;
    const long id = ViewIDByName(name.CString());
    return id ? ViewByID(id) : nullptr;
}

void kaMediaGridGlass::Setup() {
    add_router(search_name_, kText, &kaMediaGridGlass::OnSearchText);
    add_router(popup_name_, kSelected, &kaMediaGridGlass::OnPopupSelect);
    add_router(help_name_, kClicks, &kaMediaGridGlass::OnHelpAreaClick);

    LockWrite();
    if (uView* grid = find(grid_name_)) {
        // The query comes first in the test, so the grid interface is held even without a source;
        // the source is attached and registered for drops only if it was set before Setup.
        if (grid_.Query(grid, kuwGridFlow_XI) == 0 && source_) {
            grid_->Attach(&Purse(), source_);
            grid->DragSink_Register(source_);
            if (grid->AsBool("drag_source", false)) grid->DragSource_Register(source_);
        }
        // Kept whether or not the interface was found, since grid_visible needs only the view.
        grid_view_id_ = grid->RecordID();
    }
    if (uView* popup = find(popup_name_)) popup_.Query(popup, kuwPopup_XI);
    // The buttons' commands are copied from the views, so step_icons can compare them later
    // without looking the views up. A missing button leaves the command empty.
    if (uView* bigger = find(bigger_name_)) bigger_command_ = bigger->AsCString(kCommand, "");
    if (uView* smaller = find(smaller_name_)) smaller_command_ = smaller->AsCString(kCommand, "");
    UnlockWrite();
}

// Gives the interfaces back while the glass itself lives on. Calls that arrive later find grid_
// and popup_ null, which is why they test them under the lock.
void kaMediaGridGlass::RemoveHandlers() {
    LockWrite();
    grid_.Reset();
    popup_.Reset();
    UnlockWrite();
}

long kaMediaGridGlass::SelectedAssetID(long& out) {
    out = 0;
    if (!source_) return -1;
    return source_->SelectedAssetID(out);
}

long kaMediaGridGlass::SelectAsset(long id) {
    if (!source_ || !view_) return -1;
    kaAssetManager* assets = view_->Assets();
    // The old row is looked up before SelectRowAndID changes the selection, so both cells can be
    // redrawn: going from row 3 to row 7 refreshes 3 and 7 and not the whole grid. An id of 0 or
    // one outside the view gives row -1, which still goes to the source, and the call answers -1.
    const long old_row = source_->SelectedID() ? assets->IndexOfAsset(view_->ViewID(), source_->SelectedID()) : -1;
    const long row = id ? assets->IndexOfAsset(view_->ViewID(), id) : -1;
    LockWrite();
    source_->SelectRowAndID(row);
    if (grid_ && old_row >= 0) grid_->RefreshRow(old_row, 0);
    if (grid_ && row >= 0) grid_->RefreshRow(row, 0);
    UnlockWrite();
    return row >= 0 ? 0 : -1;
}

// Brings the popup, the view's filter, the help text and, if asked, the search field in line with
// criteria_. It takes no lock itself: the handlers here call it under LockWrite.
void kaMediaGridGlass::ApplyCriteria(bool update_search_field) {
    if (!criteria_) return;
    if (popup_) {
        yRecord menu;
        CriteriaPopupMenu(criteria_, menu);
        // The field shows the first ticked entry ("All" while it is ticked): its items tick, and a
        // choice only toggles one, so nothing else says which to show.
        if (uView* popup = find(popup_name_)) {
            // With the second and third entries ticked the loop stops at index 1; with none ticked
            // it stays -1.
            int32_t shown = -1;
            for (unsigned long i = 0; i < menu.ChildCount() && shown < 0; ++i)
                if (menu.Child(i)->AsBool(kkaCriteriaChecked, false)) shown = int32_t(i);
            popup->SetInt32(kSelected, shown, 2);
        }
        popup_->SetMenu(menu);
    }
    yRecord filter;
    yString description;
    BuildSearchCriteria(criteria_, filter, description);
    bool refiltered = false;
    if (view_) {
        kaAssetManager* assets = view_->Assets();
        yRecord current;
        assets->GetViewCriteria(view_->ViewID(), current);
        // The change mark is not part of the filter, so it is dropped before the comparison and
        // cannot count as a difference.
        current.RemoveID(kkaFilterChanged);
        // Refiltered in the source's order in one pass.
        if (!yXML::AreRecordsEqualUsingXMLBuffers(current, filter))
            refiltered = assets->SetViewCriteria(view_->ViewID(), filter, source_ ? source_->OrderKey() : 0) == 0;
    }
    if (uView* help = find(help_name_)) help->SetCString(kTitle, description.CString(), 2);
    // OnSearchText passes false, so the text being typed is not written back over the field.
    if (update_search_field)
        if (uView* search = find(search_name_)) search->SetCString(kText, criteria_->AsCString(kkaCriteriaSearchText, ""), 2);
    // Reached without a refilter when the filter is unchanged, there is no view or SetViewCriteria
    // failed; the source is then told directly.
    if (source_ && !refiltered) source_->CriteriaApplied();
}

void kaMediaGridGlass::FilterChanged() {
    LockWrite();
    // The source finds its asset again before the reload, because a changed filter can move the
    // asset to another row.
    if (source_) source_->ReselectAsset();
    if (grid_) grid_->Reload();
    UnlockWrite();
}

// An id of 0 stands for all assets and reloads the grid. Otherwise just the asset's row is
// redrawn, and an asset the view does not show is ignored.
void kaMediaGridGlass::IconChanged(long asset_id) {
    LockWrite();
    if (!grid_) {
        // Its window is closing.
    } else if (asset_id == 0) {
        grid_->Reload();
    } else if (view_) {
        const long row = view_->Assets()->IndexOfAsset(view_->ViewID(), asset_id);
        if (row >= 0) grid_->RefreshRow(row, 0);
    }
    UnlockWrite();
}

void kaMediaGridGlass::ReloadGrid() {
    LockWrite();
    if (grid_) grid_->Reload();
    UnlockWrite();
}

bool kaMediaGridGlass::OnSearchText(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    if (criteria_) {
        const char* text = new_values ? new_values->AsCString(kText, nullptr) : nullptr;
        // A change without the text falls back to the field itself, copied while the read lock is
        // held. The lock is released before LockWrite below.
        if (!text) {
            LockRead();
            uView* search = find(search_name_);
            yString now(search ? search->AsCString(kText, "") : "");
            UnlockRead();
            criteria_->SetCString(kkaCriteriaSearchText, now.CString());
        } else {
            criteria_->SetCString(kkaCriteriaSearchText, text);
        }
    }
    LockWrite();
    ApplyCriteria(false);
    UnlockWrite();
    return true;
}

bool kaMediaGridGlass::OnPopupSelect(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    if (criteria_ && new_values && new_values->ExistsID(kSelected)) {
        const long n = new_values->AsInt32(kSelected, -1);
        // The chosen row is used as the index of the entry in the criteria: row 2 of three entries
        // toggles the last. A missing selection reads as -1 and is refused, as is a row past the
        // end.
        if (yRecord* popup = popup_part(*criteria_); popup && n >= 0 && (unsigned long)n < popup->ChildCount()) {
            yRecord* entry = popup->Child((unsigned long)n);
            entry->SetBool(kkaCriteriaChecked, !entry->AsBool(kkaCriteriaChecked, false));
        }
    }
    LockWrite();
    // Runs even when nothing was toggled, which sets the popup field back to the first ticked
    // entry instead of the row just picked.
    ApplyCriteria(true);
    UnlockWrite();
    return true;
}

bool kaMediaGridGlass::OnHelpAreaClick(uint32_t, yRecord*, yRecord*, yRecord*) {
    // The popup is given back on the main thread when the window closes; PopUp only posts.
    LockRead();
    if (popup_) popup_->PopUp();
    UnlockRead();
    return true;
}

bool kaMediaGridGlass::grid_visible() {
    LockRead();
    uView* grid = grid_view_id_ ? ViewByID(grid_view_id_) : nullptr;
    const bool visible = grid && grid->IsVisible(true);
    UnlockRead();
    return visible;
}

bool kaMediaGridGlass::HandleCommand(const char* command) {
    // With no source the command is refused here, so step_icons and the open handler can use
    // source_ without a test.
    if (!source_ || !command) return false;
    // The icon size buttons carry the commands their description gives them.
    return step_icons(command) || Commands().Handle(*this, command);
}

bool kaMediaGridGlass::step_icons(const char* command) {
    // The empty test keeps a missing button from matching an empty command. If both buttons carry
    // the same command, bigger wins.
    const bool bigger = !bigger_command_.IsEmpty() && std::strcmp(command, bigger_command_.CString()) == 0;
    const bool smaller = !bigger && !smaller_command_.IsEmpty() && std::strcmp(command, smaller_command_.CString()) == 0;
    if (!bigger && !smaller) return false;
    LockWrite();
    source_->StepIconScale(bigger);
    if (grid_) grid_->Reload();
    UnlockWrite();
    return true;
}

const kaCommandTable<kaMediaGridGlass>& kaMediaGridGlass::Commands() {
    using G = kaMediaGridGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    // Shared by two rows and told apart by the letter after "cmd_": 'r' of "cmd_reveal_file"
    // passes 1, 'o' of "cmd_open_media_file" passes 2. A new row using it must keep to that. A
    // hidden grid answers false and leaves the command unhandled.
    constexpr auto open = [](G& g, const char* command) {
        if (!g.grid_visible()) return false;
        g.source_->OpenSelectedFile(command[4] == 'r' ? 1 : 2);
        return true;
    };
    static const kaCommandRow<G> rows[] = {
        // The icon size buttons of the main window's and the alias windows' grids: each grid takes
        // its own buttons' commands (see step_icons).
        {"cmd_kam_icons_bigger", nullptr, nullptr, kFiles},
        {"cmd_kam_icons_smaller", nullptr, nullptr, kFiles},
        {"cmd_kaw_icons_bigger", nullptr, nullptr, kFiles},
        {"cmd_kaw_icons_smaller", nullptr, nullptr, kFiles},
        // The grid's context menu (built at run time).
        {"cmd_reveal_file", open, nullptr, kProgram},
        {"cmd_open_media_file", open, nullptr, kProgram},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

bool kaMediaGridGlass::handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    kaAssetManager* assets = view_ ? view_->Assets() : nullptr;
    if (what == 'Rmod' && message && new_values) {
        const long record = yTable::Msg_RecordID(message);
        // The first match decides: a filter or icon change ends here with false and does not reach
        // uGlass, while layer, default asset and new or deleted asset changes reload the grid and
        // go on to it. Record 0 counts as this view's filter.
        if (new_values->ExistsID(kkaFilterChanged)) {
            if (record == 0 || (view_ && record == view_->ViewID())) FilterChanged();
            return false;
        }
        if (new_values->ExistsID(kkaAssetIconState)) {
            // Record ids mean something only within their table, so a change from another table is
            // ignored.
            if (assets && message->AsInt32(kMsgTableID, 0) == assets->Table().TableID()) IconChanged(record);
            return false;
        }
        if (new_values->ExistsID(kkaAssetLayer) || new_values->ExistsName("default_asset")) ReloadGrid();
    } else if ((what == 'Rnew' || what == 'Rdel') && message && assets &&
               message->AsInt32(kMsgTableID, 0) == assets->Table().TableID()) {
        ReloadGrid();
    }
    return uGlass::handle_Default(what, message, new_values, old_values);
}

bool kaMediaGridGlass::TooltipForView(uView& view, yString& text, yRect& rect, yPoint& point) {
    (void)rect;
    if (!source_ || grid_name_.IsEmpty()) return false;
    const char* name = view.Name();
    if (!name || std::strcmp(name, grid_name_.CString()) != 0) return false;
    long cell = -1;
    yRect cell_rect;
    LockRead();
    const long found = grid_ ? grid_->CellAtPoint(point, &cell, &cell_rect) : -1;
    UnlockRead();
    if (found != 0) return false;
    char number[24];
    std::snprintf(number, sizeof number, "%ld", cell);
    // The cell number is put in text before the source is asked, so it is what the source starts
    // from. The grid lock is already released by then.
    text = number;
    return source_->TooltipForCell(cell, text);
}
