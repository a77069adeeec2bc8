// Lock order: the view table's lock, then the popup's menu lock (a leaf).
#include <algorithm>
#include <cstring>

#include "uPatois.h"
#include "uwLookup.h"
#include "uWinUtils.h"
#include "uwKinds.h"
#include "uwTheme.h"
#include "yTrace.h"

namespace {

bool is_menu_item(const yRecord* r) { return dynamic_cast<const uwMenuItem*>(r) != nullptr; }

// Two nulls do not count as equal, so an item without a command never matches a null search text.
bool same(const char* a, const char* b) { return a && b && !std::strcmp(a, b); }

}  // namespace

// A menu item is a child that supplies data for the popup's menu, so it starts with 'visi' false.
uwMenuItem::uwMenuItem(uPurse& purse, const yRecord& element) : uView(purse, element) { SetBool('visi', false, 2); }

// The popup's own command is kept apart because choose() may overwrite 'cmd.' with the command of
// an item.
uwPopup::uwPopup(uPurse& purse, const yRecord& element)
    : uwClickable(purse, element), own_command_(element.AsCString('cmd.', "")) {}

uwPopup::~uwPopup() = default;

long uwPopup::QueryInterface(const char* name, void** out) {
    return uwAnswerInterface<uwPopup_XI>(this, name, out);
}

bool uwPopup::IsButtonLook() const { return !std::strcmp(AsCString('look', "menu"), "button"); }

long uwPopup::tail_count() const {
    long n = 0;
    for (unsigned long i = 0; i < ChildCount(); ++i) n += is_menu_item(yRecord::Child(i));
    return n;
}

// Builds the menu as copies of the SetMenu items followed by one entry per uwMenuItem child: three
// code items and two children give indexes 0 to 2 and 3 to 4. It is rebuilt when the number of
// such children differs from the last build. A rebuild empties menu_, so item pointers do not
// survive it. The lock is recursive because SetMenu, OpenMenu and Draw get here while holding it.
yRecord& uwPopup::menu() {
    std::lock_guard<std::recursive_mutex> hold(menu_lock_);
    const long tail = tail_count();
    if (tail == built_tail_) return menu_;
    menu_.MakeEmpty();
    for (unsigned long i = 0; i < code_items_.ChildCount(); ++i)
        if (yRecord* copy = yRecord::CopySubtree(*code_items_.Child(i), false)) menu_.AddChild(copy);
    for (unsigned long i = 0; i < ChildCount(); ++i) {
        const yRecord* c = yRecord::Child(i);
        if (!is_menu_item(c)) continue;
        auto* item = new yRecord("item");
        for (unsigned long v = 0; v < c->VariableCount(); ++v) {
            const uint32_t id = c->VariableID(v);
            // These belong to the child as a view. Copying 'visi' would also carry over the false
            // set by the uwMenuItem constructor.
            if (id == 'fram' || id == 'visi' || id == 'xTag') continue;
            if (const yVariable* var = c->Variable(id)) item->VariablePutOne(*var);
        }
        menu_.AddChild(item);
    }
    built_tail_ = tail;
    return menu_;
}

// Copies the items, so the caller keeps its own record. The menu lock is a leaf, so it is released
// before Invalidate.
long uwPopup::SetMenu(const yRecord& items) {
    {
        std::lock_guard<std::recursive_mutex> hold(menu_lock_);
        code_items_.MakeEmpty();
        for (unsigned long i = 0; i < items.ChildCount(); ++i)
            if (yRecord* copy = yRecord::CopySubtree(*items.Child(i), false)) code_items_.AddChild(copy);
        // A count is never negative, so -1 forces menu() to rebuild; the new generation tells an
        // open menu that its indexes may be stale.
        built_tail_ = -1;
        ++generation_;
        menu();
    }
    Invalidate();
    return 0;
}

long uwPopup::ItemCount() { return long(menu().ChildCount()); }

// Null when nothing is selected or 'sele' lies beyond the menu. The pointer leads into menu_ and
// lasts until the next rebuild.
const yRecord* uwPopup::CurrentItem() {
    yRecord& m = menu();
    const int32_t sele = AsInt32('sele', -1);
    if (sele < 0 || uint32_t(sele) >= m.ChildCount()) return nullptr;
    return m.Child(uint32_t(sele));
}

long uwPopup::PopUp() {
    // Always through the window: the menu's nested loop must not run under the caller's lock.
    if (!GetHWND()) return -1;
    return nws::PostMessage(GetHWND(), kMsgPopUp, 0, 0) == 0 ? 0 : -1;
}

