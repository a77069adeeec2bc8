/*
 * Implements a view in a tree of records: its attributes, size limits, placing and focus.
 * compute_min_max works out limits from the children up. Layout then goes from the root down:
 * PinView finds a place for each child and SetFrame lays out that child in turn, so limits must be
 * current first. Frame, border and pins are held both as attributes and as parsed members. The
 * Hiero methods give automation the attributes as text under the GUI write lock. Requests for the
 * window climb the parents to uRootView, which hands them to its window.
 */
#include "uView.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "uUrv.h"
#include "uVocabulary.h"
#include "yStringID.h"
#include "yTrace.h"

namespace {

const yRect kDefaultWindowBorder(10, 6, 10, 10);

// kViewMaxSize stands for no limit, so sums made in 64 bits are cut back to it.
int64_t saturate(int64_t v) { return v > kViewMaxSize ? kViewMaxSize : v; }

// Limits a length to [min, max]: cut to the maximum first, then raised to the minimum.
int64_t limit(int64_t v, int64_t min, int64_t max) {
    // Where the limits contradict each other the minimum wins: 70 with minimum 80 and maximum 60
    // becomes 60, then 80.
    if (v > max) v = max;
    if (v < min) v = min;
    return v;
}

// A missing group on either side matches any group.
bool same_group(const char* a, const char* b) { return !a || !b || std::strcmp(a, b) == 0; }

}  // namespace

const yRect& uView::DefaultWindowBorder() { return kDefaultWindowBorder; }

uView::uView(uPurse& purse, const yRecord& element) : purse_(&purse) { init(element); }

uView::~uView() { delete conduit_; }

void uView::init(const yRecord& element) {
    Copy(element, false, false);
    // 'osWB' outranks 'bord'; hiero_apply keeps the same order when 'bord' changes.
    if (ExistsID('osWB')) border_ = kDefaultWindowBorder;
    else border_ = AsRect('bord', yRect(0, 0, 0, 0));
    frame_ = AsRect('fram', yRect());
    read_pin_flags();
}

void uView::read_pin_flags() {
    char buffer[64];
    const char* pin = AsCString('pin.', nullptr, &buffer);
    // Without the attribute the flags stay as they are, while an empty one clears them. "lr" gives
    // kPinLeft and kPinRight.
    if (!pin) return;
    pin_flags_ = 0;
    for (const char* p = pin; *p; ++p) {
        switch (*p) {
        case 'l': pin_flags_ |= kPinLeft; break;
        case 't': pin_flags_ |= kPinTop; break;
        case 'r': pin_flags_ |= kPinRight; break;
        case 'b': pin_flags_ |= kPinBottom; break;
        case 'h': pin_flags_ |= kPinHCenter; break;
        case 'v': pin_flags_ |= kPinVCenter; break;
        default: break;
        }
    }
}

uView* uView::Factory(uPurse& purse, const char*, const yRecord& element) { return new uView(purse, element); }

// ---- automation ----

uHiero_OSConduit* uView::Hiero_OSConduit() {
    if (!conduit_) conduit_ = new uHiero_OSConduit;
    return conduit_;
}

namespace {
// The GUI write lock for one automation call; released only when taken.
class GUIWrite {
public:
    // A view with no window gets -1 from GUI_LockWrite; the call then goes on without a lock and
    // must not release one.
    explicit GUIWrite(uView& v) : view_(v), taken_(v.GUI_LockWrite() == 0) {}
    ~GUIWrite() {
        if (taken_) view_.GUI_UnlockWrite();
    }

private:
    uView& view_;
    bool taken_;
};

// Exact words only: the attribute is stored as a bool, so "tomato" must not pass as true.
bool read_bool(const char* text, bool* out) {
    std::string lower(text);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "true" || lower == "yes" || lower == "1") *out = true;
    else if (lower == "false" || lower == "no" || lower == "0") *out = false;
    else return false;
    return true;
}
}  // namespace

