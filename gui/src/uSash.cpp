/*
 * Runs the contents of one window: a tree of views held in a table, and the glasses that react to
 * it. Messages arrive in HandleMessage and handle_Default and are offered to the glasses in the
 * order they were embedded; requests go the other way, from a glass through its sash to the
 * uSashData record. The view-table lock covers the views, while the state_ mutex covers the glass
 * list, dialogs and timer owners and is released before a glass is called. CreateHierarchy must
 * run before anything that needs views, since without a table the lock calls return -1.
 */
#include "uSash.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "nws.h"
#include "uPatois.h"
#include "uPurse.h"
#include "uView.h"
#include "yStringID.h"
#include "yLockOrder.h"
#include "yTable.h"
#include "uDialogOptions.h"
#include "yTrace.h"
#include "yXML.h"

// ---- factories of the dialog and file-panel interfaces ----

namespace {
// Process-wide hooks, null until a SetFactory call installs one. Until then the matching Factory
// returns null, which the sash's callers of these factories check for.
std::atomic<uDialog_api::FactoryFn> g_dialog_factory{nullptr};
std::atomic<uFilePanel::FactoryFn> g_panel_factory{nullptr};
std::atomic<uColorPicker::FactoryFn> g_color_factory{nullptr};
std::atomic<uFontPicker::FactoryFn> g_font_factory{nullptr};
}  // namespace

uDialog_api* uDialog_api::Factory(uPurse& purse, long window_id, uOSData* window_data, long observer_id) {
    FactoryFn f = g_dialog_factory.load();
    return f ? f(purse, window_id, window_data, observer_id) : nullptr;
}
// Returns the factory that was installed before, so a caller can put it back later.
uDialog_api::FactoryFn uDialog_api::SetFactory(FactoryFn factory) { return g_dialog_factory.exchange(factory); }

uFilePanel* uFilePanel::Factory(uPurse& purse, long observer_id, uOSData* window_data) {
    FactoryFn f = g_panel_factory.load();
    return f ? f(purse, observer_id, window_data) : nullptr;
}
uFilePanel::FactoryFn uFilePanel::SetFactory(FactoryFn factory) { return g_panel_factory.exchange(factory); }

uColorPicker* uColorPicker::Factory(uPurse& purse, uOSData* window_data) {
    FactoryFn f = g_color_factory.load();
    return f ? f(purse, window_data) : nullptr;
}
uColorPicker::FactoryFn uColorPicker::SetFactory(FactoryFn factory) { return g_color_factory.exchange(factory); }

uFontPicker* uFontPicker::Factory(uPurse& purse, long observer_id, uOSData* window_data) {
    FactoryFn f = g_font_factory.load();
    return f ? f(purse, observer_id, window_data) : nullptr;
}
uFontPicker::FactoryFn uFontPicker::SetFactory(FactoryFn factory) { return g_font_factory.exchange(factory); }

// ---- uSash ----

uSash::uSash(uPurse& purse, uSashData* data, long record_id) : purse_(purse), data_(data), record_id_(record_id) {}

uSash::~uSash() {
    // The sash does not own its glasses. They are told that their sash is gone, not deleted, and
    // this happens before the members they could reach through it are destroyed.
    for (uGlass* g : glasses_) g->SetOwnerSash(nullptr);
    for (Dialog& d : dialogs_) {
        d.dialog->Close();
        delete d.dialog;
    }
    delete file_panel_;
    delete color_picker_;
    delete font_picker_;
    if (window_bar_) window_bar_->Release();
    delete menu_bar_;
    delete table_;   // takes the root view and its tree
}

uSash* uSash::Factory(uPurse& purse, uSashData* data, long record_id, const yRecord&) {
    return new uSash(purse, data, record_id);
}

// Hands out a copy so that callers can loop without holding state_. A glass may then embed or
// remove glasses from inside its own call without deadlock or a broken iterator.
std::vector<uGlass*> uSash::glasses() {
    std::lock_guard<std::mutex> hold(state_);
    return glasses_;
}

bool uSash::embedded(uGlass* glass) {
    std::lock_guard<std::mutex> hold(state_);
    // Only the pointer value is compared. Loops over a copied list can therefore ask about a glass
    // that an earlier call in the same loop removed or deleted, and skip it without touching it.
    return std::find(glasses_.begin(), glasses_.end(), glass) != glasses_.end();
}

void uSash::publish_root_changes(const yRecord& nv) {
    if (nv.ExistsID(uSashData::kMinMax)) {
        yRect mm = nv.AsRect(uSashData::kMinMax);
        yRect now;
        // Limits equal to the stored ones are not written again, so publishing the same value
        // twice causes only one change.
        if (data_ && data_->GetMinMax(record_id_, now) == 0 && !(now == mm)) data_->SetMinMax(record_id_, mm);
    }
    if (nv.ExistsID(uSashData::kSnapshot) && data_) {
        yString file;
        bool whole = false;
        // The file name and the window flag are copied out under the read lock, and the lock is
        // released before the snapshot is triggered.
        LockRead();
        file = root_->AsCString(uSashData::kFilename, "");
        whole = root_->AsBool(uSashData::kIsWindow, false);
        UnlockRead();
        data_->TriggerSnapshot(record_id_, nv.AsRect(uSashData::kSnapshot), file.CString(), whole);
    }
    if (nv.ExistsID(uSashData::kResizeBy) && data_) data_->SetResizeByRequest(record_id_, nv.AsRect(uSashData::kResizeBy));
}

