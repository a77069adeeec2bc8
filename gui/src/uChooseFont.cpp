/*
 * Runs one modeless font panel for the process and reports choices by notification instead of by
 * return value. AskUser stores the request and observer id in the shared Panel and has the main
 * thread show or refresh the window. The glass fills its list, style and size views from that
 * stored request; a later change is read back by choose and posted to the stored observer. A newer
 * request replaces the older one, so answers go to the latest asker.
 */
#include "uChooseFont.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <strings.h>

#include "grFont.h"
#include "grFontManager.h"
#include "nws.h"
#include "uAnswerFile.h"
#include "uDialog_nws.h"
#include "uGridList_pi.h"
#include "uPurse.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"
#include "yObserver.h"
#include "yRecord.h"

namespace {
constexpr const char* kPanelWindow = "dialog_font_picker";
constexpr const char* kPanelGUI = "gui_font_picker";
// Indexed by the font_style view's value, 1 for bold plus 2 for italic, so 3 gives "bi";
// ShowRequest writes the same sum.
const char* const kStyles[4] = {"", "b", "i", "bi"};

// The one panel of the process.
struct Panel {
    std::mutex lock;   // leaf
    long window_id = 0;
    long observer_id = 0;
    yRecord request;
    uFontPickerGlass* glass = nullptr;   // main thread only
    // Purse of the latest request, not owned, kept so that SetFontPanelVisibility can open the
    // panel again later.
    uPurse* purse = nullptr;
};
Panel& panel() {
    static Panel p;
    return p;
}

// Main thread: the panel shown for the current request, made when it is not up.
void show_panel(uPurse& purse) {
    uWindowMaker* maker = uDialog_nws::WindowMaker();
    if (!maker) return;
    Panel& p = panel();
    long id;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        id = p.window_id;
    }
    // A stored id whose window can no longer be found falls through, and a new panel is made.
    if (uWindow* w = id ? maker->WindowManager().WindowByID(id) : nullptr) {
        if (p.glass) p.glass->ShowRequest();
        w->BringToFront();
        return;
    }
    if (!maker->CanShowWindow(kPanelWindow, kPanelGUI)) return;
    uWindow* w = maker->NewWindow(kPanelWindow, kPanelGUI, nullptr, 0, true);
    if (!w || !w->Sash()) return;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.window_id = w->WindowID();
        p.purse = &purse;
    }
    // Id and glass are recorded before the sash gets the glass, so WindowGone finds them set
    // whenever it comes.
    p.glass = new uFontPickerGlass(purse);
    w->Sash()->EmbedGlass(p.glass);
    w->Show(true);
}
}  // namespace

uFontPicker* uChooseFont::Factory(uPurse& purse, long observer_id, uOSData* window_data) {
    return new uChooseFont(purse, observer_id, window_data);
}

long uChooseFont::AskUser(const yRecord& request) {
    return AskUser(purse_.FontManager(), purse_, nullptr, request, observer_id_);
}

// Weights above 500 count as bold, so 400 gives no 'b' and 700 does. The letters come in the fixed
// order b, i, u.
std::string uChooseFont::StyleLetters(long weight, bool italic, bool underline) {
    std::string s;
    if (weight > 500) s += 'b';
    if (italic) s += 'i';
    if (underline) s += 'u';
    return s;
}

// A negative height gives positive points: -16 becomes -1152, then (-1152 - 48) / 96 truncates to
// -12 and the result is 12. The 48 is half the divisor and does the rounding; the product is long
// long so it cannot overflow where long has 32 bits.
long uChooseFont::PointsFromHeight(long height) {
    const long long p = (long long)height * 72;   // MulDiv(height, 72, 96), rounded half away from zero
    const long long points = p >= 0 ? (p + 48) / 96 : (p - 48) / 96;
    return long(-points);
}

// An empty pattern matches every font fontconfig knows, and the object set limits the result to
// family names.
std::vector<std::string> uChooseFont::Families() {
    std::vector<std::string> out;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* set = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = pattern && set ? FcFontList(nullptr, pattern, set) : nullptr;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        // The string belongs to the pattern, so it is copied into out before the font set is
        // destroyed.
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
            out.emplace_back(reinterpret_cast<const char*>(family));
    }
    if (fonts) FcFontSetDestroy(fonts);
    if (set) FcObjectSetDestroy(set);
    if (pattern) FcPatternDestroy(pattern);
    // The byte-wise tie-break puts identical names side by side, as std::unique needs. Names
    // differing in case, such as "Arial" and "arial", both stay.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        const int c = strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Reads a description from its end: "DejaVu Sans Bold Italic 12" gives size 12, then Italic and