// "sub_command" selects the first item with that command; if there is none, it returns -1 and
// leaves the selection alone. Other names are stored as attributes, with null text as an empty
// string.
long uwPopup::SetStringAttribute(const char* name, const char* text) {
    if (!name) return -1;
    if (!std::strcmp(name, "sub_command")) {
        yRecord& m = menu();
        for (unsigned long i = 0; i < m.ChildCount(); ++i) {
            if (same(m.Child(i)->AsCString('cmd.', nullptr), text)) {
                SetInt32('sele', int32_t(i), 2);
                SetCString('sbcm', text, 2);
                Invalidate();
                return 0;
            }
        }
        return -1;
    }
    SetAuto(name, text ? text : "", 2);
    Invalidate();
    return 0;
}

// Items are the outer loop, so position beats the order of the keys: with items "a" and "b", name
// "b" and second "a" give index 0. Titles are compared untranslated.
long uwPopup::FindItem(long* index, const char* name, const char* second) {
    yRecord& m = menu();
    for (unsigned long i = 0; i < m.ChildCount(); ++i) {
        const yRecord* item = m.Child(i);
        for (const char* key : {name, second}) {
            if (!key) continue;
            if (same(item->AsCString('name', nullptr), key) || same(item->AsCString('titl', nullptr), key) ||
                same(item->AsCString('cmd.', nullptr), key)) {
                if (index) *index = long(i);
                return 0;
            }
        }
    }
    return -1;
}

// The command is copied first, since the item belongs to menu_ and the setters below may have
// effects of their own.
void uwPopup::choose(long index) {
    yRecord& m = menu();
    if (index < 0 || uint32_t(index) >= m.ChildCount()) return;
    const yRecord* item = m.Child(uint32_t(index));
    const std::string command = item->AsCString('cmd.', "");
    // An item with 'miCd' only issues its command; the selection stays as it was.
    if (item->AsBool('miCd')) {
        SetCString('cmd.', command.c_str(), 1);
        return;
    }
    SetInt32('sele', int32_t(index), 1);
    SetCString('sbcm', command.c_str(), 0);
    if (IsButtonLook()) SetBool('valu', true, 0);
    // The popup's own command takes precedence; the item's command is then available only through
    // 'sbcm'.
    if (!own_command_.empty()) SetCString('cmd.', own_command_.c_str(), 1);
    else if (!command.empty()) SetCString('cmd.', command.c_str(), 1);
}

// Works in three stages: copy the menu under both locks, show the copy with none held, then apply
// the choice inside Gesture. The copy keeps the shown entries intact even if SetMenu runs
// meanwhile.
void uwPopup::OpenMenu() {
    if (!GetHWND() || ghosted_now()) return;
    yRecord shown;
    long generation = 0;
    long checked = 0;
    {
        uwViewLock lock(*this, false);
        std::lock_guard<std::recursive_mutex> hold(menu_lock_);
        yRecord& m = menu();
        generation = generation_;
        for (unsigned long i = 0; i < m.ChildCount(); ++i) {
            yRecord* copy = yRecord::CopySubtree(*m.Child(i), false);
            if (!copy) continue;
            // The menu shows localised titles.
            copy->SetCString('titl', lookup(copy->AsCString('titl', "")), 2);
            shown.AddChild(copy);
        }
        // The tick position counts from 1, with 0 for no tick: 'sele' 2 gives 3. The button look
        // shows no tick.
        const int32_t sele = AsInt32('sele', -1);
        if (!IsButtonLook() && sele >= 0 && uint32_t(sele) < m.ChildCount()) checked = sele + 1;
    }
    // No lock across the menu's nested loop.
    const uint32_t id = uWinUtils::DoPopup1(GetHWND(), shown, checked, 1);
    // Ids also count from 1, so id 3 means index 2. Zero means that nothing was chosen.
    if (id == 0 || id > 0xFF) return;
    const long index = long(id) - 1;
    if (index >= long(shown.ChildCount())) return;
    const yRecord* picked = shown.Child(uint32_t(index));
    const std::string command = picked->AsCString('cmd.', "");
    Gesture([&] {
        long at = index;
        std::lock_guard<std::recursive_mutex> hold(menu_lock_);
        if (generation != generation_) {
            // The list changed while the menu was open: the same command and title, or nothing.
            yRecord& m = menu();
            at = -1;
            for (unsigned long i = 0; i < m.ChildCount() && at < 0; ++i) {
                const yRecord* item = m.Child(i);
                // The picked title was localised when copied, so the current one goes through
                // lookup() before the comparison. An item that moved from index 2 to 0 is then
                // chosen at 0.
                if (!std::strcmp(item->AsCString('cmd.', ""), command.c_str()) &&
                    !std::strcmp(lookup(item->AsCString('titl', "")), picked->AsCString('titl', "")))
                    at = long(i);
            }
            if (at < 0) {
                yTraceNote("uwPopup - the chosen item \"%s\" is gone from the new menu; choice dropped\n",
                               command.c_str());
                return;
            }
        }
        choose(at);
    });
}