void uSash::HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    // The change must come from this sash's own table and from its root record; changes to other
    // views go straight on to the router. Ticker and one-shot messages end here and never reach
    // it.
    if (what == kMsgRecordChanged && new_values && table_ && root_ && message &&
        message->AsInt32(kMsgTableID, 0) == table_->TableID() && yTable::Msg_RecordID(message) == root_->RecordID())
        publish_root_changes(*new_values);
    else if (what == kMsgResize && message)
        Resize(message->AsInt32('wdth', 0), message->AsInt32('hght', 0));
    else if (what == kMsgTicker) {
        Ticker_Tick();
        return;
    } else if (what == kMsgOneShot) {
        OneShot_Fire();
        return;
    }
    yObserverRouter::HandleMessage(what, message, new_values, old_values);
}

bool uSash::handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    // Glasses come first, then a command carried in the new values, then dialog answers, and the
    // router last. The first taker ends the search.
    for (uGlass* g : glasses())
        if (embedded(g) && g->handle_Default(what, message, new_values, old_values)) return true;
    if (new_values && new_values->ExistsID('cmd.')) {
        const char* command = new_values->AsCString('cmd.', "");
        if (HandleCommand(command)) return true;
    }
    if (what == kMsgDialogAnswer && message) return answer_dialog(*message);
    return yObserverRouter::handle_Default(what, message, new_values, old_values);
}

bool uSash::HandleCommand(const char* command) {
    if (!command) return false;
    // While the file panel is open a command is reported as handled without doing anything, so
    // neither a glass nor the close command below acts on it.
    if (file_panel_ && file_panel_->IsOpen()) return true;
    for (uGlass* g : glasses())
        if (embedded(g) && g->HandleCommand(command)) return true;
    // Closing is the fallback: a glass that handles cmd_close itself keeps the window from being
    // asked to close.
    if (std::strcmp(command, "cmd_close") == 0) {
        TriggerCloseWindow();
        return true;
    }
    return false;
}

void uSash::CreateHierarchy(uView* root) {
    root_ = new uRootView(purse_);
    // A tree the root view does not accept is deleted here, so the caller gives up root in either
    // case.
    if (root && root_->AddChildView(root) != 0) delete root;
    root_->SetVisibility(false);
    table_ = new yTable("view hierarchy", 0, root_);
    LockWrite();
    table_->Observe(ObserverID(), -1, 'cmd.');
    // These are the three variables that publish_root_changes passes on to the sash data; a new
    // one there needs an observation here too.
    for (uint32_t v : {uSashData::kMinMax, uSashData::kResizeBy, uSashData::kSnapshot})
        table_->Observe(ObserverID(), root_->RecordID(), v);
    UnlockWrite();
}

void uSash::ListenToHierarchy(const yRecord& entry) {
    if (!table_) return;
    LockWrite();
    uView* described = root_->Child(0);
    yRecordIterator it(entry);
    for (it.Init(); it(); it.Next()) {
        const yRecord* c = it();
        if (!c || std::strcmp(c->XMLTag(""), "listen_view") != 0) continue;
        yRecord* target = nullptr;
        const char* xpath = c->AsCString("xpath", "");
        // The path is tried first and the name only if it finds nothing. An entry whose view is
        // not found is traced and skipped, and the rest are still observed.
        if (*xpath && described) target = yXPath::Exact(static_cast<yRecord*>(described), xpath);
        if (!target && *c->AsCString("name", "") && described)
            target = static_cast<yRecord*>(described)->FindChildByStrVariable('name', c->AsCString("name", ""), true,
                                                                             ~0ul, 1);
        if (!target) {
            yTraceNote("uSash - no view for listen_view \"%s\"\n", *xpath ? xpath : c->AsCString("name", ""));
            continue;
        }
        const char* var = c->AsCString("variable", "");
        // Without a variable name the sash observes the view for any variable.
        const uint32_t id = *var ? uint32_t(yStringID::ID(var)) : yTable::kAny;
        table_->Observe(ObserverID(), target->RecordID(), id);
    }
    UnlockWrite();
}

void uSash::AttachToWindow(uRootWindow_api* window) {
    window_ = window;
    if (!root_) return;
    root_->SetWindow(window);
    LockWrite();
    root_->AttachToWindow();
    root_->SetFrame(root_->Frame());
    // The limits are copied while the lock is held and passed on after it is released, so
    // SetMinMax does not run under the view-table lock.
    const yRect mm = root_->MinMax();
    UnlockWrite();
    SetMinMax(mm);
}