// Bold are taken off, leaving family "DejaVu Sans" and style "bi". When it returns false the three
// outputs are untouched.
bool uChooseFont::ParseDescription(const char* text, std::string& family, std::string& style, long& size) {
    if (!text) return false;
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < 2) return false;
    char* end = nullptr;
    const long s = std::strtol(words.back().c_str(), &end, 10);
    // The last word must be a whole number from 1 to 1000; "12pt" fails because end does not reach
    // the terminator.
    if (!end || *end || s <= 0 || s > 1000) return false;
    words.pop_back();
    bool bold = false, italic = false, underline = false;
    // One word is kept for the family, so "Bold 12" names a family called Bold.
    while (words.size() > 1) {
        const std::string& w = words.back();
        if (strcasecmp(w.c_str(), "bold") == 0) bold = true;
        else if (strcasecmp(w.c_str(), "italic") == 0 || strcasecmp(w.c_str(), "oblique") == 0) italic = true;
        else if (strcasecmp(w.c_str(), "underline") == 0) underline = true;
        else break;
        words.pop_back();
    }
    family.clear();
    for (const std::string& w : words) family += (family.empty() ? "" : " ") + w;
    style = StyleLetters(bold ? 700 : 400, italic, underline);
    size = s;
    return true;
}

// Copies the request first, so the observer gets back whatever else the record held, with the
// three font fields overwritten. The new record passes to PostNotification and is not touched
// afterwards.
long uChooseFont::SendNotification(long observer_id, const yRecord& request, const char* family, const char* style,
                                   long size) {
    auto* m = new yRecord(request);
    m->SetCString('FFam', family ? family : "");
    m->SetCString('FSty', style ? style : "");
    m->SetInt32('FSiz', int32_t(size));
    return yObserverHandler::PostNotification(observer_id, m, 0);
}

// Returns -1 on each path; the chosen font arrives through SendNotification instead.
long uChooseFont::AskUser(grFontManager*, uPurse& purse, uOSData_Provider*, const yRecord& request, long observer_id) {
    bool no_wait = false;
    if (auto a = nws::AskAnswer(uAnswerKind::kFont, "fontpicker_title", &no_wait)) {
        std::string family, style;
        long size = 0;
        if (a->button != 0 && a->button != 2 && ParseDescription(a->font.c_str(), family, style, size))
            SendNotification(observer_id, request, family.c_str(), style.c_str(), size);
        return -1;
    }
    {
        Panel& p = panel();
        std::lock_guard<std::mutex> hold(p.lock);
        // Stored before show_panel runs, because ShowRequest reads the request from the Panel.
        p.request = request;
        p.observer_id = observer_id;
        p.purse = &purse;
    }
    if (uWindowMaker* maker = uDialog_nws::WindowMaker())
        maker->RunOnMain([&purse] { show_panel(purse); }, true);
    return -1;
}

bool uChooseFont::IsFontPanelVisible() {
    Panel& p = panel();
    std::lock_guard<std::mutex> hold(p.lock);
    return p.window_id != 0;
}

// Opening needs the purse of an earlier AskUser; without one nothing is shown.
void uChooseFont::SetFontPanelVisibility(bool visible) {
    uWindowMaker* maker = uDialog_nws::WindowMaker();
    if (!maker) return;
    maker->RunOnMain(
        [visible, maker] {
            Panel& p = panel();
            long id;
            uPurse* purse;
            {
                // The lock ends with this block because show_panel takes the same non-recursive
                // mutex.
                std::lock_guard<std::mutex> hold(p.lock);
                id = p.window_id;
                purse = p.purse;
            }
            if (visible && !id && purse) show_panel(*purse);
            if (!visible && id) maker->WindowManager().CloseWindow(id);
        },
        true);
}

uWindow* uChooseFont::Window() {
    uWindowMaker* maker = uDialog_nws::WindowMaker();
    Panel& p = panel();
    long id;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        id = p.window_id;
    }
    return maker && id && nws::IsMainThread() ? maker->WindowManager().WindowByID(id) : nullptr;
}

// ---- the glass ----

uFontPickerGlass::uFontPickerGlass(uPurse& purse) : uWindowGlass(purse), names_(uChooseFont::Families()) {
    yRecord rows;
    // Row i stands for names_[i]; ShowRequest and choose depend on the two keeping the same order.
    for (const std::string& n : names_) {
        auto* r = new yRecord("row");
        r->SetCString('name', n.c_str());
        rows.AddChild(r);
    }
    families_.SetRecord(rows);
}

