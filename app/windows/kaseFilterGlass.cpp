// The shot editor's filters panel.
#include "kaseFilterGlass.h"

#include <cstdio>
#include <cstring>

#include "kaAssetManager.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaLocalizedFormat.h"
#include "kaParameterContext.h"
#include "kaPropertyPanel.h"
#include "neFilterAccessor.h"
#include "uMenuRecord.h"
#include "uView.h"
#include "yTable.h"
#include "kaRecordCodes.h"

namespace {

// The type popup's handler in Commands() cuts this prefix off a command by its length, so it must
// stay equal to the literal part of the "cmd_filter_*" row.
constexpr char kPrefix[] = "cmd_filter_";
constexpr char kContainer[] = "kase_filter_container";

}  // namespace

kaseFilterGlass::kaseFilterGlass(kaDocumentController* controller, kaseEditor* editor, uPhoenix* store)
    : kasePanelGlass(controller, editor), store_(store) {}

// Ends the asset observation before the members go; RemoveHandlers may therefore run a second time
// on a panel that was already taken down.
kaseFilterGlass::~kaseFilterGlass() { RemoveHandlers(); }

void kaseFilterGlass::RemoveHandlers() { StopObservingAssets(); }

// Creates the parameter context that the rest of the panel depends on: until then HandleCommand
// refuses, Refresh returns at once and read_list leaves the list empty.
void kaseFilterGlass::Setup() {
    context_ = std::make_unique<kaParameterContext>(editor_->EditorPlayer(), kPrefix, false);
    // The localised text is a format with one string argument.
    const char* key = "feature_needs_tiger_coreimage1";
    const yString message = kaFormatChecked(kaAssetManager::Localize(key), key,
                                            {kaFormatArg::Text(kaAssetManager::Localize("feature_needs_filters"))});
    LockWrite();
    if (uView* v = ViewFindByName("filter_container")) v->SetVisibility(false);
    if (uView* v = ViewFindByName("filter_not_available")) v->SetVisibility(true);
    if (uView* v = ViewFindByName("filter_not_available_msg1")) {
        v->SetCString('titl', message.CString(), 2);
        v->ForceReLayout(0, 0);
    }
    UnlockWrite();
}

void kaseFilterGlass::StartObserving() { ObserveAssets(editor_->AssetManager()); }

// Refills the image popups when a record is added to or removed from the asset manager's own
// table. has_description_ guards the time before PanelUpdate has loaded a filter, when
// description_ has nothing to fill from.
bool kaseFilterGlass::handle_Default(uint32_t what, yRecord* message, yRecord*, yRecord*) {
    kaAssetManager* assets = editor_->AssetManager();
    if ((what == 'Rnew' || what == 'Rdel') && message && assets && context_ && has_description_ &&
        message->AsInt32(kMsgTableID, 0) == assets->Table().TableID()) {
        LockWrite();
        if (uView* container = ViewFindByName(kContainer)) context_->FillImagePopups(description_, *container);
        UnlockWrite();
    }
    return false;
}

bool kaseFilterGlass::Changed(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    return RefreshAndNotify(what, message, new_values, old_values);
}

// The result points into list_, so it dies with the next read_list. Null for -1 and for an index
// past the end; the sign is tested before the cast because -1 would turn into a huge unsigned
// number.
yRecord* kaseFilterGlass::selected_filter() {
    return selected_ >= 0 && (unsigned long)selected_ < list_.ChildCount() ? list_.Child(selected_) : nullptr;
}

// Copies the stored list so it can be used after the event's lock is released. The list is emptied
// first, so a missing event, layer or filter event shows as "no filters", not as the previous
// shot's list.
void kaseFilterGlass::read_list() {
    list_.MakeEmpty();
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (!context_ || !edited.IsValid() || edited.LockWrite() != 0) return;
    kaEventAccessor layer, filter_event;
    if (LoadEditedLayer(*this, layer) == 0 && context_->FindFilterEvent(layer, filter_event, false) == 0)
        if (yRecord* stored = filter_event.GetFilterListRecord(false)) list_.Copy(*stored, true, false);
    edited.UnlockWrite();
}

void kaseFilterGlass::PanelUpdate() {
    // Done before the window is locked: the methods here take the event's lock and the window's
    // lock one after the other, not nested.
    read_list();
    LockWrite();
    // A stored index that no longer fits becomes -1: with 3 stored and two filters,
    // selected_filter() gives null, the container is hidden and the controls are ghosted.
    selected_ = list_.AsInt32(kSelected, -1);
    yRecord* filter = selected_filter();
    if (!filter) selected_ = -1;
    uView* container = ViewFindByName(kContainer);
    if (filter && context_) {
        yString display, type;
        neFilterAccessor params(filter);
        params.GetFilterInfo(display, type);
        // The returned record belongs to the caller, hence the copy into description_ and the
        // delete.
        if (yRecord* description = context_->FilterDescription(type.CString())) {
            description_.MakeEmpty();
            description_.Copy(*description, true, false);
            delete description;
            has_description_ = true;
            // Must precede BuildPropertyPanel, which works from the same description_. The old
            // widgets are cleared before building, and the image popups are filled last because
            // they need the new views.
            LoadParameterWidgets(params, *context_, description_);
            if (container && store_) {
                ::ClearPropertyPanel(*this, *container);
                BuildPropertyPanel(description_, *this, *store_, *container);
                container->SetVisibility(true);
                container->ForceReLayout(0, 0);
                context_->FillImagePopups(description_, *container);
            }
        }
    }
    if (uView* v = ViewFindByName("kase_filter_ghoster")) v->SetGhosted(selected_ < 0);
    if (container) container->SetVisibility(selected_ >= 0);
    UnlockWrite();
}

