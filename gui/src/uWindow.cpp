/*
 * Implements a program window in two layers. uWindow passes commands, menus, hot keys and property
 * requests on to an optional sash; uWindow_nws adds the native window, its messages and drag and
 * drop. Native messages enter through WindowProc, go to the manager first and, if unclaimed, to
 * own_message. View lookups take the sash's lock, and lock_depth_ counts the holds so that Close
 * can put itself off while one is open. Several setters, when called from another thread, queue
 * themselves for the main thread.
 */
#include "uWindow.h"

#include <algorithm>
#include <cairo.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "grPicture.h"
#include "uKeyBoard.h"
#include "uOSMenu.h"
#include "uPatois.h"
#include "uSash.h"
#include "uWinUserData.h"
#include "uWindowManager.h"
#include "yTrace.h"
#include "yXML.h"

// ---- uWindow ----

uWindow::uWindow(uWindowManager* manager, uWindow* parent, long window_id, const yRect& content, const char* title,
                 uint32_t flags, const yRecord* menu_bar, uCmd16ID* commands)
    : manager_(manager),
      parent_(parent),
      title_(title ? title : ""),
      flags_(flags),
      content_(content),
      id_(window_id),
      pending_menu_bar_(menu_bar ? new yRecord(*menu_bar) : nullptr),
      commands_(commands) {}

// The sash, conduit and menu objects are owned and freed here, while manager_, parent_ and
// commands_ are only borrowed.
uWindow::~uWindow() {
    delete conduit_;
    release_sash();
    delete menu_bar_native_;
    delete pending_menu_bar_;
}

void uWindow::after_unlock(bool deferred) {
    // The main loop retries a deferred close after its next message. Static: the window may be
    // gone already.
    if (deferred) nws::Kick();
}

long uWindow::GUI_LockWrite() {
    if (!sash_) return -1;
    long r = sash_->LockWrite();
    // Read and write holds share one count, which Close tests before it tears the window down. A
    // failed attempt is not counted and must not be matched by an unlock.
    if (r == 0) lock_depth_.fetch_add(1, std::memory_order_acq_rel);
    return r;
}
long uWindow::GUI_UnlockWrite() {
    if (!sash_) return -1;
    // Once released, a close put off for this hold may delete the window at once: what the
    // release needs of it is read before.
    const bool last = lock_depth_.fetch_sub(1, std::memory_order_acq_rel) == 1;
    const bool kick = last && close_deferred_.load(std::memory_order_acquire);
    const long r = sash_->UnlockWrite();
    after_unlock(kick);
    return r;
}
long uWindow::GUI_LockRead() {
    if (!sash_) return -1;
    long r = sash_->LockRead();
    if (r == 0) lock_depth_.fetch_add(1, std::memory_order_acq_rel);
    return r;
}
long uWindow::GUI_UnlockRead() {
    if (!sash_) return -1;
    // The same order as in GUI_UnlockWrite: everything needed from the window is read before the
    // release, and nothing of it is touched afterwards.
    const bool last = lock_depth_.fetch_sub(1, std::memory_order_acq_rel) == 1;
    const bool kick = last && close_deferred_.load(std::memory_order_acquire);
    const long r = sash_->UnlockRead();
    after_unlock(kick);
    return r;
}

uRootView* uWindow::RootView() { return sash_ ? sash_->RootView() : nullptr; }

void uWindow::Notice_OSHasResized(long width, long height) {
    if (sash_) sash_->Resize(width, height);
    // content_ is inclusive: with left 10 and a width of 200, right becomes 209.
    content_.right = int32_t(content_.left + width - 1);
    content_.bottom = int32_t(content_.top + height - 1);
}

void uWindow::GetWindowInformation(yRecord& info) {
    info.SetRect('fram', content_);
    if (sash_) sash_->GetWindowInformation(info);
}

void uWindow::SetWindowInformation(const yRecord& info) {
    if (sash_) sash_->SetWindowInformation(info);
}

void uWindow::Activate(bool active) {
    if (sash_) sash_->Activate(active);
}

void uWindow::InstallSash(uSash* sash) {
    sash_ = sash;
    if (!sash) return;
    if (uSashData* data = sash->SashData()) data->SetWindowID(sash->SashID(), id_);
    sash->SetTitle(title_.CString());
    sash->AttachToWindow(this);
    // The menu bar given to the constructor waits here for the first sash. Menu_Create makes the
    // same handover if it finds the bar still pending.
    if (pending_menu_bar_) {
        sash->MenuBar_Set(pending_menu_bar_);
        delete pending_menu_bar_;
        pending_menu_bar_ = nullptr;
    }
    // uWindow_nws may enlarge the window in this call. The menu bar has to be in place by then,
    // because SetWindowSize counts it as part of the frame.
    SetWindowMinMax(sash->GetMinMax());
}