// SetAuto picks a type from the text alone, and the vocabulary's type for the id then accepts,
// rewrites or refuses it. out is written on success only.
bool uView::ReadAttribute(uint32_t id, const char* text, yVariable& out) {
    if (!text) text = "";
    yVariable read;
    read.SetAuto(id, text);
    const yVariableType t = read.Type();
    const yRect r = read.AsRect();
    bool b = false;
    switch (uVocabularyType(id)) {
    case uAttributeType::kAny:
        break;
    case uAttributeType::kText:
        // Stored again as text, or a name such as "12" would stay a number.
        read.SetCString(id, text);
        break;
    case uAttributeType::kBool:
        if (!read_bool(text, &b)) return false;
        read.SetBool(id, b);
        break;
    case uAttributeType::kWhole:
        if (t != yVarInt32) return false;
        break;
    case uAttributeType::kNumber:
        // The words "1" and "0" also pass read_bool, so the type test keeps them as numbers;
        // "true" is stored as a bool.
        if (read_bool(text, &b) && t != yVarInt32) read.SetBool(id, b);
        else if (t != yVarInt32 && t != yVarFloat && t != yVarDouble) return false;
        break;
    case uAttributeType::kPoint:
        if (t != yVarPoint) return false;
        break;
    case uAttributeType::kRect:
        if (t != yVarRect) return false;
        break;
    case uAttributeType::kFrame:
        if (t != yVarRect || r.right < r.left || r.bottom < r.top) return false;
        break;
    case uAttributeType::kInsets:
        if (t == yVarInt32 ? read.AsInt32() < 0
                           : t != yVarRect || r.left < 0 || r.top < 0 || r.right < 0 || r.bottom < 0)
            return false;
        break;
    }
    out = read;
    return true;
}

// These words describe what ReadAttribute accepts, so the two switches must change together.
const char* uView::AttributeTypeWords(uint32_t id) {
    switch (uVocabularyType(id)) {
    case uAttributeType::kAny: return "any text";
    case uAttributeType::kText: return "text";
    case uAttributeType::kBool: return "true, false, 1 or 0";
    case uAttributeType::kWhole: return "a whole number";
    case uAttributeType::kNumber: return "a number";
    case uAttributeType::kPoint: return "a point 'x,y'";
    case uAttributeType::kRect: return "a rectangle 'left,top,right,bottom'";
    case uAttributeType::kFrame:
        return "a rectangle 'left,top,right,bottom' that is neither empty nor reversed (right at or past left, "
               "bottom at or below top)";
    case uAttributeType::kInsets: return "insets 'left,top,right,bottom' or one whole number, none below 0";
    }
    return "text";
}

bool uView::has_window() {
    uOSData data;
    return GetOSData_Root(data) == 0 && data.window != 0;
}

void uView::hiero_text(uint32_t id, const char* name, yString& out) {
    char buffer[64];
    switch (id) {
    // Kept by the view itself, with defaults a view need not hold.
    case 'visi': out = IsVisible(false) ? "1" : "0"; return;
    case 'ghst': out = IsGhosted(false) ? "1" : "0"; return;
    case 'fram':
    case 'bord':
        // Held whenever the view set them itself; the frame and border it starts from otherwise.
        if (!ExistsID(id)) {
            yVariable v;
            v.SetRect(id, id == 'fram' ? frame_ : border_);
            out = v.AsCString("", &buffer);
            return;
        }
        break;
    default:
        // A bool a description wrote as text ("true") answers as the views read it.
        if (id && ExistsID(id) && uVocabularyType(id) == uAttributeType::kBool) {
            out = AsBool(id, false) ? "1" : "0";
            return;
        }
        break;
    }
    // With an id of 0 the attribute is looked up by the name itself.
    const char* text = id ? AsCString(id, "", &buffer) : AsCString(name, "", &buffer);
    out = text ? text : "";
}