void uSash::DetachFromWindow() {
    // Handlers are removed while the view tree is still attached; the window pointers are cleared
    // after that.
    for (uGlass* g : glasses())
        if (embedded(g)) g->RemoveHandlers();
    if (root_) {
        LockWrite();
        root_->DetachFromWindow();
        UnlockWrite();
        root_->SetWindow(nullptr);
    }
    window_ = nullptr;
}

void uSash::Close() {
    if (data_) data_->Close(record_id_);
}

void uSash::SwitchLanguage(const char* language) {
    if (!root_) return;
    LockWrite();
    root_->SwitchLanguage(language);
    UnlockWrite();
}

void uSash::Ticker_Tick() {
    uGlass* owner;
    {
        std::lock_guard<std::mutex> hold(state_);
        owner = ticker_owner_;
    }
    // Called outside state_: the glass may well call Ticker_Stop from its tick, which takes the
    // same non-recursive mutex and would deadlock.
    if (owner) owner->Ticker_Tick();
}

void uSash::OneShot_Fire() {
    uGlass* owner;
    {
        std::lock_guard<std::mutex> hold(state_);
        owner = one_shot_owner_;
        // Cleared before the call, so that the glass can start its next one-shot from inside
        // OneShot_Fire without having the new ownership wiped afterwards.
        one_shot_owner_ = nullptr;
    }
    if (owner) owner->OneShot_Fire();
}

long uSash::EmbedGlass(uGlass* glass) {
    if (!glass) return -1;
    {
        std::lock_guard<std::mutex> hold(state_);
        // A glass can be embedded only once; a second attempt returns -1 and does not run Setup
        // again.
        if (std::find(glasses_.begin(), glasses_.end(), glass) != glasses_.end()) return -1;
        glasses_.push_back(glass);
    }
    // The owner is set before Setup so that the glass can already reach its sash, and through it
    // the views, while it sets itself up.
    glass->SetOwnerSash(this);
    glass->Setup();
    return 0;
}

uGlass* uSash::RemoveGlass(uGlass* glass) {
    {
        std::lock_guard<std::mutex> hold(state_);
        auto it = std::find(glasses_.begin(), glasses_.end(), glass);
        if (it == glasses_.end()) return nullptr;
        glasses_.erase(it);
        // Timer ownership goes together with the list entry, under one hold of state_. A tick or
        // one-shot that arrives later finds no owner and calls nothing.
        if (ticker_owner_ == glass) ticker_owner_ = nullptr;
        if (one_shot_owner_ == glass) one_shot_owner_ = nullptr;
        if (asked_to_close_ == glass) asked_to_close_ = nullptr;
    }
    glass->RemoveHandlers();
    // Another thread may be inside the glass under the view table (tooltips and menus on the main
    // thread): the pointer goes under the write lock, after the glass's handlers (view table first,
    // then the state lock, which is a leaf). A refused raise from a shared read clears it as before.
    const bool locked = LockWrite() == 0;
    glass->sash_.store(nullptr);
    if (locked) UnlockWrite();
    glass->SetOwnerSash(nullptr);   // it may outlive this sash; overrides hear it outside the lock
    return glass;
}

long uSash::GlassCount() {
    std::lock_guard<std::mutex> hold(state_);
    return long(glasses_.size());
}

long uSash::AddHandlerByName(yObserverRouterBase* handler, const char* view_name, uint32_t variable) {
    if (!handler) return 0;
    uView* v = ViewFindByName(view_name);
    if (!v) {
        // The handler is taken over in either case: it is registered, or released here when no
        // view has the name. A caller must not release it after a return of 0.
        handler->Release();
        return 0;
    }
    const long id = v->RecordID();
    AddHandler(handler, kMsgRecordChanged, table_->TableID(), id, variable);
    ObserveView(id, variable);
    return id;
}

void uSash::RemoveHandlerByName(const char* view_name) {
    uView* v = ViewFindByName(view_name);
    if (v) RemoveHandlerByRecord(table_->TableID(), v->RecordID());
}

long uSash::ObserveView(long record_id, uint32_t variable) {
    return table_ ? table_->Observe(ObserverID(), record_id, variable) : -1;
}

uView* uSash::ViewFindByName(const char* name) {
    if (!root_ || !name) return nullptr;
    // The lock covers the search only. A caller that goes on to read or change the view needs a
    // lock of its own around that use.
    LockRead();
    uView* v = root_->ChildByName(name, true);
    UnlockRead();
    return v;
}

uView* uSash::ViewFindByPoint(const yPoint& point) {
    if (!root_) return nullptr;
    LockRead();
    uView* v = root_->ChildByPoint(point, true);
    UnlockRead();
    return v;
}

uView* uSash::ViewFor(long record_id) {
    if (!table_ || record_id == 0) return nullptr;
    // The table can hold records that are not views; the cast turns those into null, the same
    // result as for an id that is not found.
    return dynamic_cast<uView*>(table_->GetRecord(record_id));
}

