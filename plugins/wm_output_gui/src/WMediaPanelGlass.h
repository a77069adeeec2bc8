// The base of the Windows Media settings panels: a glass that keeps an owned list of texts, takes no
// part in window information, timers, menus or tooltips, and tells the interface that made it when
// it goes (so the interface never reaches a panel its caller deleted).
#pragma once
#include <string>
#include <vector>

#include "uSash.h"

class WMediaPanelGlass;

// Told by a panel in its destructor.
class WMediaPanelOwner {
public:
    virtual void PanelGone(WMediaPanelGlass* panel) = 0;

protected:
    ~WMediaPanelOwner() = default;
};

class WMediaPanelGlass : public uGlass {
public:
    explicit WMediaPanelGlass(uPurse& purse) : uGlass(purse) {}
    ~WMediaPanelGlass() override;

    void GetWindowInformation(yRecord&) override {}
    void SetWindowInformation(const yRecord&) override {}
    void WindowShown(bool) override {}
    void RemoveHandlers() override {}
    void Ticker_Tick() override {}
    void Prefs_Changed(yRecord&) override {}
    void Menu_RebuildItem(yRecord&, const char*, const char*) override {}
    bool TooltipForView(uView&, yString&, yRect&, yPoint&) override { return false; }
    void OneShot_Fire() override {}

    // Shows the panel's record in its views (nothing here).
    virtual void RefreshFromRecord() {}
    virtual void Nothing() {}
    virtual bool Nothing4(void*, void*, void*, void*) {
        Nothing();
        return true;
    }

protected:
    std::vector<std::string> texts_;

    // Views by name; the caller holds the glass's lock. Missing views read as empty, 0 or false.
    uView* view(const char* name);
    std::string text_of(const char* name);
    void set_text(const char* name, const char* text);
    bool value_of(const char* name);
    void set_value(const char* name, bool on);
    int32_t selection_of(const char* name, int32_t missing);
    void set_selection(const char* name, int32_t selection);
    void ghost(const char* name, bool ghosted);
    void show(const char* name, bool shown);
};

// Which interfaces remember which panels: a panel that goes tells each of them (under the
// registry's lock, before the interface's own lock), an interface that goes is forgotten.
class WMediaPanelRegistry {
public:
    static void Link(WMediaPanelGlass* panel, WMediaPanelOwner* owner);
    static void Forget(WMediaPanelOwner* owner);
    static void PanelGone(WMediaPanelGlass* panel);
};

// The whole number of a text field: 0 for anything that is not a number in 32 bits.
int32_t WMediaWholeNumber(const char* text);
// Writes what the handler is called for: every handled view change calls member(what, ...) of glass.
template <class Glass>
class WMediaViewHandler final : public yObserverRouterBase {
public:
    using Member = bool (Glass::*)(uint32_t, yRecord*, yRecord*, yRecord*);
    WMediaViewHandler(Glass* glass, Member member) : glass_(glass), member_(member) {}
    bool Handle(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override {
        return (glass_->*member_)(what, message, new_values, old_values);
    }

private:
    Glass* glass_;
    Member member_;
};
