// uView: a rectangle of a window that is also a record. Its attributes are the record's variables
// (named by the vocabulary of uVocabulary.h), its child views are its child records, and the whole
// tree of a window is that window's view table ("view hierarchy", a yTable whose root record is the
// uRootView). Setting an attribute through the record notifies the table's observers, which is how
// the window's sash learns of clicks, values and commands.
//
// Threads and locks:
// - A view in a table is touched only under that table's lock: readers hold the read lock, anything
//   that lays out, sets a frame, adds a child or changes an attribute holds the write lock (record
//   setters do not lock). Layout writes 'fram', compute_min_max writes 'minW'/'maxW'/'minH'/'maxH'
//   of views with 'wdth'/'hght' and the root's 'mima': both need the write lock.
// - GUI_LockWrite/UnlockWrite/LockRead/UnlockRead pass up to the root view, which calls its window
//   (uRootWindow_api). The window takes the view table's lock and keeps nws::HeldViewTableLocks(),
//   the thread-local count of view-table locks held, once, at that one place: no other code counts.
//   They answer -1 (nothing taken) for a view without a root window.
// - Lock order: a view-table lock, then the table's observer registrations and the observer index
//   (taken by the setters). A thread holding one window's view table takes no other window's.
// - The automation slots 1-6 take the GUI write lock themselves: call them without holding it on
//   another window's table (re-entrant on the same one).
// - Layout runs on the window's thread for every resize and after AddChildView from any window
//   thread: compute_min_max and Layout are linear in the number of views and allocate nothing per
//   view once warm (containers keep one scratch array each, grown on first use).
// - A free tree (not yet in a table) belongs to the thread building it.
//
// Sizes are inclusive rectangles (width = right - left + 1). The min-max rectangle reads as
// (minimum width, minimum height, maximum width, maximum height).
#pragma once
#include <atomic>
#include <cstdint>

#include "uHiero.h"
#include "uOSData.h"
#include "yRecord.h"
#include "yRect.h"
#include "yString.h"

class uDragSink;
class uDragSource;
class uPurse;
class uView;

inline constexpr int32_t kViewMaxSize = 2147483647;

// What a root view needs of its window (slots 1-5 of uWindow): its platform data and the view
// table's lock. Lock calls answer 0 when taken; each taking call is matched by one release.
class uRootWindow_api : public uOSData_Provider {
public:
    virtual long GUI_LockWrite() = 0;
    virtual long GUI_UnlockWrite() = 0;
    virtual long GUI_LockRead() = 0;
    virtual long GUI_UnlockRead() = 0;
};

// One counter shared through the service bag: a mouse drag is in progress somewhere while it is
// above 0. Any thread.
class uTrackingState {
public:
    void Start() { count_.fetch_add(1); }
    void Stop() { count_.fetch_sub(1); }
    bool IsTracking() const { return count_.load() > 0; }

private:
    std::atomic<long> count_{0};
};

class uView : public uHiero_UrvoView, public yRecord {
public:
    // Pin flags ('pin.' letters).
    enum : uint32_t {
        kPinLeft = 1, kPinTop = 2, kPinRight = 4, kPinBottom = 8,
        kPinHCenter = 0x100, kPinVCenter = 0x200,
        kPinAll = 0xF,
    };
    enum Direction { kHorizontal = 0, kVertical = 1 };

    // Copies the element's variables (not its children) and reads the border, frame and pin flags.
    uView(uPurse& purse, const yRecord& element);
    ~uView() override;
    uView(const uView&) = delete;
    uView& operator=(const uView&) = delete;

    // The factory registered as "uView": a plain view.
    static uView* Factory(uPurse& purse, const char* tag, const yRecord& element);
    // The border of views with 'osWB'.
    static const yRect& DefaultWindowBorder();

    // ---- slots 1-6: automation ----
    uHiero_OSConduit* Hiero_OSConduit() override;
    // The view's state for the attributes it keeps itself ('visi', 'ghst' as 1 or 0 with their
    // defaults; 'fram', 'bord' also when not held), a vocabulary bool as 1 or 0, else the
    // attribute as text (empty when missing).
    long Hiero_Get(yString* value, const char* name) override;
    // A vocabulary attribute takes only a text that reads as its type (uVocabularyType; -1 and
    // nothing changed otherwise), is stored in that type and shown at once: visibility, ghosting,
    // frame, border, pin flags and the size attributes go through the view's own operations and a
    // new layout. Other attributes are set as their text reads (SetAuto). Observers are told.
    long Hiero_Set(yString* old_value, const char* name, const char* text) override;
    // Whether text reads as the type the vocabulary gives attribute id (out: the value, stored in
    // that type); any text for an id of no fixed type.
    static bool ReadAttribute(uint32_t id, const char* text, yVariable& out);
    // What a vocabulary attribute takes, in words for a refusal ("a whole number").
    static const char* AttributeTypeWords(uint32_t id);
    long Hiero_Parent(uView** out) override;
    long Hiero_ChildByName(uView** out, const char* name) override;
    long Hiero_ChildByIndex(uView** out, long index) override;