// A case returns when the change needs no new layout or, as SetFrame does, runs its own; it breaks
// when sizes may change.
void uView::hiero_apply(const yVariable& value) {
    const uint32_t id = value.VariableID();
    bool relayout = false;
    switch (id) {
    case 'visi': {
        const bool visible = value.AsBool();
        // The type is tested too, so a 'visi' held as text is stored anew as a bool even when it
        // reads the same.
        if (ExistsID(id) && VariableTypeByID(id) == yVarBool && IsVisible(false) == visible) {
            TouchVariable(id, false);   // unchanged: observers are told all the same
            return;
        }
        SetVisibility(visible);
        relayout = true;   // a flow counts only its visible children
        break;
    }
    case 'ghst':
        SetGhosted(value.AsBool());
        TouchVariable(id, false);
        return;
    case 'fram':
        SetFrame(value.AsRect());
        return;
    case 'bord':
        VariablePutOne(value);
        border_ = ExistsID('osWB') ? kDefaultWindowBorder : AsRect('bord', yRect(0, 0, 0, 0));
        relayout = true;
        break;
    case 'pin.':
        VariablePutOne(value);
        read_pin_flags();
        relayout = true;
        break;
    case 'minW': case 'minH': case 'maxW': case 'maxH': case 'wdth': case 'hght': case 'gap.': case 'dir.':
    case 'prp%':
        VariablePutOne(value);
        relayout = true;
        break;
    default:
        VariablePutOne(value);
        return;
    }
    // Without a window the attribute alone changes; AttachToWindow works out the limits later.
    if (!relayout || !has_window()) return;
    // The view's own limits, its ancestors' and a layout from the root: the window shows it now.
    compute_min_max();
    ForceReLayout(0, 0);
}

long uView::Hiero_Get(yString* value, const char* name) {
    GUIWrite lock(*this);
    yString text;
    if (name) hiero_text(uint32_t(yStringID::Default()->IDForString(name, true)), name, text);
    if (value) *value = text;
    return 0;
}

// Returns -1 for a missing name or for text the attribute's type refuses, before anything is
// changed or old_value is written.
long uView::Hiero_Set(yString* old_value, const char* name, const char* text) {
    if (!name) return -1;
    if (!text) text = "";
    GUIWrite lock(*this);
    const uint32_t id = uint32_t(yStringID::Default()->IDForString(name, true));
    yVariable value;
    const bool typed = id && uIsVocabulary(id);
    if (typed && !ReadAttribute(id, text, value)) return -1;
    yString old;
    // Read before hiero_apply, which would otherwise make this the new text.
    hiero_text(id, name, old);
    if (old_value) *old_value = old;
    if (typed) hiero_apply(value);
    else SetAuto(name, text, 1);
    return 0;
}

long uView::Hiero_Parent(uView** out) {
    GUIWrite lock(*this);
    if (out) *out = Parent();
    return 0;
}

long uView::Hiero_ChildByName(uView** out, const char* name) {
    GUIWrite lock(*this);
    if (out) *out = name ? ChildByName(name, true) : nullptr;
    return 0;
}

long uView::Hiero_ChildByIndex(uView** out, long index) {
    GUIWrite lock(*this);
    if (out) *out = index < 0 ? nullptr : Child(static_cast<unsigned long>(index));
    return 0;
}

// ---- slots ----

long uView::QueryInterface(const char*, void** out) {
    if (out) *out = nullptr;
    return -1;
}

const char* uView::TypeName() { return "uView"; }

// Children go first, because compute_min_max reads their limits.
void uView::AttachToWindow() {
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) it()->AttachToWindow();
    compute_min_max();
}

void uView::DetachFromWindow() {
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) it()->DetachFromWindow();
}

long uView::ObjectInfoByPoint(const yPoint&, long&) { return -1; }
long uView::Drag_InsertInfoByPoint(const yPoint&, long&) { return -1; }

void uView::SetVisibility(bool visible) {
    if (SetBool('visi', visible, 0)) VisibilityChanged();
}

// A view without 'visi' counts as visible. With inherited, one hidden ancestor is enough to hide
// it.
bool uView::IsVisible(bool inherited) {
    if (!AsBool('visi', true)) return false;
    if (!inherited) return true;
    // Iterative: code-built trees may be deep.
    for (uView* p = Parent(); p; p = p->Parent())
        if (!p->IsVisible(false)) return false;
    return true;
}

void uView::VisibilityChanged() {
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) it()->VisibilityChanged();
}

void uView::SetGhosted(bool ghosted) {
    SetBool('ghst', ghosted, 2);
    GhostedChanged();
}