// The reverse of PanelUpdate: widget values go into the selected filter inside list_, then the
// whole list is stored on the layer.
void kaseFilterGlass::Refresh() {
    if (!context_) return;
    LockRead();
    uView* container = ViewFindByName(kContainer);
    yRecord* filter = selected_filter();
    if (container && filter && has_description_) {
        neFilterAccessor params(filter);
        StoreParameterWidgets(description_, *container, params);
    }
    UnlockRead();
    // The selection travels with the list, which is how PanelUpdate finds it again after
    // rereading.
    list_.SetInt32(kSelected, int32_t(selected_));
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (!edited.IsValid() || edited.LockWrite() != 0) return;
    kaEventAccessor layer;
    if (LoadEditedLayer(*this, layer) == 0) context_->StoreFilterList(layer, list_, const_cast<kaEventAccessor&>(edited));
    edited.UnlockWrite();
}

// Starts again from the stored list, so edits held only in list_ are lost; a caller must store
// them first.
void kaseFilterGlass::reload() {
    read_list();
    LockWrite();
    selected_ = list_.AsInt32(kSelected, -1);
    if (selected_ >= long(list_.ChildCount())) selected_ = long(list_.ChildCount()) - 1;
    UnlockWrite();
    PanelUpdate();
    editor_->Changed();
}

void kaseFilterGlass::update_remove_button() {
    LockWrite();
    if (uView* v = ViewFindByName("filter_remove_button")) v->SetGhosted(selected_ < 0);
    UnlockWrite();
}

bool kaseFilterGlass::HandleCommand(const char* command) {
    // The handlers use context_ without testing it.
    if (!context_) return false;
    return Commands().Handle(*this, command);
}

// The names of the add and remove rows also fit the wildcard row, whose handler would take "add"
// or "remove" for a filter type.
const kaCommandTable<kaseFilterGlass>& kaseFilterGlass::Commands() {
    using G = kaseFilterGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    static const kaCommandRow<G> rows[] = {
        {"cmd_filter_add",
         [](G& g, const char*) {
             if (!g.type_menu_) return false;
             const kaEventAccessor& edited = g.editor_->EditedEvent();
             // Saves the current filter's widget values before the selection moves to the new
             // filter and reload() rereads the list.
             g.Refresh();
             // Index 0 is the fallback when the menu has no "CIColorControls"; an empty menu gives
             // a null item and nothing is added.
             long index = 0;
             for (unsigned long i = 0; i < g.type_menu_->ChildCount(); ++i)
                 if (std::strcmp(g.type_menu_->Child(i)->AsCString('name', ""), "CIColorControls") == 0) index = long(i);
             const yRecord* item =
                 (unsigned long)index < g.type_menu_->ChildCount() ? g.type_menu_->Child(index) : nullptr;
             if (item && edited.IsValid() && edited.LockWrite() == 0) {
                 kaEventAccessor layer;
                 uMenuRecord m(*const_cast<yRecord*>(item));
                 const bool have_layer = LoadEditedLayer(g, layer) == 0;
                 if (have_layer)
                     g.context_->AddFilter(const_cast<kaEventAccessor&>(edited), layer, g.list_, m.Title(""), m.Command(""));
                 // Selects the appended filter: two filters plus the new one give index 2. Set
                 // before StoreFilterList, so that reload() reads it back.
                 g.list_.SetInt32(kSelected, int32_t(g.list_.ChildCount()) - 1);
                 if (have_layer) g.context_->StoreFilterList(layer, g.list_, const_cast<kaEventAccessor&>(edited));
                 edited.UnlockWrite();
             }
             g.update_remove_button();
             g.reload();
             return true;
         },
         nullptr, kProgram},
        {"cmd_filter_remove",
         [](G& g, const char*) {
             const kaEventAccessor& edited = g.editor_->EditedEvent();
             if (edited.IsValid() && edited.LockWrite() == 0) {
                 kaEventAccessor layer;
                 if (LoadEditedLayer(g, layer) == 0 && g.selected_ >= 0) g.context_->RemoveFilter(layer, g.list_, g.selected_);
                 edited.UnlockWrite();
             }
             g.reload();
             g.update_remove_button();
             return true;
         },
         nullptr, kFiles},
        // The filter type popup's items (built at run time): the selected filter's type.
        {"cmd_filter_*",
         [](G& g, const char* command) {
             const kaEventAccessor& edited = g.editor_->EditedEvent();
             // sizeof counts the terminating zero, so 12 - 1 skips the 11 characters of the
             // prefix: "cmd_filter_CIColorControls" leaves "CIColorControls".
             const char* type = command + sizeof kPrefix - 1;
             yRecord* filter = g.selected_filter();
             if (filter) {
                 yString display, current;
                 neFilterAccessor(filter).GetFilterInfo(display, current);
                 // Choosing the type already set takes no lock and leaves the document unmodified.
                 if (std::strcmp(current.CString(), type) != 0 && edited.IsValid() && edited.LockWrite() == 0) {
                     kaEventAccessor layer;
                     if (LoadEditedLayer(g, layer) == 0)
                         g.context_->SetFilterType(*filter, const_cast<kaEventAccessor&>(edited), layer, g.list_, type);
                     edited.UnlockWrite();
                     g.editor_->Changed();
                     // Another type has another description, so the widgets are rebuilt. This
                     // empties list_, and filter must not be used afterwards.
                     g.PanelUpdate();
                 }
             }
             return true;
         },
         nullptr, kProgram},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}