void uWindow::Menu_Rebuild(long menu_id) {
    if (!sash_ || !sash_->MenuBar_Get()) return;
    yRecord& bar = *sash_->MenuBar_Get();
    yRecordIterator menus(bar);
    for (menus.Init(); menus(); menus.Next()) {
        yRecord* menu = menus();
        // A menu_id of 0 rebuilds all menus; another value rebuilds the first one with that
        // 'mnID'.
        if (menu_id != 0 && menu->AsInt32('mnID', 0) != menu_id) continue;
        // Walks the menu depth first without recursion. Children are pushed last to first so that
        // they pop in menu order, and only after their parent was rebuilt, so entries that
        // Menu_RebuildItem adds to a submenu are visited as well.
        std::vector<yRecord*> stack{menu};
        while (!stack.empty()) {
            yRecord* r = stack.back();
            stack.pop_back();
            if (r != menu) Menu_RebuildItem(*r, r->AsCString('name', ""), r->AsCString('cmd.', ""));
            yRecordIterator it(*r);
            for (it.InitAtEnd(); it(); it.Previous()) stack.push_back(it());
        }
        // The native menu is refreshed once the whole record tree of this menu is up to date.
        if (menu_bar_native_ && commands_) menu_bar_native_->RebuildMenu(menu->AsInt32('mnID', 0), *menu, *commands_);
        if (menu_id != 0) break;
    }
}

void uWindow::Keymap_Set(const yRecord& map) {
    // A window without a menu bar (a dialog) gets a bar of no menus, never installed: its
    // accelerator table is the window's, so Return and Escape still reach the glasses.
    if (!menu_bar_native_) menu_bar_native_ = uOSMenuBar::Factory(OSData());
    if (!menu_bar_native_) return;
    keymap_ = map;
    has_keymap_ = true;
    assign_keymap();
}

void uWindow::assign_keymap() {
    // Hotkey_Assign fills leftovers_ for Keymap_NonMenuCommandForKey to search. It is emptied
    // first so that entries of an earlier map do not linger.
    leftovers_.MakeEmpty();
    if (menu_bar_native_ && commands_) menu_bar_native_->Hotkey_Assign(keymap_, *commands_, &leftovers_);
}

long uWindow::Keymap_Get(yRecord& out) {
    if (!has_keymap_) return -1;
    out = keymap_;
    return 0;
}

long uWindow::Keymap_NonMenuCommandForKey(const char* key, long modifiers, yString& command) {
    if (!key || !*key) return -1;
    yRecordIterator it(leftovers_);
    for (it.Init(); it(); it.Next()) {
        const yRecord& entry = *it();
        // The key text for the running platform wins over the fallback platform's; an entry with
        // neither is skipped.
        const char* text = entry.AsCString(PlatformName(), nullptr);
        if (!text) text = entry.AsCString(uOSMenuBar::kFallbackPlatform, nullptr);
        if (!text) continue;
        // Key texts can be translated too. Without a translation the text is parsed as it stands.
        const char* localised = uPatois::Default() ? uPatois::Default()->Lookup(text) : nullptr;
        long k = 0, mods = 0;
        if (uKeyBoard::ParseHotkeyString(localised ? localised : text, &k, &mods) != 0) continue;
        // Letters are compared in lower case: 'S' becomes 's'. The key argument is not folded, so
        // an upper-case letter passed in never matches.
        if (k >= 'A' && k <= 'Z') k = k - 'A' + 'a';
        // Only the first byte of key counts, and the modifiers must be equal, not merely included.
        if (k == (unsigned char)key[0] && mods == modifiers) {
            command = entry.AsCString('cmd.', "");
            return 0;
        }
    }
    return -1;
}

bool uWindow::HandleCommand(const char* command) {
    if (!command) return false;
    if (std::strcmp(command, "cmd_win_dflt_button") == 0) {
        yString button_command;
        if (sash_) {
            sash_->LockRead();
            // This hold is counted like one taken through GUI_LockRead, so a Close arriving during
            // the lookup is put off.
            lock_depth_.fetch_add(1);
            if (uView* b = sash_->ViewFindVisibleDefaultButton(nullptr)) button_command = b->AsCString('cmd.', "");
            lock_depth_.fetch_sub(1);
            sash_->UnlockRead();
        }
        // The button's command runs after the lock is released, so that its handler can take the
        // write lock. The default-button command itself counts as handled even when no button or
        // command was found.
        if (*button_command.CString()) HandleCommand(button_command.CString());
        return true;
    }
    return sash_ && sash_->HandleCommand(command);
}

void uWindow::SwitchLanguage(const char* language) {
    if (menu_bar_native_ && commands_) menu_bar_native_->SwitchLanguage(language, *commands_);
    if (sash_) sash_->SwitchLanguage(language);
}

uHiero_OSConduit* uWindow::Hiero_OSConduit() {
    // Made on first use and kept until the destructor deletes it.
    if (!conduit_) conduit_ = new uHiero_OSConduit;
    return conduit_;
}

long uWindow::Hiero_Get(yString* value, const char* property) {
    if (!value || !property) return -1;
    const yRect r = ContentRect();
    char buf[32];
    if (std::strcmp(property, "width") == 0) {
        std::snprintf(buf, sizeof buf, "%ld", long(r.right) - r.left + 1);
        *value = buf;
    } else if (std::strcmp(property, "height") == 0) {
        std::snprintf(buf, sizeof buf, "%ld", long(r.bottom) - r.top + 1);
        *value = buf;
    } else if (std::strcmp(property, "title") == 0) {
        *value = title_;
    } else {
        return -1;
    }
    return 0;
}

