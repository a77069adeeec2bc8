// kaseFilterGlass: the shot editor's filters panel. Its Setup shows only that image filters are not
// available here; the list, command and parameter behaviour works when the panel is driven all the
// same: the current layer's filter list (the layer's "neCoreImageFilterRenderer" filter event),
// adding, retyping and removing filters, and the selected filter's parameters as a property panel
// whose image popups follow the document's assets.
//
// Threads: the window's thread; the filter event's work under the edited event's write lock, views
// under the view-table lock.
#pragma once
#include <cstdint>
#include <memory>

#include "kaCommandTable.h"
#include "kasePanelGlass.h"
#include "yRecord.h"

class kaParameterContext;
class uPhoenix;

class kaseFilterGlass : public kasePanelGlass {
public:
    kaseFilterGlass(kaDocumentController* controller, kaseEditor* editor, uPhoenix* store);
    ~kaseFilterGlass() override;

    void Setup() override;
    void StartObserving() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    // The filter panel's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaseFilterGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void PanelUpdate() override;
    void Refresh() override;
    bool Changed(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    bool OwnsPreviewMouse() override { return true; }

    // The filter type menu "cmd_filter_add" takes its type from (not owned; null: not handled).
    void SetTypeMenu(const yRecord* menu) { type_menu_ = menu; }
    long SelectedFilter() const { return selected_; }
    const yRecord& FilterList() const { return list_; }
    kaParameterContext* Context() const { return context_.get(); }

private:
    // The layer's list into list_ (empty without a filter event).
    void read_list();
    // The list's selected filter, null when the selection is outside it.
    yRecord* selected_filter();
    void reload();
    void update_remove_button();

    uPhoenix* store_;
    long selected_ = -1;
    yRecord list_;
    const yRecord* type_menu_ = nullptr;
    yRecord description_;
    bool has_description_ = false;
    std::unique_ptr<kaParameterContext> context_;
};