bool uView::IsGhosted(bool inherited) {
    if (AsBool('ghst', false)) return true;
    if (!inherited) return false;
    for (uView* p = Parent(); p; p = p->Parent())
        if (p->IsGhosted(false)) return true;
    return false;
}

void uView::GhostedChanged() {
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) it()->GhostedChanged();
}

void uView::RequestResizeHierarchyBy(long, long) {}

bool uView::TakeFocus(long) { return false; }

// min_max_ is a rectangle used as four limits: left and top hold the smallest width and height,
// right and bottom the largest.
void uView::pin_minmax(yRect& rect) const {
    rect.SetWidth(limit(rect.Width(), min_max_.left, min_max_.right));
    rect.SetHeight(limit(rect.Height(), min_max_.top, min_max_.bottom));
}

bool uView::set_frame(const yRect& frame) {
    if (frame == frame_) return false;
    frame_ = frame;
    SetRect('fram', frame_, 0);
    return true;
}

void uView::SetFrame(const yRect& frame) {
    yRect r = frame;
    pin_minmax(r);
    set_frame(r);
    // Runs even when the frame stays the same, since a child's limits or pins may have changed;
    // ForceReLayout counts on this to reach the whole tree.
    Layout(frame_);
}

yRect uView::adjust_for_border(const yRect& rect) const {
    // Edges are inclusive. A rect of 0,0,99,49 with borders 10,6,10,10 leaves 10,6,89,39, which is
    // 80 wide and 34 high.
    return yRect(rect.left + border_.left, rect.top + border_.top, rect.right - border_.right,
                 rect.bottom - border_.bottom);
}

void uView::Layout(const yRect& rect) {
    yRect inner = adjust_for_border(rect);
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) {
        yRect r;
        it()->PinView(&r, inner);
        it()->SetFrame(r);
    }
}

long uView::GetOSData_Root(uOSData& out) {
    uView* p = Parent();
    return p ? p->GetOSData_Root(out) : -1;
}

long uView::GetOSData_Parent(uOSData& out) {
    uView* p = Parent();
    return p ? p->GetOSData_Parent(out) : -1;
}

void uView::ClipToVisible(yRect& rect) {
    if (uView* p = Parent()) p->ClipToVisible(rect);
}

long uView::GUI_LockWrite() {
    uView* root = Root();
    // A topmost plain view is its own root, and without the test would call itself without end.
    // uRootView overrides these four methods.
    return root != this ? root->GUI_LockWrite() : -1;
}
long uView::GUI_UnlockWrite() {
    uView* root = Root();
    return root != this ? root->GUI_UnlockWrite() : -1;
}
long uView::GUI_LockRead() {
    uView* root = Root();
    return root != this ? root->GUI_LockRead() : -1;
}
long uView::GUI_UnlockRead() {
    uView* root = Root();
    return root != this ? root->GUI_UnlockRead() : -1;
}

void uView::SwitchLanguage(const char* language) {
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) it()->SwitchLanguage(language);
}

const char* uView::FindFontID() {
    // The nearest view upwards with 'fnID' decides; under a uRootView the climb ends there at the
    // latest, with "gui_default".
    if (const char* font = AsCString('fnID', nullptr)) return font;
    uView* p = Parent();
    return p ? p->FindFontID() : nullptr;
}

// The pointer is kept but not deleted with the view, so the owner has to unregister before it
// destroys the sink.
void uView::DragSink_Register(uDragSink* sink) { drag_sink_ = sink; }
void uView::DragSink_Unregister() { drag_sink_ = nullptr; }
uDragSink* uView::DragSink() { return drag_sink_; }
void uView::DragSource_Register(uDragSource* source) { drag_source_ = source; }
void uView::DragSource_Unregister() { drag_source_ = nullptr; }
uDragSource* uView::DragSource() { return drag_source_; }

long uView::Snapshot(yRect& rect, const char* file, bool whole_window) {
    uView* p = Parent();
    return p ? p->Snapshot(rect, file, whole_window) : -1;
}

void uView::DebugOS_ShowInfo() {}

// ---- sizes ----

void uView::calculate_os_widget_min_max(yRect*) {}