long uWindow::Hiero_Set(yString* old_value, const char* property, const char* value) {
    if (!property || !value) return -1;
    if (std::strcmp(property, "width") == 0 || std::strcmp(property, "height") == 0) {
        // Whole decimal numbers only ("200abc" is refused), clamped to the window's limits.
        long long n = 0;
        const char* p = value;
        if (!*p) return -1;
        for (; *p; ++p) {
            if (*p < '0' || *p > '9') return -1;
            n = n * 10 + (*p - '0');
            // Capping after each digit keeps a very long number from overflowing n before the
            // limits are applied.
            if (n > 2147483647LL) n = 2147483647LL;
        }
        const bool wide = property[0] == 'w';
        const long long lo = std::max<long long>(1, wide ? min_max_.left : min_max_.top);
        long long hi = std::min<long long>(wide ? min_max_.right : min_max_.bottom, kMaxTrackedExtent);
        // No larger than the screen the window is on, its frame included.
        yRect screen, inner;
        // The screen is consulted on the main thread only; elsewhere the window's own limits alone
        // apply. inner is what the frame leaves free for content.
        if (manager_ && nws::IsMainThread() && manager_->GetScreenRectForWindow(screen, id_) == 0) {
            FrameInsets(&inner, screen);
            hi = std::min<long long>(hi, wide ? static_cast<long long>(inner.right) - inner.left + 1
                                              : static_cast<long long>(inner.bottom) - inner.top + 1);
        }
        // The lower limit is applied last and therefore wins: with a minimum of 300 and room for
        // 250, a request for 400 first becomes 250 and then 300.
        n = std::max(std::min(n, hi), lo);
        yRect r = ContentRect();
        const long long origin = wide ? r.left : r.top;
        // The sum is formed in 64 bits and capped to fit the rectangle. From origin 100, a width
        // of 200 ends at 299.
        const int32_t end = int32_t(std::min<long long>(origin + n - 1, 2147483647LL));
        if (wide) r.right = end;
        else r.bottom = end;
        SetWindowSize(r);
        return 0;
    }
    if (std::strcmp(property, "title") == 0) {
        if (old_value) *old_value = title_;
        SetWindowTitle(yString(value));
        return 0;
    }
    if (std::strcmp(property, "execute") == 0) Hiero_Execute(value);
    return -1;
}

bool uWindow::Hiero_Execute(const char* value, yString* refused, bool* failed, uint64_t* deferred) {
    if (refused) *refused = "";
    if (failed) *failed = false;
    if (deferred) *deferred = 0;
    if (!value) return false;
    yString command;
    // A value beginning with '<' is read as XML whose root carries the command in 'cmd.'; anything
    // else is the command itself. Text that does not parse or an empty command returns false.
    if (value[0] == '<') {
        yRecord root;
        if (yXML::ParseBuffer(yXML::kAttributes, &root, value, -1) != 0) return false;
        command = root.AsCString('cmd.', "");
    } else {
        command = value;
    }
    if (!*command.CString()) return false;
    // The route of menu commands: this window, its parents, then the application.
    uHiero_Command::Scope automation;
    // The scope object has to outlive this call, since the refusal, failure and deferral read
    // below are collected in it. A window without a manager runs the command by itself.
    const bool handled = manager_ ? manager_->Cmd_Execute(this, command.CString()) : Cmd_Execute(command.CString());
    if (refused) *refused = automation.Refusal();
    if (failed) *failed = automation.Failed();
    if (automation.Deferred() && (!deferred || !automation.Refusal().IsEmpty()))
        uHiero_Command::Forget(automation.Deferred());   // answered now: nobody waits for the ticket
    else if (deferred) *deferred = automation.Deferred();
    return handled;
}

long uWindow::Hiero_FindView(uView** out, const char* name) {
    if (!out) return -1;
    *out = nullptr;
    if (!sash_ || !name) return -1;
    // The lock covers the search only and is released before the view is handed back.
    if (GUI_LockWrite() != 0) return -1;
    *out = static_cast<uView*>(sash_->RootView())->ChildByName(name, true);
    GUI_UnlockWrite();
    return *out ? 0 : -1;
}

void uWindow::Prefs_Changed(yRecord& prefs) {
    if (sash_) sash_->Prefs_Changed(prefs);
}

bool uWindow::Cmd_Execute(const char* command) { return command && *command && HandleCommand(command); }

void uWindow::TriggerCloseWindow() {
    if (sash_) sash_->TriggerCloseWindow();
}
void uWindow::Ticker_Tick() {
    if (sash_) sash_->Ticker_Tick();
}
void uWindow::OneShot_Fire() {
    if (sash_) sash_->OneShot_Fire();
}

bool uWindow::TooltipForPoint(yPoint& point, yString& text, yRect& rect) {
    if (!sash_ || GUI_LockWrite() != 0) return false;
    uView* v = static_cast<uView*>(sash_->RootView())->ChildByPoint(point, true);
    bool shown = false;
    if (v) {
        rect = v->Frame();
        // Turns the window point into one relative to the view: (130, 50) in a view at (100, 40)
        // becomes (30, 10). The caller's point is changed even if no tooltip is shown.
        point = yPoint(point.x - rect.left, point.y - rect.top);
        shown = sash_->TooltipForView(*v, text, rect, point);
    }
    GUI_UnlockWrite();
    return shown;
}