uView* uSash::ViewFindVisibleDefaultButton(uView* from) {
    uView* start = from ? from : root_;
    if (!start) return nullptr;
    // Walks the tree depth first with its own stack instead of recursion. A hidden or ghosted view
    // is dropped before its children are pushed, so a default button inside it is not found.
    std::vector<uView*> stack{start};
    while (!stack.empty()) {
        uView* v = stack.back();
        stack.pop_back();
        // The root view itself is kept invisible: only its subtree counts.
        if (v != root_ && (!v->IsVisible(false) || v->IsGhosted(false))) continue;
        if (v->AsBool('dBtn', false)) return v;
        // Children are pushed last to first so that the first one is popped next. With children A,
        // B and C the stack gets C, B, A, and A's whole subtree is searched before B.
        for (unsigned long i = v->ChildCount(); i-- > 0;)
            if (uView* c = v->Child(i)) stack.push_back(c);
    }
    return nullptr;
}

// Debug builds stop at a view-table lock taken inside an engine theater's, the asset table's or a
// document table's lock: the view table comes first.
static void check_lock_order(const char* what) {
    if (yLockOrder::HeldUnderViewTables() == 0) return;
    yTraceNote("uSash::%s -- view-table lock under theater %d, asset table %d, document table %d\n", what,
               yLockOrder::Held(yLockOrder::kTheater), yLockOrder::Held(yLockOrder::kAssetTable),
               yLockOrder::Held(yLockOrder::kDocumentTable));
    // The negated string literal is always false, so reaching this line stops a build with
    // assertions enabled. With NDEBUG only the trace line above remains.
    assert(!"view-table lock taken under a theater, asset table or document table lock");
}

long uSash::LockWrite() {
    if (!table_) return -1;
    check_lock_order("LockWrite");
    long r = table_->LockWrite();
    // Only a lock that was granted is counted, while UnlockWrite lowers the count every time. An
    // unlock therefore has to pair with a lock that returned 0, or the count that assert_view_lock
    // relies on goes wrong.
    if (r == 0) ++nws::HeldViewTableLocks();
    return r;
}
long uSash::UnlockWrite() {
    if (!table_) return -1;
    table_->UnlockWrite();
    --nws::HeldViewTableLocks();
    return 0;
}
long uSash::LockRead() {
    if (!table_) return -1;
    check_lock_order("LockRead");
    long r = table_->LockRead();
    if (r == 0) ++nws::HeldViewTableLocks();
    return r;
}
long uSash::UnlockRead() {
    if (!table_) return -1;
    table_->UnlockRead();
    --nws::HeldViewTableLocks();
    return 0;
}

long uSash::SetTitle(const char* title) { return data_ ? data_->SetTitle(record_id_, title) : -1; }
yString uSash::GetTitle() {
    yString t;
    if (data_) data_->GetTitle(record_id_, t);
    return t;
}
long uSash::SetMinMax(const yRect& mm) { return data_ ? data_->SetMinMax(record_id_, mm) : -1; }
yRect uSash::GetMinMax() {
    yRect mm;
    if (data_) data_->GetMinMax(record_id_, mm);
    return mm;
}
long uSash::DisableResize(bool disable) { return data_ ? data_->SetDisableResize(record_id_, disable) : -1; }
long uSash::WindowID() {
    long id = 0;
    if (data_) data_->GetWindowID(record_id_, id);
    return id;
}
long uSash::TriggerCloseWindow() { return data_ ? data_->TriggerClose(record_id_) : -1; }
long uSash::TriggerCommand(const char* command) { return data_ ? data_->TriggerCommand(record_id_, command) : -1; }

void uSash::SetVisibility(bool visible) {
    if (!root_) return;
    LockWrite();
    root_->SetVisibility(visible);
    UnlockWrite();
}

void uSash::Resize(long width, long height) {
    if (!root_ || width <= 0 || height <= 0) return;
    LockWrite();
    // The frame's right and bottom are the last coordinates inside it: 800 by 600 becomes (0, 0,
    // 799, 599). Sizes of zero or less were turned away above and leave the frame unchanged.
    root_->SetFrame(yRect(0, 0, int32_t(width - 1), int32_t(height - 1)));
    UnlockWrite();
}

long uSash::Ticker_Start(long milliseconds, uGlass* glass) {
    {
        std::lock_guard<std::mutex> hold(state_);
        // There is one ticker per sash. Even its present owner gets -1 here and has to call
        // Ticker_Stop before starting it with another period.
        if (ticker_owner_ || !glass) return -1;
        ticker_owner_ = glass;
    }
    return data_ ? data_->SetTicker(record_id_, milliseconds) : -1;
}

long uSash::Ticker_Stop() {
    {
        std::lock_guard<std::mutex> hold(state_);
        // No owner is checked, so a stop from one glass also ends a ticker that another one
        // started. An interval of 0 is what turns the timer off.
        ticker_owner_ = nullptr;
    }
    return data_ ? data_->SetTicker(record_id_, 0) : -1;
}