void uView::compute_children_min_max(yRect* out) {
    if (ExistsID('dir.')) {
        compute_children_min_max_by_direction(out, DirectionAsEnum(kVertical));
        return;
    }
    // Children laid over one another share one area, so it must meet the largest minimum and the
    // smallest maximum: widths of 40 to 200 and 60 to 100 give 60 to 100. Hidden children count
    // here too.
    yRect r(0, 0, kViewMaxSize, kViewMaxSize);
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) {
        const yRect& c = it()->MinMax();
        r.left = std::max(r.left, c.left);
        r.top = std::max(r.top, c.top);
        r.right = std::min(r.right, c.right);
        r.bottom = std::min(r.bottom, c.bottom);
    }
    *out = r;
}

// In a flow the lengths along the direction add up, with a gap between visible children, and
// across it the largest minimum counts. Minimum heights 20 and 30 with a gap of 5 give 55 in a
// vertical flow.
void uView::compute_children_min_max_by_direction(yRect* out, Direction direction) const {
    const int64_t gap = Gap();
    int64_t across_min = 0, along_min = 0, along_max = 0;
    long visible = 0;
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) {
        uView* c = it();
        if (!c->AsBool('visi', true)) continue;
        const yRect& m = c->MinMax();
        int64_t c_across = direction == kVertical ? m.left : m.top;
        int64_t c_along_min = direction == kVertical ? m.top : m.left;
        int64_t c_along_max = direction == kVertical ? m.bottom : m.right;
        if (visible > 0) {
            along_min += gap;
            along_max += gap;
        }
        across_min = std::max(across_min, c_across);
        along_min += c_along_min;
        // kViewMaxSize means no upper limit, so it is kept rather than added to.
        along_max = c_along_max >= kViewMaxSize || along_max >= kViewMaxSize ? kViewMaxSize : along_max + c_along_max;
        along_min = saturate(along_min);
        along_max = saturate(along_max);
        ++visible;
    }
    // With no visible child the sum would be 0 and read as a maximum length of 0.
    if (visible == 0) along_max = kViewMaxSize;
    if (direction == kVertical) out->Set(across_min, along_min, kViewMaxSize, along_max);
    else out->Set(along_min, across_min, along_max, kViewMaxSize);
}

// Needs the children's own limits to be current. Their minimums raise this view's, but their
// maximums do not restrict it.
void uView::compute_min_max() {
    yRect children;
    compute_children_min_max(&children);
    int64_t min_w = saturate(int64_t(children.left) + border_.left + border_.right);
    int64_t min_h = saturate(int64_t(children.top) + border_.top + border_.bottom);

    // A fixed width overwrites 'minW' and 'maxW', so values set there do not last while 'wdth'
    // exists.
    if (ExistsID('wdth')) {
        int32_t w = AsInt32('wdth', 0);
        SetInt32('minW', w, 2);
        SetInt32('maxW', w, 2);
    }
    if (ExistsID('hght')) {
        int32_t h = AsInt32('hght', 0);
        SetInt32('minH', h, 2);
        SetInt32('maxH', h, 2);
    }
    yRect os(0, 0, kViewMaxSize, kViewMaxSize);
    calculate_os_widget_min_max(&os);
    int64_t own_min_w = std::max<int64_t>(AsInt32('minW', 0), os.left);
    int64_t own_min_h = std::max<int64_t>(AsInt32('minH', 0), os.top);
    int64_t own_max_w = std::min<int64_t>(AsInt32('maxW', kViewMaxSize), os.right);
    int64_t own_max_h = std::min<int64_t>(AsInt32('maxH', kViewMaxSize), os.bottom);

    // The minimum can exceed the maximum here: 'wdth' 50 around children that need 80 with the
    // border gives 80 and 50, and limit() then settles on 80.
    min_max_.Set(std::max(min_w, own_min_w), std::max(min_h, own_min_h), std::min<int64_t>(kViewMaxSize, own_max_w),
                 std::min<int64_t>(kViewMaxSize, own_max_h));
}

// ---- tree ----

uView* uView::Parent() const { return uViewFromRecord(yRecord::Parent()); }

