// The main window state: pane flags, the transition buttons' choices and their stored state.
#include <cstring>
#include <string>
#include <vector>

#include "kamState.h"
#include "kamStateRecords.h"
#include "uMenuRecord.h"
#include "yCriticalRW.h"
#include "yRecord.h"
#include "yString.h"
#include "yTable.h"

namespace {

constexpr const char* kPageCurl = "CIPageCurlTransition";

using kam_state::button_of;
using kam_state::unique_of;

// Finds the position of the first child whose 'runi' equals id, or -1. The count includes children
// without a 'runi', so the result is a true child index that can be stored as kkamSelected. Such
// children never match, even when id is "".
long index_of_unique(const yRecord& button, const char* id) {
    yRecordIterator it(button);
    long i = 0;
    for (it.Init(); it(); it.Next(), ++i)
        if (it()->ExistsID('runi') && unique_of(*it()) == id) return i;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- pane flags

kamState::Panes kamState::ReadPanes() const {
    // The default Panes is also the answer for an empty state or a record that is gone, so callers
    // get usable flags either way.
    Panes p;
    if (IsEmpty()) return p;
    yAutoCriticalRead lock(&table_->Lock());
    const yRecord* r = table_->GetRecord(record_);
    if (!r) return p;
    p.show_layer_panel = r->AsBool("show_layer_panel", false);
    p.shot_list_hidden = r->AsBool("shot_list_hidden", false);
    p.layer_helpers_shown = r->AsBool("layer_helpers_shown", false);
    p.preview_shown = r->AsBool("preview_shown", false);
    p.stats_shown = r->AsBool("stats_shown", false);
    p.master_audio_shown = r->AsBool("master_audio_shown", false);
    return p;
}

void kamState::set_flag(const char* name, bool on) const {
    if (IsEmpty()) return;
    yAutoCriticalWrite lock(&table_->Lock());
    if (yRecord* r = table_->GetRecord(record_)) r->SetBool(name, on);
}

// Makes the first child hold the content of record, adding that child when there is none. The
// caller's record is copied and stays the caller's.
void kamState::SetFirstChild(const yRecord& record) const {
    if (IsEmpty()) return;
    yAutoCriticalWrite lock(&table_->Lock());
    yRecord* r = table_->GetRecord(record_);
    if (!r) return;
    if (yRecord* first = r->ChildCount() ? r->Child(0) : nullptr) {
        // Replaced in place: the child keeps its position and id.
        while (first->ChildCount()) delete first->RemoveChild(0);
        // The ids are gathered before anything is removed, because removing a variable while
        // walking by index would shift the ones still to be visited.
        std::vector<uint32_t> ids;
        for (unsigned long i = 0; i < first->VariableCount(); ++i) ids.push_back(first->VariableID(i));
        for (uint32_t id : ids) first->RemoveID(id);
        first->VariablePut(record);
        yRecordIterator it(record);
        for (it.Init(); it(); it.Next()) {
            // A copy belongs to this function until AddChild accepts it, so a refused copy is
            // deleted here.
            yRecord* copy = yRecord::CopySubtree(*it(), false);
            if (copy && first->AddChild(copy) < 0) delete copy;
        }
        return;
    }
    yRecord* copy = yRecord::CopySubtree(record, false);
    if (copy && r->AddChild(copy) < 0) delete copy;
}

// ---------------------------------------------------------------- buttons

long kamState::CurrentButton(long def) const {
    if (IsEmpty()) return def;
    yAutoCriticalRead lock(&table_->Lock());
    const yRecord* c = table_->GetRecord(record_);
    return c ? c->AsInt32(kkamSelected, int32_t(def)) : def;
}

void kamState::SetCurrentButton(long n) const {
    if (IsEmpty()) return;
    yAutoCriticalWrite lock(&table_->Lock());
    if (yRecord* c = table_->GetRecord(record_)) c->SetInt32(kkamSelected, int32_t(n));
}

long kamState::ButtonCount() const {
    if (IsEmpty()) return 0;
    yAutoCriticalRead lock(&table_->Lock());
    const yRecord* c = table_->GetRecord(record_);
    return c ? long(c->ChildCount()) : 0;
}

long kamState::CopyTransitionButton(long n, yRecord& out) const {
    if (IsEmpty()) return -1;
    yAutoCriticalRead lock(&table_->Lock());
    const yRecord* b = button_of(table_->GetRecord(record_), n);
    if (!b) return -1;
    out.Copy(*b, true, false);
    return 0;
}

// Puts a copy of menu in place as button n (0 to 2). A button that already exists hands its
// selection on to the copy, so a rebuilt list keeps the user's choice. The menu must not be the
// button being replaced, since that one is deleted before the copy is made.
long kamState::SetTransitionButton(long n, const yRecord& menu) const {
    if (IsEmpty() || n < 0 || n > 2) return -1;
    yAutoCriticalWrite lock(&table_->Lock());
    yRecord* c = table_->GetRecord(record_);
    if (!c) return -1;
    // Fills the places before n with empty records, so that position n can be reached. With n = 2
    // and no children, two empty records go in first and the copy then becomes child 2.
    while (long(c->ChildCount()) < n) {
        auto* empty = new yRecord();
        if (c->AddChild(empty) < 0) {
            delete empty;
            return -1;
        }
    }
    // The menu's own selection counts just when there is no button n yet. Otherwise the old
    // button's value replaces it below, as -1 if the old button had none.
    int32_t sele = menu.AsInt32(kkamSelected, -1);
    // Without an old button the container holds exactly n children here, so adding at the end
    // still lands on n.
    long position = 0x7FFFFFFF;
    if (yRecord* old = button_of(c, n)) {
        sele = old->AsInt32(kkamSelected, -1);
        delete c->RemoveChild((unsigned long)n);
        position = n;
    }
    yRecord* copy = yRecord::CopySubtree(menu, false);
    if (!copy) return -1;
    copy->SetInt32(kkamSelected, sele);
    if (c->AddChild(copy, position) < 0) {
        delete copy;
        return -1;
    }
    return 0;
}

long kamState::TransitionButtonSelection(long n) const {
    if (IsEmpty()) return 0;
    yAutoCriticalRead lock(&table_->Lock());
    const yRecord* b = button_of(table_->GetRecord(record_), n);
    return b ? b->AsInt32(kkamSelected, 0) : 0;
}

void kamState::SetTransitionButtonSelection(long n, long index) const {
    if (IsEmpty()) return;
    yAutoCriticalWrite lock(&table_->Lock());
    if (yRecord* b = button_of(table_->GetRecord(record_), n)) b->SetInt32(kkamSelected, int32_t(index));
}

// Sets out to def (or "") before anything can fail, so out is always usable. The result is -1 when
// nothing is selected, but 0 for a selected item without a 'runi', and out then keeps the default.
long kamState::SelectedTransitionUniqueID(long n, yString& out, const char* def) const {
    out = def ? def : "";
    if (IsEmpty()) return -1;
    yAutoCriticalRead lock(&table_->Lock());
    const yRecord* item = kam_state::selected_transition(table_->GetRecord(record_), n);
    if (!item) return -1;
    if (item->ExistsID('runi')) out = unique_of(*item).c_str();
    return 0;
}

// Stores the index of the matching item. An unknown id returns -1 and leaves the present selection
// as it was.
long kamState::SelectTransitionByUniqueID(long n, const char* id) const {
    if (IsEmpty() || !id) return -1;
    yAutoCriticalWrite lock(&table_->Lock());
    yRecord* b = button_of(table_->GetRecord(record_), n);
    if (!b) return -1;
    const long index = index_of_unique(*b, id);
    if (index < 0) return -1;
    b->SetInt32(kkamSelected, int32_t(index));
    return 0;
}

// Returns the button's selection after bringing it into range, which may write to the record and
// is why the write lock is taken. The result is 0 when there is no such button.
long kamState::ValidateTransitionButtonSelection(long n, yString* title) const {
    if (title) *title = "";
    if (IsEmpty()) return 0;
    yAutoCriticalWrite lock(&table_->Lock());
    yRecord* b = button_of(table_->GetRecord(record_), n);
    if (!b) return 0;
    const long count = long(b->ChildCount());
    long sele = b->AsInt32(kkamSelected, 0);
    if (sele < 0 || sele >= count) {
        // With 8 items a stored 9 becomes 5; with 3 items a stored -1 becomes 0. An empty button
        // also gets 0, and the test below then leaves the title "".
        sele = count > 5 ? 5 : 0;
        b->SetInt32(kkamSelected, int32_t(sele));
    }
    if (title && sele < count) *title = uMenuRecord(*b).Item_Title(sele, "");
    return sele;
}

// Gives the three buttons the same fresh list with different choices. No lock is held across the
// whole reset; the methods called here take it one by one.
void kamState::ResetTransitionButtons(const yRecord& fresh) const {
    if (IsEmpty()) return;
    for (long n = 0; n < 3; ++n) {
        yRecord menu;
        menu.Copy(fresh, true, false);
        menu.SetInt32(kkamSelected, int32_t(n));
        SetTransitionButton(n, menu);
        // Needed although the menu already carries n, because SetTransitionButton prefers the
        // selection of an existing button.
        SetTransitionButtonSelection(n, n);
    }
    SetCurrentButton(1);
    // If the list has no such item the call changes nothing, and button 2 stays on index 2 from
    // the loop.
    SelectTransitionByUniqueID(2, kPageCurl);
}

// Carries the choices stored on the state record over to the transition container, the reverse of
// what WriteTransitionState saves. The container's methods lock for themselves while the lock
// taken here is held.
void kamState::ApplyStoredTransitionState() const {
    if (IsEmpty()) return;
    const kamState container = TransitionsRecord();
    if (container.IsEmpty()) return;
    yTable* table = table_;
    yAutoCriticalWrite lock(&table->Lock());
    const yRecord* state = table->GetRecord(record_);
    if (!state) return;
    const long current = container.CurrentButton(1);
    // With no stored value the container's current button is written back, so nothing changes.
    container.SetCurrentButton(state->AsInt32(kam_state::stored_selected_key(), int32_t(current)));
    for (long n = 0; n < 3; ++n) {
        char name[32];
        kam_state::stored_unique_key(n, name);
        char buffer[64];
        const char* id = state->AsCString(name, nullptr, &buffer);
        if (!id) continue;
        // The id is copied before the selection is written, so it does not depend on storage that
        // belongs to the record.
        const std::string unique = id;
        container.SelectTransitionByUniqueID(n, unique.c_str());
    }
}

// ---------------------------------------------------------------- free helpers

long kamGoSpeedItem(int64_t duration) {
    static const int64_t kSpeeds[5] = {4000000, 2000000, 1000000, 333333, 166666};
    // Picks the speed nearest to duration by comparing it with the midpoints 3000000, 1500000,
    // 666666 and 249999. A duration of 1000000 passes the third test and gives 2. One exactly on a
    // midpoint goes to the shorter speed, and zero or less gives 4.
    for (int i = 0; i < 4; ++i)
        if (duration > (kSpeeds[i] + kSpeeds[i + 1]) / 2) return i;
    return 4;
}

// Brings button in line with fresh by 'runi' while keeping the order of the items that stay. A
// button with A, B and a fresh list of B, C ends as B, C. Items without a 'runi' are neither
// removed from button nor copied from fresh. It takes no lock itself.
void MergeTransitionList(const yRecord& fresh, yRecord& button) {
    std::vector<std::string> fresh_ids;
    {
        yRecordIterator it(fresh);
        for (it.Init(); it(); it.Next())
            if (it()->ExistsID('runi')) fresh_ids.push_back(unique_of(*it()));
    }
    auto in_fresh = [&](const std::string& id) {
        for (const std::string& f : fresh_ids)
            if (f == id) return true;
        return false;
    };
    // Walks from the end, so removing child i does not move the children still to be checked.
    for (unsigned long i = button.ChildCount(); i-- > 0;) {
        yRecord* item = button.Child(i);
        if (item->ExistsID('runi') && !in_fresh(unique_of(*item))) delete button.RemoveChild(i);
    }
    yRecordIterator it(fresh);
    for (it.Init(); it(); it.Next()) {
        const yRecord* item = it();
        if (!item->ExistsID('runi')) continue;
        // The search also sees copies added earlier in this loop, so an id that fresh lists twice
        // is added once.
        if (index_of_unique(button, unique_of(*item).c_str()) >= 0) continue;
        yRecord* copy = yRecord::CopySubtree(*item, false);
        if (copy && button.AddChild(copy) < 0) delete copy;
    }
}