void uWindow::Menu_RebuildItem(yRecord& item, const char* name, const char* command) {
    // The call climbs to the topmost window, which asks the manager, and then each sash gets its
    // turn on the way back down. This window's sash comes last and can override what the others
    // set.
    if (parent_) parent_->Menu_RebuildItem(item, name, command);
    else if (manager_) manager_->Menu_RebuildItem(item, name, command);
    if (sash_) sash_->Menu_RebuildItem(item, name, command);
}

long uWindow::MenuBar_Get(yRecord& out) {
    if (!sash_) return -1;
    if (sash_->MenuBar_Get()) out = *sash_->MenuBar_Get();
    else out.MakeEmpty();
    return 0;
}

bool uWindow::MenuBar_Exists() { return sash_ && sash_->MenuBar_Get() && sash_->MenuBar_Get()->HasChildren(); }

void uWindow::Menu_Create() {
    uOSData* data = OSData();
    if (!data || !data->window || !commands_) return;
    if (pending_menu_bar_ && sash_) {
        sash_->MenuBar_Set(pending_menu_bar_);
        delete pending_menu_bar_;
        pending_menu_bar_ = nullptr;
    }
    // Without a sash the bar is built from the pending record, which is kept for a later
    // InstallSash.
    const yRecord* source = sash_ ? sash_->MenuBar_Get() : pending_menu_bar_;
    if (!source) return;
    delete menu_bar_native_;
    menu_bar_native_ = uOSMenuBar::Factory(data);
    if (menu_bar_native_) menu_bar_native_->FromRecord(*source, *commands_);
    if (has_keymap_) assign_keymap();   // a bar made again keeps the window's hot keys
}

long uWindow::EmbedGlass(uGlass* glass) { return sash_ ? sash_->EmbedGlass(glass) : -1; }

void uWindow::State_CloseRequest() {
    close_state_ = kClosing;
    if (sash_) sash_->State_CloseRequest();
}

void uWindow::release_sash() {
    if (!sash_) return;
    // sash_ stays set while the sash detaches and is cleared before the delete, so calls made
    // during its destruction find no sash. Repeated calls do nothing, which lets Close and both
    // destructors use this.
    uSash* s = sash_;
    s->DetachFromWindow();
    s->RemoveFromOwner();
    sash_ = nullptr;
    delete s;
}

long uWindow::Close() {
    closing_.store(true, std::memory_order_release);
    release_sash();
    return 0;
}

// ---- uWindow_nws ----

uWindow_nws::uWindow_nws(uWindowManager* manager, uWindow* parent, long window_id, const yRect& content,
                         const char* title, uint32_t flags, const yRecord* menu_bar, uCmd16ID* commands)
    : uWindow(manager, parent, window_id, content, title, flags, menu_bar, commands), creation_rect_(content) {
    // The object's address goes into the class name, so that no two living windows share a class.
    char name[48];
    std::snprintf(name, sizeof name, "urvo::0x%lx", (unsigned long)(uintptr_t)this);
    class_name_ = name;
    nws::ClassInfo info;
    info.name = class_name_;
    info.proc = &uWindow_nws::WindowProc;
    info.class_style = nws::kCsDoubleClicks;
    nws::RegisterClass(info);

    nws::CreateParams p;
    p.class_name = class_name_;
    p.title = title_.CString();
    // No minimise or maximise boxes.
    p.style = (nws::kWsOverlappedWindow & ~(nws::kWsMinimizeBox | nws::kWsMaximizeBox)) | nws::kWsClipChildren;
    // Modal to its parent or a dialog for it: owned by the parent (transient for it, kept above it);
    // every other window by the manager's shared owner.
    nws::Hwnd owner = 0;
    // The cast requires every parent to be a uWindow_nws; Close makes the same assumption.
    if ((flags & (kFlagModal | kFlagDialog)) && parent) owner = static_cast<uWindow_nws*>(parent)->Handle();
    else if (manager) owner = manager->SharedOwner();
    if (flags & kFlagTool) p.ex_style |= nws::kWsExToolWindow | nws::kWsExTopmost;
    else p.ex_style |= nws::kWsExAppWindow;
    p.parent_or_owner = owner;
    // The rectangle is inclusive: right - left + 1 wide.
    p.rect = nws::Rect{content.left, content.top, content.right - content.left + 1, content.bottom - content.top + 1};
    p.user_data = this;
    hwnd_ = nws::CreateWindow(p);
    // After a failed creation hwnd_ stays 0 and neither tooltip nor drop helper is made. Methods
    // that need the native window test for this.
    if (!hwnd_) {
        yTraceNote("uWindow_nws - no native window for window %ld\n", window_id);
        return;
    }
    nws::SetUserData(hwnd_, this);
    data_.window = hwnd_;
    tooltip_ = nws::CreateTooltip(hwnd_);
    data_.tooltip = tooltip_;
    if (tooltip_) nws::TooltipAddTool(tooltip_, hwnd_, true, true);
    drop_ = new uDragSinkHelper();
    drop_->Register(this, hwnd_);
    // A modal window blocks its parent while it is open; Close enables the parent again.
    if ((flags & kFlagModal) && parent && owner) nws::EnableWindow(owner, false);
}