uView* uView::Child(unsigned long index) const {
    if (index >= ChildCount()) return nullptr;
    return uViewFromRecord(yRecord::Child(index));
}

uView* uView::Root() {
    uView* v = this;
    while (uView* p = v->Parent()) v = p;
    return v;
}

const char* uView::Name() const { return AsCString('name', nullptr); }

void uView::SetName(const char* name) { SetCString('name', name, 0); }

void uView::SetMinimumBorder(const yRect& b) {
    border_.Set(std::max(border_.left, b.left), std::max(border_.top, b.top), std::max(border_.right, b.right),
                std::max(border_.bottom, b.bottom));
}

long uView::Gap() const { return AsInt32('gap.', 0); }

void uView::MoveTo(long x, long y) {
    yRect r = frame_;
    r.MoveTo(x, y);
    // Children's frames use the same coordinates as their parent's, so a move has to place them
    // anew through SetFrame.
    SetFrame(r);
}

void uView::ResizeTo(long width, long height) {
    if (width == frame_.Width() && height == frame_.Height()) return;
    yRect r = frame_;
    r.SetSize(width, height);
    SetFrame(r);
}

long uView::AddChildView(uView* child) {
    if (!child) return -1;
    if (AddChild(child) < 0) return -1;
    uOSData data;
    if (GetOSData_Root(data) == 0 && data.window != 0) {
        // Attaching computes the child's limits, which the layout from the root needs.
        child->AttachToWindow();
        child->SetVisibility(true);
        uView* root = Root();
        root->Layout(root->Frame());
    }
    return 0;
}

namespace {
struct NameSearch {
    const char* name;
    const yRecord* self;
    uView* found;
};
bool visit_name(yRecord& r, long, void* context) {
    auto* s = static_cast<NameSearch*>(context);
    // The view that searches is not a match for itself. Returning true goes on with the walk,
    // while false ends it.
    if (&r == s->self) return true;
    const char* n = r.AsCString('name', nullptr);
    if (n && std::strcmp(n, s->name) == 0) {
        if (uView* v = uViewFromRecord(&r)) {
            s->found = v;
            return false;
        }
    }
    return true;
}
}  // namespace

uView* uView::ChildByName(const char* name, bool deep) {
    if (!name) return nullptr;
    if (!deep) {
        uViewIterator it(*this);
        for (it.Init(); !it.Done(); it.Next()) {
            const char* n = it()->Name();
            if (n && std::strcmp(n, name) == 0) return it();
        }
        return nullptr;
    }
    NameSearch search{name, this, nullptr};
    Walk(visit_name, &search, yRecord::kMaxTreeDepth);
    return search.found;
}

// Goes down one level at a time into the first visible child that holds the point and does not
// come back to try its siblings. The deepest hit is returned, or null if no direct child is hit.
uView* uView::ChildByPoint(const yPoint& point, bool deep) {
    uView* found = nullptr;
    uView* v = this;
    for (;;) {
        uView* hit = nullptr;
        uViewIterator it(*v);
        for (it.Init(); !it.Done(); it.Next()) {
            if (it()->Frame().Contains(point) && it()->IsVisible(true)) {
                hit = it();
                break;
            }
        }
        if (!hit) return found;
        found = hit;
        if (!deep) return found;
        v = hit;
    }
}

void uView::RecomputeMinMax() {
    // From the nearest parent up, since each compute_min_max reads the limits below it. The view's
    // own must be renewed by the caller first.
    for (uView* p = Parent(); p; p = p->Parent()) p->compute_min_max();
}

void uView::ForceReLayout(long dw, long dh) {
    uView* root = Root();
    if (dw != 0 || dh != 0) {
        root->RequestResizeHierarchyBy(dw, dh);
        RecomputeMinMax();
        return;
    }
    RecomputeMinMax();
    root->Layout(root->Frame());
}

// ---- placing ----