void uwPopup::Posted(uint32_t msg, uintptr_t, intptr_t) {
    if (msg == kMsgPopUp) OpenMenu();
}

void uwPopup::Activate(nws::Point press) {
    // The look is read under the view lock, which must be gone before OpenMenu starts the nested
    // loop.
    bool button = false;
    {
        uwViewLock lock(*this, false);
        button = IsButtonLook();
    }
    // In the button look only the arrow strip opens the menu. With a width of 100 and an arrow of
    // 16, presses at x 0 to 83 click the button and those from 84 open the menu.
    if (button && press.x < Width() - uwTheme::kPopupArrow) {
        Gesture([&] {
            SetBool('valu', true, 0);
            SetInt32('clks', 1, 1);
        });
        return;
    }
    OpenMenu();
}

bool uwPopup::KeyDown(uint32_t vk, uint32_t mods) {
    bool button = false;
    {
        uwViewLock lock(*this, false);
        button = IsButtonLook();
    }
    if ((vk == nws::kVkUp || vk == nws::kVkDown) && !button) {
        Gesture([&] {
            yRecord& m = menu();
            // Walks from the selection, passing over titles that start with '-' and items with
            // 'dim.' set: from 1, with a separator at 2, Down picks 3. A step past either end
            // gives up. With an empty menu the loop does not run and choose() ignores -1.
            long at = AsInt32('sele', -1);
            const long n = long(m.ChildCount());
            for (long step = 0; step < n; ++step) {
                at += vk == nws::kVkDown ? 1 : -1;
                if (at < 0 || at >= n) return;
                const char* t = m.Child(uint32_t(at))->AsCString('titl', "");
                if (t[0] != '-' && !m.Child(uint32_t(at))->AsBool('dim.')) break;
            }
            choose(at);
        });
        return true;
    }
    if (vk == nws::kVkSpace || vk == nws::kVkReturn) {
        OpenMenu();
        return true;
    }
    return uwClickable::KeyDown(vk, mods);
}

// Only the button look measures its title. In the menu look the width does not follow the selected
// item, so choosing another one leaves it unchanged.
int32_t uwPopup::natural_width() {
    int32_t w = 0;
    if (IsButtonLook()) uwText::Measure(Title(), WidgetFont(), 0, &w, nullptr);
    return std::max<int32_t>(AsInt32('minW', 0), w + 2 * uwTheme::kTextPad + uwTheme::kPopupArrow);
}

void uwPopup::Draw(nws::DC& dc, const nws::Rect& client) {
    dc.FillRect(client, uwTheme::WindowBack());
    const bool ghost = IsGhosted(true);
    const nws::Colour ink = ghost ? uwTheme::kDisabledText : uwTheme::kText;
    const nws::Rect arrow{client.w - uwTheme::kPopupArrow, 0, uwTheme::kPopupArrow, client.h};
    const char* text = "";
    if (IsButtonLook()) {
        // DrawFace reads pressed_, so it is raised briefly to show a set 'valu' as pressed, then
        // restored to keep the mouse state intact.
        const bool was = pressed_;
        pressed_ = pressed_ || AsBool('valu');
        DrawFace(dc, client, HasFocus());
        pressed_ = was;
        dc.Line(nws::Point{arrow.x, 3}, nws::Point{arrow.x, client.h - 4}, ghost ? uwTheme::kDisabledBorder : uwTheme::kBorder);
        text = Title();
    } else {
        DrawFace(dc, client, HasFocus());
        std::lock_guard<std::recursive_mutex> hold(menu_lock_);
        if (const yRecord* item = CurrentItem()) text = lookup(item->AsCString('titl', ""));
    }
    uWinUtils::DrawTriangleCenterInRect(dc, ink, uWinUtils::ConvertRect(arrow), 4, 'v');
    // At least 1, because Ensure takes a width of 0 or less as unlimited and would then drop the
    // ellipsis.
    const int32_t room = std::max(1, client.w - uwTheme::kPopupArrow - 2 * uwTheme::kTextPad);
    text_.Ensure(text, WidgetFont(), room, false);
    const int32_t x = IsButtonLook() ? uwTheme::kTextPad + (room - text_.Width()) / 2 : uwTheme::kTextPad;
    text_.Draw(dc, x, (client.h - text_.Height()) / 2, ink);
}