uWindow_nws::~uWindow_nws() {
    if (hwnd_) Close();
    // Released here rather than left to ~uWindow, so that a virtual call from the sash back into
    // the window still reaches the uWindow_nws version.
    release_sash();
    if (drop_) drop_->Release();
}

uWindow_nws* uWindow_nws::FromHandle(nws::Hwnd hwnd) {
    // User data of other windows can point to other types, such as uWinUserData, so the cast is
    // allowed only for windows that run this procedure.
    if (!hwnd || nws::GetWindowProc(hwnd) != &uWindow_nws::WindowProc) return nullptr;
    return static_cast<uWindow_nws*>(nws::GetUserData(hwnd));
}

intptr_t uWindow_nws::WindowProc(nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
    uWindow_nws* self = static_cast<uWindow_nws*>(nws::GetUserData(hwnd));
    if (!self) return nws::DefWindowProc(hwnd, msg, w, l);
    if (uWindowManager* manager = self->manager_) {
        bool handled = false;
        intptr_t r = manager->WindowMessage(*self, msg, w, l, handled);
        if (!handled) r = self->own_message(msg, w, l);
        // From here on only locals are used, not self, so the window may be gone once the message
        // has been handled.
        manager->SpinObserve(false);   // what the message caused, carried out at once
        return r;
    }
    return self->own_message(msg, w, l);
}

intptr_t uWindow_nws::own_message(uint32_t msg, uintptr_t w, intptr_t l) {
    uWindow_nws* self = this;
    nws::Hwnd hwnd = hwnd_;
    if (!hwnd) return 0;
    switch (msg) {
    case nws::kMsgClose:   // the close box: a close session for this window
        self->TriggerCloseWindow();
        return 0;
    case nws::kMsgSize: {
        const nws::Rect c = nws::GetClientRect(hwnd);
        const nws::Rect r = nws::GetWindowRect(hwnd);
        // Left and top are stored first because Notice_OSHasResized works out right and bottom
        // from them.
        self->content_.left = r.x;
        self->content_.top = r.y;
        self->Notice_OSHasResized(c.w, c.h);
        return 0;
    }
    case nws::kMsgGetMinMaxInfo: {
        auto* info = reinterpret_cast<nws::MinMaxInfo*>(l);
        if (info) {
            info->min_w = self->min_max_.left;
            info->min_h = self->min_max_.top;
            info->max_w = self->min_max_.right;
            info->max_h = self->min_max_.bottom;
            // The cap comes before the frame is added, so that a maximum near the integer limit
            // does not overflow in the sums below.
            for (int32_t* v : {&info->min_w, &info->min_h, &info->max_w, &info->max_h})
                if (*v > kMaxTrackedExtent) *v = kMaxTrackedExtent;
            // min_max_ describes the content, while the message asks for outer sizes, so frame and
            // menu bar are added to both limits.
            const nws::Insets in = nws::GetFrameInsets(nws::GetStyle(hwnd), nws::GetExStyle(hwnd), self->MenuBar_Exists());
            info->min_w += in.left + in.right;
            info->max_w += in.left + in.right;
            info->min_h += in.top + in.bottom;
            info->max_h += in.top + in.bottom;
            if (self->resize_disabled_) {
                info->min_w = info->max_w = self->content_.right - self->content_.left + 1;
                info->min_h = info->max_h = self->content_.bottom - self->content_.top + 1;
            }
        }
        return 0;
    }
    case nws::kMsgActivate:
        self->Activate(w != 0);
        if (w != 0) self->keep_dialogs_above();
        return nws::DefWindowProc(hwnd, msg, w, l);
    case nws::kMsgNotify: {
        // The tooltip asks for the text at a point of the window: the views' 'ttip' and the glasses.
        auto* req = reinterpret_cast<nws::TooltipText*>(l);
        if (!req || req->hdr.code != nws::kNotifyTooltipText) return nws::DefWindowProc(hwnd, msg, w, l);
        yPoint point(req->client_pt.x, req->client_pt.y);
        yString text;
        yRect rect;
        // An empty text counts as no tooltip. The answer 0 tells the sender so, and 1 means that
        // text and rectangle were filled in.
        if (!self->TooltipForPoint(point, text, rect) || text.IsEmpty()) return 0;
        req->text = text.CString();
        req->valid = nws::Rect{rect.left, rect.top, int32_t(rect.Width()), int32_t(rect.Height())};
        return 1;
    }
    default:
        return nws::DefWindowProc(hwnd, msg, w, l);
    }
}

void uWindow_nws::keep_dialogs_above() {
    if (!manager_) return;
    auto root_of = [](const uWindow* w) {
        while (w->ParentWindow()) w = w->ParentWindow();
        return w;
    };
    // Windows belong together when their parent chains end at the same root. A dialog of a child
    // or sibling window is therefore raised too, while dialogs of unrelated windows stay where
    // they are.
    const uWindow* root = root_of(this);
    for (long i = 0; i < manager_->WindowCount(); ++i) {
        auto* d = dynamic_cast<uWindow_nws*>(manager_->WindowByIndex(i));
        if (!d || d == this || !(d->flags_ & (kFlagDialog | kFlagModal)) || !d->hwnd_ || !nws::IsWindowVisible(d->hwnd_))
            continue;
        if (root_of(d) == root) nws::BringWindowToTop(d->hwnd_);
    }
}