long uSash::OneShot_Start(long milliseconds, uGlass* glass) {
    {
        std::lock_guard<std::mutex> hold(state_);
        // Unlike the ticker, the one-shot can be started again by the glass that owns it, which
        // replaces the interval. Zero or a negative time gives up the ownership and passes the
        // value on.
        if (!glass || (one_shot_owner_ && one_shot_owner_ != glass)) return -1;
        one_shot_owner_ = milliseconds > 0 ? glass : nullptr;
    }
    return data_ ? data_->SetOneShotTimer(record_id_, milliseconds) : -1;
}

void uSash::MenuBar_Set(const yRecord* menu_bar) {
    // The sash keeps a copy of its own, and the old one is deleted first. Items obtained earlier
    // from Menu_FindByName or Menu_FindByCommand belong to the old copy and must not be used after
    // this.
    delete menu_bar_;
    menu_bar_ = menu_bar ? new yRecord(*menu_bar) : nullptr;
}

yRecord* uSash::Menu_FindByName(const char* name) {
    return menu_bar_ && name ? menu_bar_->FindChildByStrVariable('name', name, false, ~0ul, 1) : nullptr;
}

yRecord* uSash::Menu_FindByCommand(const char* command) {
    return menu_bar_ && command ? menu_bar_->FindChildByStrVariable('cmd.', command, false, ~0ul, 1) : nullptr;
}

void uSash::Menu_RebuildItem(yRecord& item, const char* name, const char* command) {
    // Matches HandleCommand, which swallows commands while the panel is open: the item is dimmed
    // and the glasses are not asked.
    if (file_panel_ && file_panel_->IsOpen()) {
        item.SetBool('dim.', true);
        return;
    }
    for (uGlass* g : glasses())
        if (embedded(g)) g->Menu_RebuildItem(item, name, command);
}

void uSash::Prefs_Changed(yRecord& prefs) {
    for (uGlass* g : glasses())
        if (embedded(g)) g->Prefs_Changed(prefs);
}

bool uSash::TooltipForView(uView& view, yString& text, yRect& rect, yPoint& point) {
    bool had = false;
    const char* tip = view.AsCString('ttip', "");
    if (*tip) {
        // The tip is used as a lookup key for the current language. If there is no translation, or
        // no default uPatois, the tip itself is shown.
        const char* localised = uPatois::Default() ? uPatois::Default()->Lookup(tip) : nullptr;
        text = localised ? localised : tip;
        had = true;
    }
    bool any = false;
    for (uGlass* g : glasses())
        if (embedded(g) && g->TooltipForView(view, text, rect, point)) any = true;
    return had || any;
}

void uSash::WindowShown(bool shown) {
    for (uGlass* g : glasses())
        if (embedded(g)) g->WindowShown(shown);
}

void uSash::Activate(bool active) {
    for (uGlass* g : glasses())
        if (embedded(g)) g->Activate(active);
    // Stored after the glasses have been told, so active_ still holds the former state during
    // their Activate calls.
    active_.store(active, std::memory_order_release);
}

void uSash::GetWindowInformation(yRecord& info) {
    for (uGlass* g : glasses())
        if (embedded(g)) g->GetWindowInformation(info);
}
void uSash::SetWindowInformation(const yRecord& info) {
    for (uGlass* g : glasses())
        if (embedded(g)) g->SetWindowInformation(info);
}

uFilePanel* uSash::FilePanel() {
    if (!window_) return nullptr;
    if (!file_panel_) file_panel_ = uFilePanel::Factory(purse_, ObserverID(), window_->OSData());
    // The panel is created once and reused, but each call gives it a new empty result, so values
    // left from its previous use do not show up in the next one.
    if (file_panel_) file_panel_->SetResult(new yRecord());
    return file_panel_;
}

long uSash::ChooseColor_AskUser(yColor& colour, yColor* custom) {
    if (!color_picker_) color_picker_ = uColorPicker::Factory(purse_, window_ ? window_->OSData() : nullptr);
    return color_picker_ ? color_picker_->AskUser(colour, custom) : -1;
}

long uSash::ChooseFont_AskUser(const yRecord& request) {
    if (!font_picker_) font_picker_ = uFontPicker::Factory(purse_, ObserverID(), window_ ? window_->OSData() : nullptr);
    return font_picker_ ? font_picker_->AskUser(request) : -1;
}

void uSash::SetWindowBar(uWindowBar_XI* bar) {
    // The new reference is taken before the old one is dropped. Setting the bar that is already
    // there would otherwise be able to release its last reference.
    if (bar) bar->AddRef();
    uWindowBar_XI* old;
    {
        std::lock_guard<std::mutex> hold(state_);
        old = window_bar_;
        window_bar_ = bar;
    }
    if (old) old->Release();
}

uWindowBar_XI* uSash::WindowBarXI() {
    std::lock_guard<std::mutex> hold(state_);
    // The reference is added while state_ is held, so SetWindowBar on another thread cannot free
    // the bar first. The caller has to release what it gets.
    if (window_bar_) window_bar_->AddRef();
    return window_bar_;
}

