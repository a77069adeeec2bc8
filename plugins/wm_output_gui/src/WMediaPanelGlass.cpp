/*
 * Gives the settings panels access to their views by name, and keeps one process-wide list of
 * which interface remembers which panel. The accessors go through view(), which searches from the
 * root view, and a view that is not found means nothing to do or a fallback value. The list and
 * its mutex are function-local statics made on first use, and Link, Forget and PanelGone each take
 * the mutex before touching the list.
 */
#include "WMediaPanelGlass.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "uView.h"

WMediaPanelGlass::~WMediaPanelGlass() {
    texts_.clear();
    // The derived panel is already destroyed here, so an owner can use the pointer only to
    // recognise the panel.
    WMediaPanelRegistry::PanelGone(this);
}

namespace {
std::mutex& registry_lock() {
    static std::mutex m;
    return m;
}
std::vector<std::pair<WMediaPanelGlass*, WMediaPanelOwner*>>& links() {
    static std::vector<std::pair<WMediaPanelGlass*, WMediaPanelOwner*>> l;
    return l;
}
}  // namespace

void WMediaPanelRegistry::Link(WMediaPanelGlass* panel, WMediaPanelOwner* owner) {
    std::lock_guard<std::mutex> hold(registry_lock());
    // A pair is kept once, so an owner is told once however often it links the same panel.
    for (auto& l : links())
        if (l.first == panel && l.second == owner) return;
    links().emplace_back(panel, owner);
}

void WMediaPanelRegistry::Forget(WMediaPanelOwner* owner) {
    std::lock_guard<std::mutex> hold(registry_lock());
    auto& l = links();
    for (size_t i = 0; i < l.size();)
        if (l[i].second == owner) l.erase(l.begin() + long(i));
        else ++i;
}

void WMediaPanelRegistry::PanelGone(WMediaPanelGlass* panel) {
    std::lock_guard<std::mutex> hold(registry_lock());
    auto& l = links();
    for (size_t i = 0; i < l.size();)
        if (l[i].first == panel) {
            // The registry's mutex is held here and is not recursive: an owner must not call Link
            // or Forget from its PanelGone.
            l[i].second->PanelGone(panel);
            l.erase(l.begin() + long(i));
        } else {
            ++i;
        }
}

uView* WMediaPanelGlass::view(const char* name) {
    uRootView* root = RootView();
    return root ? root->ChildByName(name, true) : nullptr;
}

std::string WMediaPanelGlass::text_of(const char* name) {
    uView* v = view(name);
    return v ? std::string(v->AsCString('text', "")) : std::string();
}

void WMediaPanelGlass::set_text(const char* name, const char* text) {
    if (uView* v = view(name)) v->SetCString('text', text ? text : "");
}

bool WMediaPanelGlass::value_of(const char* name) {
    uView* v = view(name);
    return v && v->AsInt32('valu', 0) != 0;
}

void WMediaPanelGlass::set_value(const char* name, bool on) {
    if (uView* v = view(name)) v->SetInt32('valu', on ? 1 : 0);
}

int32_t WMediaPanelGlass::selection_of(const char* name, int32_t missing) {
    uView* v = view(name);
    return v ? v->AsInt32('sele', 0) : missing;
}

void WMediaPanelGlass::set_selection(const char* name, int32_t selection) {
    if (uView* v = view(name)) v->SetInt32('sele', selection);
}

void WMediaPanelGlass::ghost(const char* name, bool ghosted) {
    if (uView* v = view(name)) v->SetGhosted(ghosted);
}

void WMediaPanelGlass::show(const char* name, bool shown) {
    if (uView* v = view(name)) v->SetVisibility(shown);
}

// Trailing spaces are accepted, other trailing text is not: "42 " gives 42, "12ab" gives 0. The
// range test is needed besides ERANGE because long long holds values such as 4294967296 that
// int32_t does not.
int32_t WMediaWholeNumber(const char* text) {
    if (!text) return 0;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return 0;
    while (*end == ' ') ++end;
    return *end ? 0 : int32_t(v);
}