// Returns true if the caller must stop because the call was taken over, and false on the main
// thread, where the caller carries on itself. Only the handle is captured; FromHandle looks the
// window up again when the call runs, since it may have been closed meanwhile. With no native
// window the call is dropped, yet the answer is still true.
bool uWindow_nws::queued(std::function<void(uWindow_nws&)> call) {
    if (nws::IsMainThread()) return false;
    if (const nws::Hwnd h = hwnd_.load())
        nws::RunOnMainThread([h, call = std::move(call)] {
            if (uWindow_nws* w = FromHandle(h)) call(*w);
        });
    return true;
}

void uWindow_nws::Show(bool show) {
    if (queued([show](uWindow_nws& w) { w.Show(show); })) return;
    if (hwnd_) {
        nws::ShowWindow(hwnd_, show ? nws::kShowNormal : nws::kShowHide);
        if (show) nws::SetForegroundWindow(hwnd_);
    }
    // The sash is told even when there is no native window.
    if (sash_) {
        sash_->SetVisibility(show);
        sash_->WindowShown(show);
    }
}

void uWindow_nws::BringToFront() {
    if (queued([](uWindow_nws& w) { w.BringToFront(); })) return;
    if (!hwnd_) return;
    nws::ShowWindow(hwnd_, nws::kShowNormal);
    nws::SetForegroundWindow(hwnd_);
}

void uWindow_nws::SetWindowSize(const yRect& rect) {
    if (queued([rect](uWindow_nws& w) { w.SetWindowSize(rect); })) return;
    // Only the size of rect is used; the window keeps its left and top. content_ changes even
    // without a native window.
    content_ = yRect(content_.left, content_.top, content_.left + (rect.right - rect.left),
                     content_.top + (rect.bottom - rect.top));
    if (!hwnd_) return;
    // rect is the content: the native window also holds its frame and menu bar.
    const nws::Rect now = nws::GetWindowRect(hwnd_);
    const nws::Insets in = nws::GetFrameInsets(nws::GetStyle(hwnd_), nws::GetExStyle(hwnd_), MenuBar_Exists());
    nws::SetWindowPos(hwnd_,
                      nws::Rect{now.x, now.y, rect.right - rect.left + 1 + in.left + in.right,
                                rect.bottom - rect.top + 1 + in.top + in.bottom},
                      nws::kSwpNoMove);
}

void uWindow_nws::SetWindowMinMax(const yRect& min_max) {
    uWindow::SetWindowMinMax(min_max);
    const long w = long(content_.right) - content_.left + 1, h = long(content_.bottom) - content_.top + 1;
    // min_max carries the minimum width in left and the minimum height in top. A window that is
    // too small grows at once, whereas the maximum is left to kMsgGetMinMaxInfo.
    if (w < min_max.left || h < min_max.top) {
        // SetWindowSize overwrites content_, so the old rectangle is kept for centring: a dialog
        // at left 100 that grows from 200 to 300 wide moves to left 50.
        const yRect was = content_;
        yRect r = content_;
        if (w < min_max.left) r.right = int32_t(r.left + min_max.left - 1);
        if (h < min_max.top) r.bottom = int32_t(r.top + min_max.top - 1);
        SetWindowSize(r);
        // A dialog grown for its texts keeps the centre it was placed at.
        if (flags_ & kFlagDialog)
            MoveWindowTo(was.left - (long(r.right) - was.right) / 2, was.top - (long(r.bottom) - was.bottom) / 2);
    }
}

void uWindow_nws::RequestResizeBy(const yRect& by) {
    // by is inclusive, as the root view writes it: (0, 0, dw - 1, dh - 1).
    yRect r = content_;
    // Width() counts both edges, so a by of (0, 0, 19, 9) adds 20 to the width and 10 to the
    // height.
    r.right += int32_t(by.Width());
    r.bottom += int32_t(by.Height());
    SetWindowSize(r);
}

long uWindow_nws::FrameInsets(yRect* out, const yRect& in) {
    // Shrinks in by frame and menu bar, which gives the content area that fits inside it. With no
    // native window the insets are worked out for styles of 0.
    const nws::Insets i = nws::GetFrameInsets(hwnd_ ? nws::GetStyle(hwnd_) : 0, hwnd_ ? nws::GetExStyle(hwnd_) : 0,
                                              MenuBar_Exists());
    *out = yRect(in.left + i.left, in.top + i.top, in.right - i.right, in.bottom - i.bottom);
    return -1;
}

void uWindow_nws::GetWindowInformation(yRecord& info) {
    uWindow::GetWindowInformation(info);
    if (hwnd_) {
        const nws::Rect r = nws::GetWindowRect(hwnd_);
        // Replaces the content rectangle written by the base class with the outer one, frame
        // included.
        info.SetRect('fram', yRect(r.x, r.y, r.x + r.w - 1, r.y + r.h - 1));
    }
}