    // ---- slots 7-42 ----
    // 7: widget views answer their interfaces by name; base -1 with a null result.
    virtual long QueryInterface(const char* name, void** out);
    // 8
    virtual const char* TypeName();
    // 9: every child's, then its own compute_min_max (sizes computed bottom-up).
    virtual void AttachToWindow();
    // 10
    virtual void DetachFromWindow();
    // 11, 12: -1.
    virtual long ObjectInfoByPoint(const yPoint& point, long& info);
    virtual long Drag_InsertInfoByPoint(const yPoint& point, long& info);
    // 13: sets 'visi' (observers told on change); VisibilityChanged when it changed.
    virtual void SetVisibility(bool visible);
    // 14: 'visi' (default true); when true and inherited, the parent's too.
    virtual bool IsVisible(bool inherited = false);
    // 15: every child's.
    virtual void VisibilityChanged();
    // 16: sets 'ghst' without telling observers, then GhostedChanged.
    virtual void SetGhosted(bool ghosted);
    // 17: 'ghst'; when false and inherited, the parent's.
    virtual bool IsGhosted(bool inherited = false);
    // 18
    virtual void GhostedChanged();
    // 19: empty; the root view asks the window to grow.
    virtual void RequestResizeHierarchyBy(long dw, long dh);
    // 20: false; widgets take the focus.
    virtual bool TakeFocus(long how);
    // 21: width and height limited to the minimum and maximum (left and top kept); 'fram' written
    // only when the frame changed; Layout follows in every case.
    virtual void SetFrame(const yRect& frame);
    // 22: each child pinned into rect minus the border.
    virtual void Layout(const yRect& rect);
    // 23, 24: ask the parent (0; -1 without one).
    virtual long GetOSData_Root(uOSData& out);
    virtual long GetOSData_Parent(uOSData& out);
    // 25: asks the parent.
    virtual void ClipToVisible(yRect& rect);
    // 26-29: passed up to the root view and its window; -1 when nothing was taken.
    virtual long GUI_LockWrite();
    virtual long GUI_UnlockWrite();
    virtual long GUI_LockRead();
    virtual long GUI_UnlockRead();
    // 30: every child's.
    virtual void SwitchLanguage(const char* language);
    // 31: 'fnID', else the parent's (null at the top).
    virtual const char* FindFontID();
    // 32-37: one sink and one source, borrowed.
    virtual void DragSink_Register(uDragSink* sink);
    virtual void DragSink_Unregister();
    virtual uDragSink* DragSink();
    virtual void DragSource_Register(uDragSource* source);
    virtual void DragSource_Unregister();
    virtual uDragSource* DragSource();
    // 38: passed to the parent (-1 at the top without a window).
    virtual long Snapshot(yRect& rect, const char* file, bool whole_window);
    // 39: empty.
    virtual void DebugOS_ShowInfo();

protected:
    // 40: children's limits, border, 'wdth'/'hght', 'minW'/'minH'/'maxW'/'maxH' and the native
    // widget's limits give the view's minimum and maximum.
    virtual void compute_min_max();
    // 41: with 'dir.' by direction ('h'/'H' horizontal, else vertical), else overlapping.
    virtual void compute_children_min_max(yRect* out);
    // 42: empty; native widgets narrow (0, 0, kViewMaxSize, kViewMaxSize).
    virtual void calculate_os_widget_min_max(yRect* out);

public:
    // ---- non-virtual ----
    // Null for a parent record that is not a view.
    uView* Parent() const;
    // The index-th child view (null when out of range or not a view).
    uView* Child(unsigned long index) const;
    // The topmost ancestor view (this view without a parent).
    uView* Root();
    const char* Name() const;
    void SetName(const char* name);
    uPurse& Purse() const { return *purse_; }

    const yRect& MinMax() const { return min_max_; }
    long MinWidth() const { return min_max_.left; }
    long MinHeight() const { return min_max_.top; }
    long MaxWidth() const { return min_max_.right; }
    long MaxHeight() const { return min_max_.bottom; }
    // Change the computed values only.
    void SetMinMax(const yRect& min_max) { min_max_ = min_max; }
    void SetMinWidth(long v) { min_max_.left = int32_t(v); }
    void SetMinHeight(long v) { min_max_.top = int32_t(v); }
    void SetMaxWidth(long v) { min_max_.right = int32_t(v); }
    void SetMaxHeight(long v) { min_max_.bottom = int32_t(v); }

    // Insets (left, top, right, bottom).
    const yRect& Border() const { return border_; }
    void SetBorder(const yRect& border) { border_ = border; }
    // Raises each side to at least the given one.
    void SetMinimumBorder(const yRect& border);

    const yRect& Frame() const { return frame_; }
    long Width() const { return frame_.Width(); }
    long Height() const { return frame_.Height(); }
    // 'gap.', default 0.
    long Gap() const;
    void MoveTo(long x, long y);
    // Nothing when the size is unchanged.
    void ResizeTo(long width, long height);

