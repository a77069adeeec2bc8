// The window manager's per-class window information (a window's frame and its glasses' state,
// kept for the next window of that class) and the document shown by a window.
#include <algorithm>

#include "uApp.h"
#include "uWindow.h"
#include "uWindowManager.h"

namespace {
constexpr uint32_t kWindowClass = 'winC';

// Returns the first child with this class, or null; the pointer refers to a record inside info.
// ExistsID is asked first so that a child without the field is not taken for class 0, the default
// of AsInt32.
yRecord* class_child(yRecord& info, long window_class) {
    for (unsigned long i = 0; i < info.ChildCount(); ++i) {
        yRecord* c = info.Child(i);
        if (c && c->ExistsID(kWindowClass) && c->AsInt32(kWindowClass, 0) == int32_t(window_class)) return c;
    }
    return nullptr;
}
}  // namespace

void uWindowManager::GetWindowClassInfo(yRecord& out) { out.Copy(class_info_, true, false); }

// Null forgets the saved information, but window_classes_ stays, so windows already assigned to a
// class can still store theirs later.
void uWindowManager::SetWindowClassInfo(const yRecord* info) {
    if (info) class_info_.Copy(*info, true, false);
    else class_info_.MakeEmpty();
}

// Keeps one pair per window: window 7 set to class 2 and then to class 3 leaves only (7, 3).
// Information saved for the class is applied at once; having none is not an error and also returns
// 0.
long uWindowManager::SetWindowInfoForClass(uWindow* window, long window_class) {
    if (!window) return -1;
    const long id = window->WindowID();
    auto it = std::find_if(window_classes_.begin(), window_classes_.end(),
                           [id](const std::pair<long, long>& e) { return e.first == id; });
    if (it != window_classes_.end()) it->second = window_class;
    else window_classes_.emplace_back(id, window_class);
    if (const yRecord* saved = class_child(class_info_, window_class)) window->SetWindowInformation(*saved);
    return 0;
}

// The window must still be alive, as it is asked for its information here. Its pair is removed
// first, so a second call does nothing until a class is set again. Of two windows of one class,
// the one stored last wins.
void uWindowManager::store_class_info(uWindow* window) {
    const long id = window->WindowID();
    auto it = std::find_if(window_classes_.begin(), window_classes_.end(),
                           [id](const std::pair<long, long>& e) { return e.first == id; });
    if (it == window_classes_.end()) return;
    const long window_class = it->second;
    window_classes_.erase(it);
    auto* info = new yRecord("window");
    window->GetWindowInformation(*info);
    info->SetXMLTag("window");
    // Written after GetWindowInformation, since class_child finds the record again by this field.
    info->SetInt32(kWindowClass, int32_t(window_class));
    if (yRecord* old = class_child(class_info_, window_class)) {
        // The index is taken before removal so the new record gets the old one's place: a record
        // at index 2 is replaced at index 2. RemoveChild hands the old record back, and it is
        // deleted here.
        const long index = class_info_.FindIndexOfChild(old);
        delete class_info_.RemoveChild(static_cast<unsigned long>(index));
        class_info_.AddChild(info, index);
    } else {
        class_info_.AddChild(info);
    }
}

long uWindowManager::SetWindowDocumentInfo(long id, const char* info) {
    uWindow* w = WindowByID(id);
    if (!w) return -1;
    w->SetWindowDocumentInfo(info ? info : "");
    return 0;
}

long uWindowManager::SetWindowAsDirty(long id, bool dirty) {
    uWindow* w = WindowByID(id);
    if (!w) return -1;
    w->SetAsDirty(dirty);
    return 0;
}

// False for an unknown window, with location left untouched.
bool uWindowManager::GetWindowCurrentDocumentLocation(long id, yString& location) {
    uWindow* w = WindowByID(id);
    return w && w->GetWindowCurrentDocumentLocation(location);
}