void uWindow_nws::SetWindowInformation(const yRecord& info) {
    uWindow::SetWindowInformation(info);
    // Without a saved 'fram' the window goes back to the rectangle it was created with.
    const yRect f = info.ExistsID('fram') ? info.AsRect('fram') : creation_rect_;
    content_ = f;
    // Inclusive like the 'fram' GetWindowInformation gives, so a saved frame comes back the same size.
    if (hwnd_) nws::SetWindowPos(hwnd_, nws::Rect{f.left, f.top, f.right - f.left + 1, f.bottom - f.top + 1}, 0);
}

void uWindow_nws::MoveWindowTo(long x, long y) {
    if (queued([x, y](uWindow_nws& w) { w.MoveWindowTo(x, y); })) return;
    // w and h are one less than the real extents, which keeps the inclusive size intact: left 10
    // and right 209 give 199, and a move to 50 ends at 249, again 200 wide.
    const long w = long(content_.right) - content_.left, h = long(content_.bottom) - content_.top;
    content_ = yRect(int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h));
    if (!hwnd_) return;
    const nws::Rect now = nws::GetWindowRect(hwnd_);
    nws::SetWindowPos(hwnd_, nws::Rect{int32_t(x), int32_t(y), now.w, now.h}, nws::kSwpNoSize);
}

void uWindow_nws::PositionWindow(uint32_t kind, uWindow* other) {
    if (kind != 'cpar') return;
    yRect area;
    // Without another window to centre on, the primary monitor's full area is used.
    if (other) {
        area = other->WindowRect();
    } else {
        for (const nws::MonitorInfo& m : nws::EnumMonitors())
            if (m.primary) area = yRect(m.full.x, m.full.y, m.full.x + m.full.w - 1, m.full.y + m.full.h - 1);
    }
    const yRect me = WindowRect();
    const long w = long(me.right) - me.left, h = long(me.bottom) - me.top;
    const long aw = long(area.right) - area.left, ah = long(area.bottom) - area.top;
    // In an area from 0 to 999, a window 200 wide gets (999 - 199) / 2 = 400 as its left edge and
    // ends at 599.
    MoveWindowTo(area.left + (aw - w) / 2, area.top + (ah - h) / 2);
}

long uWindow_nws::Snapshot(yRect& rect, const char* file, bool whole_window) {
    if (!hwnd_ || !file) return -1;
    // The window is shown and brought to the front before the picture is taken, and it stays that
    // way afterwards.
    nws::ShowWindow(hwnd_, nws::kShowNormal);
    nws::SetForegroundWindow(hwnd_);
    nws::Bitmap full;
    if (nws::Snapshot(hwnd_, full) != 0 || !full.Valid()) return -1;
    // rect is inclusive; one that turns out empty or inverted is refused before a bitmap is made
    // for it.
    const int32_t w = rect.right - rect.left + 1, h = rect.bottom - rect.top + 1;
    if (w <= 0 || h <= 0) return -1;
    nws::Bitmap part(w, h);
    cairo_t* cr = cairo_create(part.Surface());
    // The negative offset moves the corner of rect to the origin of the cut-out. The SOURCE
    // operator copies pixels with their alpha instead of blending them, and parts of rect outside
    // the window picture come out transparent.
    cairo_set_source_surface(cr, full.Surface(), -rect.left, -rect.top);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo may hold back drawing until a flush, so this has to come before the pixels are read.
    cairo_surface_flush(part.Surface());
    grPicture picture;
    if (nws::PictureFromBitmap(part, picture) != 0) return -1;
    return picture.WriteToFile(file);
}

void uWindow_nws::SetWindowTitle(const yString& title) {
    // The text is copied into the queued call, because the caller's string may be gone when the
    // main thread gets to it.
    if (queued([text = std::string(title.CString())](uWindow_nws& w) { w.SetWindowTitle(yString(text.c_str())); }))
        return;
    if (!hwnd_) return;
    title_ = title;
    // The star for unsaved changes goes to the native title only. title_ stays plain, so Hiero_Get
    // reports the title without it.
    nws::SetWindowText(hwnd_, (dirty_ ? "*" + std::string(title.CString()) : std::string(title.CString())).c_str());
}

void uWindow_nws::SetAsDirty(bool dirty) {
    if (queued([dirty](uWindow_nws& w) { w.SetAsDirty(dirty); })) return;
    // exchange stores the new state and returns the old one, so an unchanged state does not
    // rewrite the title.
    if (dirty_.exchange(dirty) == dirty || !hwnd_) return;
    // Setting the same title again adds or removes the star.
    SetWindowTitle(title_);
}