uDialog_api* uSash::Dialog_New() {
    return uDialog_api::Factory(purse_, WindowID(), window_ ? window_->OSData() : nullptr, ObserverID());
}

long uSash::window_modal(uGlass* glass, const uDialogOptions& options, uint32_t type) {
    if (!window_) return -1;
    uDialog_api* d = Dialog_New();
    if (!d) return -1;
    d->Configure(type, options);
    bool first;
    {
        std::lock_guard<std::mutex> hold(state_);
        dialogs_.push_back({d, glass, type, long(options.what), options.escape_result});
        // Only one window dialog runs at a time. The first entry is started at once; a second one
        // waits in the list until answer_dialog removes the first. The size is read under the same
        // hold as the push, so two threads cannot both see themselves as first.
        first = dialogs_.size() == 1;
    }
    if (first) start_dialog(d);
    return 0;
}

void uSash::start_dialog(uDialog_api* d) {
    {
        std::lock_guard<std::mutex> hold(state_);
        // Marks the dialog as being inside Start. If EscapeDialogs removes it meanwhile, it must
        // not delete an object whose method is still running; it sets starting_dropped_ instead,
        // and the dialog is closed and deleted below once Start has returned.
        starting_ = d;
    }
    d->Start();
    bool dropped;
    {
        std::lock_guard<std::mutex> hold(state_);
        starting_ = nullptr;
        dropped = starting_dropped_;
        starting_dropped_ = false;
    }
    if (dropped) {
        d->Close();
        delete d;
    }
}

long uSash::WindowModalAlert(uGlass* glass, const uDialogOptions& options) {
    return window_modal(glass, options, 'wAlt');
}
long uSash::WindowModalRequest(uGlass* glass, const uDialogOptions& options) {
    return window_modal(glass, options, 'wReq');
}

long uSash::AppModalAlert(const uDialogOptions& options) {
    uDialog_api* d = Dialog_New();
    if (!d) return 0;
    d->Configure('aAlt', options);
    // Runs outside the dialogs_ list: RunModal returns the button directly, so neither
    // answer_dialog nor EscapeDialogs sees this dialog. A return of 0 can also mean that no dialog
    // could be made.
    const long button = d->RunModal();
    d->Close();
    delete d;
    return button;
}

bool uSash::AnyWindowDialogsActive() {
    std::lock_guard<std::mutex> hold(state_);
    return !dialogs_.empty();
}

bool uSash::answer_dialog(const yRecord& answer) {
    const long id = answer.AsInt32('dgId', 0);
    Dialog found{};
    uDialog_api* next = nullptr;
    {
        std::lock_guard<std::mutex> hold(state_);
        auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const Dialog& d) { return d.dialog->DialogID() == id; });
        // An answer whose dialog is no longer listed, for example because EscapeDialogs has
        // already answered it, is consumed without calling a glass.
        if (it == dialogs_.end()) return true;
        found = *it;
        const bool was_first = it == dialogs_.begin();
        dialogs_.erase(it);
        // The next dialog is started only when the one at the front was answered. If a waiting
        // entry goes, the front one is already running and must not be started twice.
        if (was_first && !dialogs_.empty()) next = dialogs_.front().dialog;
    }
    const long what = answer.AsInt32('dgWh', 0), button = answer.AsInt32('bttn', 0);
    // The entry has left the list before the glass hears the answer. If nothing else is waiting, a
    // dialog opened from inside the response is first in the list and starts at once.
    if (found.glass && found.type == 'wAlt')
        found.glass->WindowModalAlert_Response(what, button, answer.AsBool('chk.', false));
    else if (found.glass && found.type == 'wReq')
        found.glass->WindowModalRequest_Response(what, button, answer.AsCString('text', ""));
    found.dialog->Close();
    delete found.dialog;
    if (next) start_dialog(next);
    return true;
}

void uSash::EscapeDialogs() {
    // One at a time: a response may start a further dialog, which is answered in turn.
    for (int guard = 0; guard < 64; ++guard) {
        Dialog found{};
        bool starting;
        {
            std::lock_guard<std::mutex> hold(state_);
            if (dialogs_.empty()) return;
            found = dialogs_.front();
            dialogs_.erase(dialogs_.begin());
            // A dialog still starting on its window's thread is deleted there once started.
            starting = found.dialog == starting_;
            if (starting) starting_dropped_ = true;
        }
        yTraceNote("uSash::EscapeDialogs - dialog '%.4s' of window %ld answered %ld\n",
                   reinterpret_cast<const char*>(&found.what), WindowID(), found.escape);
        if (!starting) {
            found.dialog->Close();
            delete found.dialog;
        }
        // The glass is called last and gets values from the copied entry, because the dialog
        // itself may be deleted by now. An alert is answered with the box unchecked, a request
        // with empty text.
        if (found.glass && found.type == 'wAlt') found.glass->WindowModalAlert_Response(found.what, found.escape, false);
        else if (found.glass && found.type == 'wReq') found.glass->WindowModalRequest_Response(found.what, found.escape, "");
    }
}