    // Appends the child (ownership passes). When the tree has a native window, the child is
    // attached, made visible and the root laid out in its frame. 0; -1 when the record refuses the
    // child (the caller keeps it then).
    long AddChildView(uView* child);
    // Children in order, exact 'name'; deep searches a child's subtree before its next sibling.
    uView* ChildByName(const char* name, bool deep);
    // The first visible (inherited) child whose frame holds the point; deep: its deepest such view.
    uView* ChildByPoint(const yPoint& point, bool deep);
    // compute_min_max of every ancestor up to the root (not of this view).
    void RecomputeMinMax();
    // (0, 0): ancestors' sizes recomputed and the root laid out in its frame. Otherwise the root
    // asks the window to grow by (dw, dh) and the ancestors' sizes are recomputed.
    void ForceReLayout(long dw, long dh);

    // Places this view in area by its pin flags, 'prp%' and limits (starting from its frame).
    void PinView(yRect* out, const yRect& area) const;
    uint32_t PinFlags() const { return pin_flags_; }
    // Writes 'pin.' in the order l, t, r, b, h, v.
    void SetPinFlags(uint32_t flags);
    // By 'dir.': the base's rule (first letter 'h'/'H' horizontal, anything else vertical); def
    // without 'dir.'.
    Direction DirectionAsEnum(Direction def) const;
    // 'size': integer 1 or 2 as given, other integers 3; "tiny" 1, "small" 2, other text 3.
    long GetWidgetSize() const;
    // Moves the focus by 'tOrd' within the 'tGrp' (see the .cpp); the view asked, or null.
    uView* AdvanceFocus(bool forward);

protected:
    // Width and height of rect limited to the minimum and maximum (left and top kept).
    void pin_minmax(yRect& rect) const;
    // The frame and 'fram' (on change) without Layout.
    bool set_frame(const yRect& frame);
    // rect minus the border.
    yRect adjust_for_border(const yRect& rect) const;
    // Visible children only, gaps between them; maxima saturate at kViewMaxSize.
    void compute_children_min_max_by_direction(yRect* out, Direction direction) const;
    uView* find_matching_focus(long order, const char* group);
    uView* find_maximum_focus(const char* group);
    void init(const yRecord& element);
    // pin_flags_ from 'pin.' (kept when the view has none).
    void read_pin_flags();
    // The text automation answers for attribute id (name for ids outside the registry).
    void hiero_text(uint32_t id, const char* name, yString& out);
    // Stores an attribute read by ReadAttribute and shows it (see Hiero_Set).
    void hiero_apply(const yVariable& value);
    // The view is in a window with a native handle.
    bool has_window();

private:
    uPurse* purse_;
    yRect min_max_{0, 0, kViewMaxSize, kViewMaxSize};
    yRect border_{0, 0, 0, 0};
    yRect frame_;
    uint32_t pin_flags_ = kPinAll;
    uHiero_OSConduit* conduit_ = nullptr;
    uDragSink* drag_sink_ = nullptr;
    uDragSource* drag_source_ = nullptr;
};

// The invisible top of a window's tree; connects it to the window.
class uRootView : public uView {
public:
    explicit uRootView(uPurse& purse);

    // Borrowed; the window outlives its root view's use of it (the sash clears it on detaching).
    void SetWindow(uRootWindow_api* window) { window_ = window; }
    uRootWindow_api* Window() const { return window_; }

    const char* TypeName() override;
    // The window's platform data: 0; -1 without a window.
    long GetOSData_Root(uOSData& out) override;
    long GetOSData_Parent(uOSData& out) override;
    // 'fnID', default "gui_default".
    const char* FindFontID() override;
    // 'szby' = (0, 0, dw - 1, dh - 1), observers told always.
    void RequestResizeHierarchyBy(long dw, long dh) override;
    // "filename", "is_window" and 'snap' set with notifications suspended: one notification.
    long Snapshot(yRect& rect, const char* file, bool whole_window) override;
    long GUI_LockWrite() override;
    long GUI_UnlockWrite() override;
    long GUI_LockRead() override;
    long GUI_UnlockRead() override;

protected:
    // As the base, then the result published as 'mima' (observers told on change).
    void compute_min_max() override;

private:
    uRootWindow_api* window_ = nullptr;
};

// Walks a view's children, yielding views (child records that are not views are passed over).
class uViewIterator {
public:
    explicit uViewIterator(uView& view) : it_(static_cast<yRecord&>(view)) {}
    explicit uViewIterator(const uView& view) : it_(static_cast<const yRecord&>(view)) {}
    void Init();
    void InitAtEnd();
    bool Done() const { return current_ == nullptr; }
    void Next();
    void Previous();
    uView* operator()() const { return current_; }
    uView* Current() const { return current_; }
    // Unlinks the current child and hands it over; Next/Previous go on from its former neighbours.
    uView* RmCurrent();

private:
    void settle(bool forward);
    yRecordIterator it_;
    uView* current_ = nullptr;
};

// The record's view, or null.
inline uView* uViewFromRecord(yRecord* record) { return dynamic_cast<uView*>(record); }