long uWindow_nws::Close() {
    // The parent is enabled before this window disappears, so that it can take the activation.
    // Standing ahead of the lock test, this also happens when the close is put off.
    if (parent_ && (flags_ & kFlagModal)) {
        if (nws::Hwnd owner = static_cast<uWindow_nws*>(parent_)->Handle()) {
            nws::EnableWindow(owner, true);
            nws::ShowWindow(owner, nws::kShowNormal);
        }
    }
    // With a lock still held, tearing down the sash would pull it from under its user. The window
    // is only hidden and -1 returned; the last GUI unlock then wakes the main loop for another
    // try.
    if (lock_depth_.load(std::memory_order_acquire) != 0) {
        close_deferred_.store(true, std::memory_order_release);
        if (hwnd_) nws::ShowWindow(hwnd_, nws::kShowHide);
        // Released meanwhile: the release may have missed the flag, so the loop looks again.
        if (lock_depth_.load(std::memory_order_acquire) == 0) nws::Kick();
        return -1;
    }
    if (hwnd_) {
        // Tooltip tools and the drop target are removed while the native handle still exists, the
        // children's tools before the window's own.
        if (tooltip_) {
            for (nws::Hwnd c : nws::GetChildren(hwnd_)) nws::TooltipRemoveTool(tooltip_, c);
            nws::TooltipRemoveTool(tooltip_, hwnd_);
        }
        if (drop_) drop_->Unregister();
    }
    nws::Hwnd h = hwnd_;
    // The handle is zeroed before the sash is released, so calls coming back from that teardown
    // find no native window. h keeps it for the final step.
    hwnd_ = 0;
    data_.window = 0;
    uWindow::Close();
    if (h) {
        // With the link cut first, messages sent during destruction fail WindowProc's null test
        // and get default handling instead of reaching this object.
        nws::SetUserData(h, nullptr);
        nws::DestroyWindow(h);
    }
    return 0;
}

// ---- dropping ----

long uWindow_nws::drag_move(yRecord* drag, long keys, const yPoint* pt, u_drag_action* effect, bool& repaint) {
    // Serves enter, over and leave alike. The view under pt is compared with drag_view_ from the
    // previous call: a change becomes Drag_Leave for the old view and Drag_Enter for the new one,
    // and no change becomes Drag_Over. A null pt means no view and so leaves the old one.
    if (!sash_ || GUI_LockWrite() != 0) return 0;
    uView* view = pt ? static_cast<uView*>(sash_->RootView())->ChildByPoint(*pt, true) : nullptr;
    const long id = view ? view->RecordID() : 0;
    long answer = 0;
    auto local = [&](uView* v) { return pt ? yPoint(pt->x - v->Frame().left, pt->y - v->Frame().top) : yPoint(); };
    if (id != drag_view_) {
        if (uView* old = sash_->ViewFor(drag_view_)) {
            if (uDragSink* s = old->DragSink()) s->Drag_Leave(drag_view_, drag, local(old), keys);
        }
        // -1 means that no insertion mark is shown, so a repaint is asked for only if the old view
        // had one.
        if (drag_insert_ != -1) repaint = true;
        drag_insert_ = -1;
        if (view && view->DragSink()) {
            bool feedback = false;
            answer = view->DragSink()->Drag_Enter(id, drag, effect, local(view), keys, feedback);
            // The insertion position is worked out only when the sink wants feedback, and a
            // repaint follows only if it differs from the last one. Moving within the same gap
            // redraws nothing.
            if (feedback) {
                long info = -1;
                view->Drag_InsertInfoByPoint(local(view), info);
                if (info != drag_insert_) repaint = true;
                drag_insert_ = info;
            }
        }
    } else if (view && view->DragSink()) {
        bool feedback = false;
        answer = view->DragSink()->Drag_Over(id, drag, effect, local(view), keys, feedback);
        if (feedback) {
            long info = -1;
            view->Drag_InsertInfoByPoint(local(view), info);
            if (info != drag_insert_) repaint = true;
            drag_insert_ = info;
        }
    }
    // An id is remembered rather than a pointer, so if ViewFor no longer finds the view at the
    // next call, its Drag_Leave is simply skipped.
    drag_view_ = id;
    GUI_UnlockWrite();
    return answer;
}

long uWindow_nws::DragEnter(yRecord* drag, const yPoint& pt, u_drag_action* effect, bool& repaint) {
    return drag_move(drag, 0, &pt, effect, repaint);
}
long uWindow_nws::DragOver(yRecord* drag, long keys, const yPoint& pt, u_drag_action* effect, bool& repaint) {
    return drag_move(drag, keys, &pt, effect, repaint);
}
// effect can be null here, because without a point there is no view and neither Drag_Enter nor
// Drag_Over is called.
void uWindow_nws::DragLeave(yRecord* drag, bool& repaint) { drag_move(drag, 0, nullptr, nullptr, repaint); }

long uWindow_nws::DragDrop(yRecord* drag, long keys, const yPoint& pt, u_drag_action* effect, bool& repaint) {
    if (!sash_ || GUI_LockWrite() != 0) return 0;
    uView* view = static_cast<uView*>(sash_->RootView())->ChildByPoint(pt, true);
    long answer = 0;
    if (view && view->DragSink()) {
        const yPoint local(pt.x - view->Frame().left, pt.y - view->Frame().top);
        // The sink gets the insertion position stored by the last move, so the drop lands where
        // the mark was shown.
        answer = view->DragSink()->Drag_Drop(view->RecordID(), drag, effect, local, keys, drag_insert_);
    }
    if (drag_insert_ != -1) repaint = true;
    drag_insert_ = -1;
    // Forgetting the view makes the next drag begin with Drag_Enter, even over the same view.
    drag_view_ = 0;
    GUI_UnlockWrite();
    // The sink's answer decides the reported effect and replaces whatever was in it: 1 is a copy,
    // 2 a move, and any other value none.
    if (effect) *effect = answer == 1 ? u_drag_copy : answer == 2 ? u_drag_move : u_drag_none;
    return answer;
}