void uSash::State_CloseRequest() {
    uGlass* first = nullptr;
    bool refuse = false;
    {
        std::lock_guard<std::mutex> hold(state_);
        // An open window dialog refuses the close at once, without asking any glass. Otherwise the
        // glasses are asked one after the other, and asked_to_close_ remembers whose answer is
        // due.
        if (!dialogs_.empty()) {
            refuse = true;
        } else {
            closing_ = !glasses_.empty();
            asked_to_close_ = closing_ ? glasses_.front() : nullptr;
            first = asked_to_close_;
        }
    }
    if (refuse) {
        if (data_) data_->CanClose(record_id_, false);
        return;
    }
    if (!first) {   // no glass to ask: yes
        if (data_) data_->CanClose(record_id_, true);
        return;
    }
    // Called without state_, since the glass may answer straight away, and
    // StateGlass_CloseResponse takes that mutex.
    first->State_CloseRequest();
}

void uSash::StateGlass_CloseResponse(uGlass* glass, bool agreed) {
    uGlass* next = nullptr;
    {
        std::lock_guard<std::mutex> hold(state_);
        // Only the glass whose turn it is counts; late, repeated or unasked answers are dropped.
        if (!closing_ || glass != asked_to_close_) return;
        if (agreed) {
            auto it = std::find(glasses_.begin(), glasses_.end(), glass);
            // Agreement moves the question to the next glass in the list. With two glasses, a yes
            // from the first asks the second, and the second's answer goes to CanClose. A no
            // leaves next null, which ends the round and refuses the close.
            if (it != glasses_.end() && ++it != glasses_.end()) next = *it;
        }
        asked_to_close_ = next;
        closing_ = next != nullptr;
    }
    if (next) {
        next->State_CloseRequest();
        return;
    }
    if (data_) data_->CanClose(record_id_, agreed);
}

yRecord* uSash::Msg_CloseWindow() {
    auto* m = new yRecord();
    m->SetInt32(kMsgWhatID, int32_t(kMsgCloseWindow));
    return m;
}
yRecord* uSash::Msg_MouseMove(long x, long y) {
    auto* m = new yRecord();
    m->SetInt32(kMsgWhatID, int32_t(kMsgMouseMove));
    m->SetInt32('xxxx', int32_t(x));
    m->SetInt32('yyyy', int32_t(y));
    return m;
}
yRecord* uSash::Msg_Resize(long width, long height) {
    auto* m = new yRecord();
    m->SetInt32(kMsgWhatID, int32_t(kMsgResize));
    // Carries full sizes, not last coordinates; HandleMessage passes them to Resize, which does
    // the subtraction.
    m->SetInt32('wdth', int32_t(width));
    m->SetInt32('hght', int32_t(height));
    return m;
}

// ---- uGlass ----

namespace {
// Views are reached only under the view-table lock: a glass is entered from two threads.
inline void assert_view_lock() { assert(nws::HeldViewTableLocks() > 0 && "view-table lock not held"); }
}  // namespace

uGlass::~uGlass() {
    // The derived part of the glass is already destroyed here, so its overrides do not run for the
    // calls RemoveGlass makes. A glass that needs them has to be removed from its sash before it
    // is deleted.
    if (uSash* s = sash_.load()) s->RemoveGlass(this);
}

uView* uGlass::ViewByID(long record_id) {
    uSash* s = sash_.load();
    if (!s) return nullptr;
    // Takes no lock itself: the caller must hold the view-table lock during this call and for as
    // long as it uses the view. ViewFindByName differs in that it locks for its own search.
    assert_view_lock();
    return s->ViewFor(record_id);
}
long uGlass::ViewIDByName(const char* name) {
    uSash* s = sash_.load();
    if (!s || !s->RootView() || !name) return 0;
    assert_view_lock();
    uView* v = static_cast<uView*>(s->RootView())->ChildByName(name, true);
    return v ? v->RecordID() : 0;
}
uView* uGlass::ViewFindByName(const char* name) {
    uSash* s = sash_.load();
    return s ? s->ViewFindByName(name) : nullptr;
}
uRootView* uGlass::RootView() {
    uSash* s = sash_.load();
    if (!s) return nullptr;
    assert_view_lock();
    return s->RootView();
}
// A glass taken out of its sash while this thread waited for the lock gets no lock (-1): its
// unlock would find no sash to give it back to.
long uGlass::LockWrite() {
    uSash* s = sash_.load();
    if (!s || s->LockWrite() != 0) return -1;
    if (sash_.load() == s) return 0;
    s->UnlockWrite();
    return -1;
}
long uGlass::UnlockWrite() {
    uSash* s = sash_.load();
    return s ? s->UnlockWrite() : -1;
}
long uGlass::LockRead() {
    uSash* s = sash_.load();
    if (!s || s->LockRead() != 0) return -1;
    if (sash_.load() == s) return 0;
    s->UnlockRead();
    return -1;
}
long uGlass::UnlockRead() {
    uSash* s = sash_.load();
    return s ? s->UnlockRead() : -1;
}