// Called by uWindowGlass::SetOwnerSash just before the glass deletes itself, so the Panel must
// drop its pointer here.
void uFontPickerGlass::WindowGone() {
    Panel& p = panel();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.window_id = 0;
    }
    if (p.glass == this) p.glass = nullptr;
}

void uFontPickerGlass::Setup() {
    if (LockWrite() == 0) {
        uView* list = RootView() ? RootView()->ChildByName("font_family_list", true) : nullptr;
        uGridList_pi::AttachSource(list, Purse(), &families_);
        list_id_ = list ? list->RecordID() : 0;
        UnlockWrite();
    }
    if (list_id_) ObserveView(list_id_, 'selC');
    ShowRequest();
}

// Called by Setup for a new panel and by show_panel for one already up. The request is copied out
// so that the Panel lock is free again before the views are locked.
void uFontPickerGlass::ShowRequest() {
    yRecord request;
    grFontManager* fonts = Purse().FontManager();
    {
        Panel& p = panel();
        std::lock_guard<std::mutex> hold(p.lock);
        request = p.request;
    }
    std::string family, style;
    long size = 12;
    // With a font manager, grFont supplies face, style and size for the request; without one the
    // raw fields are used.
    if (fonts) {
        grFont f(*fonts, request);
        family = f.Face();
        style = f.Style();
        if (f.Size() > 0) size = f.Size();
    } else {
        family = request.AsCString('FFam', "");
        style = request.AsCString('FSty', "");
        size = request.AsInt32('FSiz', 12);
    }
    if (LockWrite() != 0) return;
    families_.Select_DeselectAll();
    for (size_t i = 0; i < names_.size(); ++i)
        if (strcasecmp(names_[i].c_str(), family.c_str()) == 0) families_.Select_Row(long(i), true);
    uRootView* root = RootView();
    uGridList_pi::Redraw(root ? root->ChildByName("font_family_list", true) : nullptr);
    const bool b = style.find('b') != std::string::npos, it = style.find('i') != std::string::npos;
    if (uView* v = root ? root->ChildByName("font_style", true) : nullptr) v->SetInt32('valu', (b ? 1 : 0) + (it ? 2 : 0));
    if (uView* v = root ? root->ChildByName("font_underline", true) : nullptr)
        v->SetBool('valu', style.find('u') != std::string::npos);
    if (uView* v = root ? root->ChildByName("font_size", true) : nullptr) v->SetCString('text', std::to_string(size).c_str());
    UnlockWrite();
}

void uFontPickerGlass::choose() {
    std::string family, style;
    long size = 0;
    if (LockRead() != 0) return;
    // If several rows are selected, the last one wins.
    for (size_t i = 0; i < names_.size(); ++i)
        if (families_.Select_IsRow(long(i))) family = names_[i];
    uRootView* root = RootView();
    long index = 0;
    bool underline = false;
    if (uView* v = root ? root->ChildByName("font_style", true) : nullptr) index = v->AsInt32('valu', 0);
    if (uView* v = root ? root->ChildByName("font_underline", true) : nullptr) underline = v->AsBool('valu', false);
    if (uView* v = root ? root->ChildByName("font_size", true) : nullptr) size = std::atol(v->AsCString('text', "0"));
    UnlockRead();
    style = kStyles[index >= 0 && index < 4 ? index : 0];
    if (underline) style += 'u';
    if (family.empty() || size <= 0 || size > 1000) return;   // nothing chosen yet, or no size
    yRecord request;
    long observer;
    {
        Panel& p = panel();
        std::lock_guard<std::mutex> hold(p.lock);
        request = p.request;
        observer = p.observer_id;
    }
    if (observer) uChooseFont::SendNotification(observer, request, family.c_str(), style.c_str(), size);
}

bool uFontPickerGlass::handle_Default(uint32_t, yRecord* message, yRecord* nv, yRecord*) {
    // The list's 'selC' arrives here; style and size changes come as commands through
    // HandleCommand.
    if (!message || !nv || !list_id_ || message->RecordID() != list_id_ || !nv->ExistsID('selC')) return false;
    choose();
    return true;
}

bool uFontPickerGlass::HandleCommand(const char* c) {
    if (!c) return true;
    if (std::strcmp(c, "cmd_font_style") == 0 || std::strcmp(c, "cmd_font_size") == 0) {
        choose();
    } else if (std::strcmp(c, "cmd_dialog_ok") == 0 || std::strcmp(c, "cmd_dialog_escape") == 0 ||
               std::strcmp(c, "cmd_dialog_default") == 0 || std::strcmp(c, "cmd_dialog_cancel") == 0) {
        // OK and Cancel close alike: choices were posted as they were made, so nothing is left to
        // send or undo.
        TriggerCloseWindow();
    }
    return true;
}
