// kaMediaGridGlass: runs one media browser grid inside a window. It attaches a grid-flow widget to
// a kaMediaGridSource, owns the grid's search criteria record (base part, popup part, search text)
// and turns the search field, the criteria popup and the help area into the filter of the asset
// view behind the grid; its two buttons make the icons bigger or smaller, and it carries out the
// source's "open" and "reveal" commands. The owner (layer lists, alias window, shot editor panels)
// assigns the view reference, the source and the view names, then embeds it.
//
// Threads: everything on the owning window's thread. Views change under the window's view-table
// write lock (the handlers take it; ApplyCriteria expects it held); the asset manager takes its
// own lock (view table first, then the asset table).
#pragma once
#include <cstdint>

#include "kaCommandTable.h"
#include "kaGlass.h"
#include "uwGridFlow_XI.h"
#include "uwPopup_XI.h"
#include "yString.h"

class kaAssetViewRef;
class kaMediaGridSource;
class yRecord;

class kaMediaGridGlass : public uGlass {
public:
    explicit kaMediaGridGlass(uPurse& purse);
    // Releases the widget interfaces, deletes the criteria; the view reference and the source stay
    // with the owner.
    ~kaMediaGridGlass() override;

    // ---- owner's settings (before embedding) ----
    void SetView(kaAssetViewRef* view) { view_ = view; }
    void SetSource(kaMediaGridSource* source) { source_ = source; }
    // An empty (or null) name switches that feature off.
    void SetViewNames(const char* grid, const char* search, const char* popup, const char* bigger, const char* smaller,
                      const char* help);
    kaAssetViewRef* View() const { return view_; }
    kaMediaGridSource* Source() const { return source_; }
    // Takes a copy (null: none).
    void SetCriteria(const yRecord* criteria);
    // The grid's criteria record (null when none); the owner may change it in place.
    yRecord* Criteria() const { return criteria_; }
    uwGridFlow_XI* GridWidget() const { return grid_.Get(); }
    uwPopup_XI* PopupWidget() const { return popup_.Get(); }
    long GridViewID() const { return grid_view_id_; }
    const char* GridViewName() const { return grid_name_.CString(); }

    // out = the source's selected asset id when its row lies in the view: 0 when not 0, else -1.
    long SelectedAssetID(long& out);
    // Selects asset id in the grid, repainting the old and the new row. 0 when it is in the view.
    long SelectAsset(long id);
    // Builds the filter from the criteria and gives it to the view when it changed; the help area
    // shows what is shown; the search field is rewritten on request. Under the view-table lock.
    void ApplyCriteria(bool update_search_field);
    // The view was refiltered: the selection follows its asset, the grid reloads.
    void FilterChanged();
    // An asset's icon changed (0: any): its row is repainted when it is in the view.
    void IconChanged(long asset_id);
    // Reloads the grid widget (nothing without one).
    void ReloadGrid();

    bool OnSearchText(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnPopupSelect(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnHelpAreaClick(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    // ---- uGlass ----
    void Setup() override;
    // Gives the widget interfaces back while the window's views still stand.
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    // The media grid's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaMediaGridGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    bool TooltipForView(uView& view, yString& text, yRect& rect, yPoint& point) override;

private:
    template <class G>
    long add_router(const yString& name, uint32_t attribute, bool (G::*handler)(uint32_t, yRecord*, yRecord*, yRecord*));
    // The caller holds the view-table lock; null for an empty name or a missing view.
    uView* find(const yString& name);
    bool grid_visible();

    kaAssetViewRef* view_ = nullptr;
    kaMediaGridSource* source_ = nullptr;
    yString grid_name_, search_name_, popup_name_, bigger_name_, smaller_name_, help_name_;
    kaInterfaceRef<uwGridFlow_XI> grid_;
    kaInterfaceRef<uwPopup_XI> popup_;
    // The icon buttons' commands (empty: none).
    yString bigger_command_, smaller_command_;
    // The icon size buttons' commands: one step bigger or smaller; false for any other command.
    bool step_icons(const char* command);
    yRecord* criteria_ = nullptr;
    long grid_view_id_ = 0;
};