void uView::PinView(yRect* out, const yRect& area) const {
    // Unpinned axes start from the frame's own place and size.
    int64_t left = frame_.left, top = frame_.top;
    int64_t width = frame_.Width(), height = frame_.Height();

    float p = AsFloat('prp%', 0.0f);
    // 0 means no proportion, and p == p fails for a NaN.
    if (p != 0.0f && p == p) {
        // The width is p times the area's height, cut to the area. In 200 by 100, p 0.5 gives 50
        // by 100; p 3 would give 300, so the width becomes 200 and the height 66.
        int64_t w = int64_t(double(area.Height()) * p);
        height = area.Height();
        if (w >= int64_t(area.right) - area.left) {
            w = int64_t(area.right) - area.left + 1;
            height = int64_t(double(w) / p);
        }
        width = w;
    }

    const uint32_t f = pin_flags_;
    // Across each axis: limits, edges, limits again, centring.
    width = limit(width, min_max_.left, min_max_.right);
    if (f & kPinLeft) left = area.left;
    if (f & kPinRight) {
        if (f & kPinLeft) width = int64_t(area.right) - area.left + 1;
        else left = int64_t(area.right) - width + 1;
    }
    // Both pins may have stretched the width past its limits. With "lrh" and a maximum of 60, an
    // area from 10 to 109 gives 60, and centring on that width puts left at 30.
    width = limit(width, min_max_.left, min_max_.right);
    if (f & kPinHCenter) left = area.left + (area.Width() - width) / 2;

    height = limit(height, min_max_.top, min_max_.bottom);
    if (f & kPinTop) top = area.top;
    if (f & kPinBottom) {
        if (f & kPinTop) height = int64_t(area.bottom) - area.top + 1;
        else top = int64_t(area.bottom) - height + 1;
    }
    height = limit(height, min_max_.top, min_max_.bottom);
    if (f & kPinVCenter) top = area.top + (area.Height() - height) / 2;

    out->Set(left, top, left + width - 1, top + height - 1);
}

// The reverse of read_pin_flags, keeping flags and attribute alike. At most six letters and the
// closing 0 go into the buffer.
void uView::SetPinFlags(uint32_t flags) {
    pin_flags_ = flags;
    char letters[8];
    int n = 0;
    if (flags & kPinLeft) letters[n++] = 'l';
    if (flags & kPinTop) letters[n++] = 't';
    if (flags & kPinRight) letters[n++] = 'r';
    if (flags & kPinBottom) letters[n++] = 'b';
    if (flags & kPinHCenter) letters[n++] = 'h';
    if (flags & kPinVCenter) letters[n++] = 'v';
    letters[n] = 0;
    SetCString('pin.', letters, 0);
}

uView::Direction uView::DirectionAsEnum(Direction def) const {
    char buffer[64];
    const char* d = AsCString('dir.', nullptr, &buffer);
    if (!d) return def;
    // The first letter decides, and text not starting with h means vertical; def serves when the
    // attribute is missing.
    return d[0] == 'h' || d[0] == 'H' ? kHorizontal : kVertical;
}

long uView::GetWidgetSize() const {
    yVariableType type = VariableTypeByID('size');
    if (!ExistsID('size')) return 3;
    if (type == yVarText) {
        char buffer[64];
        const char* t = AsCString('size', "", &buffer);
        if (std::strcmp(t, "tiny") == 0) return 1;
        if (std::strcmp(t, "small") == 0) return 2;
        return 3;
    }
    int64_t n = AsInt64('size', 3);
    return n == 1 || n == 2 ? long(n) : 3;
}

// ---- focus ----

namespace {
struct FocusSearch {
    const uView* self;
    const char* group;
    long order;       // wanted 'tOrd'; 0: the largest positive
    uView* found;
    long best;
};
bool visit_focus(yRecord& r, long, void* context) {
    auto* s = static_cast<FocusSearch*>(context);
    uView* v = uViewFromRecord(&r);
    if (!v || v == s->self || !r.ExistsID('tOrd')) return true;
    if (!same_group(s->group, r.AsCString('tGrp', nullptr))) return true;
    long order = r.AsInt32('tOrd', 0);
    // An exact order ends the walk at the first match. The largest order needs the whole walk, and
    // among equals the first one stays.
    if (s->order > 0) {
        if (order == s->order) {
            s->found = v;
            return false;
        }
    } else if (order > 0 && order > s->best) {
        s->best = order;
        s->found = v;
    }
    return true;
}
}  // namespace