long uGlass::AddViewHandler(yObserverRouterBase* handler, const char* view_name, uint32_t variable) {
    uSash* s = sash_.load();
    if (!s) {
        // Without a sash the handler is still released, the same rule as in AddHandlerByName, so
        // the caller gives it up whatever the result.
        if (handler) handler->Release();
        return 0;
    }
    return s->AddHandlerByName(handler, view_name, variable);
}
void uGlass::RemoveViewHandler(const char* view_name) {
    if (uSash* s = sash_.load()) s->RemoveHandlerByName(view_name);
}
long uGlass::ObserveView(long record_id, uint32_t variable) {
    uSash* s = sash_.load();
    return s ? s->ObserveView(record_id, variable) : -1;
}

void uGlass::SetTitle(const char* title) {
    if (uSash* s = sash_.load()) s->SetTitle(title);
}
void uGlass::DisableResize(bool disable) {
    if (uSash* s = sash_.load()) s->DisableResize(disable);
}
void uGlass::TriggerCloseWindow() {
    if (uSash* s = sash_.load()) s->TriggerCloseWindow();
}
void uGlass::TriggerCommand(const char* command) {
    if (uSash* s = sash_.load()) s->TriggerCommand(command);
}
long uGlass::WindowID() {
    uSash* s = sash_.load();
    return s ? s->WindowID() : 0;
}
long uGlass::SashObserverID() {
    uSash* s = sash_.load();
    return s ? s->ObserverID() : 0;
}
bool uGlass::IsWindowActive() {
    uSash* s = sash_.load();
    return s && s->IsWindowActive();
}
// Comes from the purse and not from the sash, so it also works before embedding and after removal.
uResources* uGlass::Resources() { return purse_.Resources(); }
uWindowBar_XI* uGlass::WindowBarXI() {
    uSash* s = sash_.load();
    return s ? s->WindowBarXI() : nullptr;
}
uFilePanel* uGlass::FilePanel() {
    uSash* s = sash_.load();
    return s ? s->FilePanel() : nullptr;
}
bool uGlass::AnyWindowDialogsActive() {
    uSash* s = sash_.load();
    return s && s->AnyWindowDialogsActive();
}
long uGlass::EmbedGlass(uGlass* glass) {
    uSash* s = sash_.load();
    return s ? s->EmbedGlass(glass) : -1;
}
uGlass* uGlass::RemoveGlass(uGlass* glass) {
    uSash* s = sash_.load();
    return s ? s->RemoveGlass(glass) : nullptr;
}

long uGlass::Ticker_Start(long milliseconds) {
    uSash* s = sash_.load();
    // Passes itself as the owner, so the sash calls this glass on each tick and can refuse a
    // second glass.
    return s ? s->Ticker_Start(milliseconds, this) : -1;
}
long uGlass::Ticker_Stop() {
    uSash* s = sash_.load();
    return s ? s->Ticker_Stop() : -1;
}
long uGlass::OneShot_Start(long milliseconds) {
    uSash* s = sash_.load();
    return s ? s->OneShot_Start(milliseconds, this) : -1;
}

yRecord* uGlass::Menu_FindByName(const char* name) {
    uSash* s = sash_.load();
    return s ? s->Menu_FindByName(name) : nullptr;
}
yRecord* uGlass::Menu_FindByCommand(const char* command) {
    uSash* s = sash_.load();
    return s ? s->Menu_FindByCommand(command) : nullptr;
}
yRecord* uGlass::MenuBar_Get() {
    uSash* s = sash_.load();
    return s ? s->MenuBar_Get() : nullptr;
}

long uGlass::WindowModalAlert(const uDialogOptions& options) {
    uSash* s = sash_.load();
    return s ? s->WindowModalAlert(this, options) : -1;
}
long uGlass::WindowModalRequest(const uDialogOptions& options) {
    uSash* s = sash_.load();
    return s ? s->WindowModalRequest(this, options) : -1;
}
long uGlass::AppModalAlert(const uDialogOptions& options) {
    uSash* s = sash_.load();
    // Returns 0 without a sash, where the window-modal calls return -1, because this result is a
    // button number and 0 already stands for no dialog.
    return s ? s->AppModalAlert(options) : 0;
}

void uGlass::State_CloseResponse(bool agreed) {
    // The glass names itself so that the sash can match the answer with the one it asked; an
    // answer out of turn has no effect.
    if (uSash* s = sash_.load()) s->StateGlass_CloseResponse(this, agreed);
}

void uGlass::ghost_view(long record_id, bool ghosted) {
    uSash* s = sash_.load();
    if (!s) return;
    s->LockWrite();
    // The view is looked up by id under the write lock, so one that has left the table is skipped
    // instead of being reached through an old pointer.
    if (uView* v = s->ViewFor(record_id)) v->SetGhosted(ghosted);
    s->UnlockWrite();
}