uView* uView::find_matching_focus(long order, const char* group) {
    FocusSearch s{this, group, order, nullptr, 0};
    // Starts at the root, so the whole tree is searched and not just this view's children. order
    // must be above 0, or visit_focus looks for the largest.
    Root()->Walk(visit_focus, &s, yRecord::kMaxTreeDepth);
    return s.found;
}

uView* uView::find_maximum_focus(const char* group) {
    FocusSearch s{this, group, 0, nullptr, 0};
    Root()->Walk(visit_focus, &s, yRecord::kMaxTreeDepth);
    return s.found;
}

// From order 3 forward looks for 4 and, if no view has it, for 1. Backward from 1 gives 0 and goes
// to the largest order. The view itself is excluded, so a lone view gets null.
uView* uView::AdvanceFocus(bool forward) {
    long n = long(AsInt32('tOrd', 0)) + (forward ? 1 : -1);
    const char* group = AsCString('tGrp', nullptr);
    uView* target = nullptr;
    if (n >= 1) {
        target = find_matching_focus(n, group);
        if (!target) target = find_matching_focus(1, group);
    } else {
        target = find_maximum_focus(group);
    }
    if (target) target->TakeFocus(1);
    return target;
}

// ---- root view ----

uRootView::uRootView(uPurse& purse) : uView(purse, yRecord()) {}

const char* uRootView::TypeName() { return "root"; }

long uRootView::GetOSData_Root(uOSData& out) {
    // Ends the climb of uView::GetOSData_Root; -1 until there is a window with OS data.
    uOSData* data = window_ ? window_->OSData() : nullptr;
    if (!data) return -1;
    out = *data;
    return 0;
}

long uRootView::GetOSData_Parent(uOSData& out) { return GetOSData_Root(out); }

const char* uRootView::FindFontID() { return AsCString('fnID', "gui_default"); }

// The change in size is carried as a rectangle with inclusive edges: dw 20 gives right 19, so a
// width of 20.
void uRootView::RequestResizeHierarchyBy(long dw, long dh) { SetRect('szby', yRect(0, 0, dw - 1, dh - 1), 1); }

long uRootView::Snapshot(yRect& rect, const char* file, bool whole_window) {
    // Held back so that observers do not see the request while just some of its attributes are
    // set.
    SuspendNotifications();
    SetCString("filename", file ? file : "", 1);
    SetBool("is_window", whole_window, 1);
    SetRect('snap', rect, 1);
    ResumeNotifications();
    return 0;
}

long uRootView::GUI_LockWrite() { return window_ ? window_->GUI_LockWrite() : -1; }
long uRootView::GUI_UnlockWrite() { return window_ ? window_->GUI_UnlockWrite() : -1; }
long uRootView::GUI_LockRead() { return window_ ? window_->GUI_LockRead() : -1; }
long uRootView::GUI_UnlockRead() { return window_ ? window_->GUI_UnlockRead() : -1; }

void uRootView::compute_min_max() {
    uView::compute_min_max();
    // Written after the base has computed the limits, in the same layout as min_max_.
    SetRect('mima', MinMax(), 0);
}

// ---- iterator ----

void uViewIterator::settle(bool forward) {
    // Steps over children that are not views, in the direction of travel. current_ is null once
    // the end is passed.
    for (;;) {
        yRecord* r = it_();
        if (!r) {
            current_ = nullptr;
            return;
        }
        if ((current_ = uViewFromRecord(r))) return;
        if (forward) it_.Next();
        else it_.Previous();
    }
}

void uViewIterator::Init() {
    it_.Init();
    settle(true);
}

void uViewIterator::InitAtEnd() {
    it_.InitAtEnd();
    settle(false);
}

void uViewIterator::Next() {
    it_.Next();
    settle(true);
}

void uViewIterator::Previous() {
    it_.Previous();
    settle(false);
}

uView* uViewIterator::RmCurrent() {
    if (!current_) return nullptr;
    uView* v = current_;
    // The view is handed back and not deleted here. current_ turns null, so a second call in a row
    // returns null.
    if (!it_.RmCurrent()) return nullptr;
    current_ = nullptr;
    return v;
}
