// kaParameterContext: the application side of image filters and parametrised transitions: the
// filter event of a layer (a type-7 child whose unique id is "neCoreImageFilterRenderer") and its
// filter list, adding, retyping and removing filters, the parameter description of a filter type
// (from the filter renderer's "neXICoreImageAccess"), and the menu of image sources that image
// parameters choose from.
//
// Image source menu items: 'titl', an empty 'cmd.', 'rsid' = the source id. With transition
// sources the menu starts with "capture_none" (0), the two sides (1, 2), the default shading (3)
// and a separator; then one item per picture, movie or capture asset of the context's view.
//
// Threads: the owning window's handler thread. Locks: the edited event's write lock encloses the
// layer event's (both are the theater's lock, which is re-entrant for its writer); the asset
// table's read lock is taken inside for the menu.
#pragma once
#include <cstdint>

#include "yString.h"

class kaAssetManager;
class kaAssetViewRef;
class kaTheaterPlayer;
class neEventAccessor;
class uView;
class yRecord;

inline constexpr char kkaFilterRendererName[] = "neCoreImageFilterRenderer";

class kaParameterContext {
public:
    // Sources of image parameters that are not assets.
    enum : int32_t { kSourceNone = 0, kSourceLeftSide = 1, kSourceRightSide = 2, kSourceDefaultShading = 3 };

    kaParameterContext(kaTheaterPlayer* player, const char* command_prefix, bool transition_sources);
    ~kaParameterContext();
    kaParameterContext(const kaParameterContext&) = delete;
    kaParameterContext& operator=(const kaParameterContext&) = delete;

    // The layer's filter event into out (lock mode 3, the layer accessor's undo stack); with create
    // and a filter renderer asset, added when missing. 0; -1 without one.
    long FindFilterEvent(neEventAccessor& layer, neEventAccessor& out, bool create);
    // The list into the layer's filter event (timestamp raised); without a filter event the list
    // is emptied instead. 0; -1 when there is none.
    long StoreFilterList(neEventAccessor& layer, yRecord& list, neEventAccessor& edited);
    // Appends a filter: a copy of the last one, or a new one whose type is the command's rest after
    // the prefix. The list gets the filter event's list. 0; -1 without a filter event.
    long AddFilter(neEventAccessor& edited, neEventAccessor& layer, yRecord& list, const char* title,
                   const char* command);
    // Removes the selected filter (selected >= 0) and moves the selection onto the list; an empty
    // list deletes the filter event. 0; -1 without a filter event.
    long RemoveFilter(neEventAccessor& layer, yRecord& list, long& selected);
    // Drops the filter's parameters and gives it the type's names (when the renderer knows the
    // type). 0; -1 without a filter event.
    long SetFilterType(yRecord& filter, neEventAccessor& edited, neEventAccessor& layer, yRecord& list,
                       const char* type_name);
    // The parameter description of a type (the caller owns it); null for an unknown type or without
    // the filter renderer.
    yRecord* FilterDescription(const char* type_name);

    // Appends the image source items to menu.
    void BuildImageMenu(yRecord& menu, bool transition_sources);
    // The index of the item of that source id in this context's menu; 0 when not listed.
    long ImageMenuIndex(int32_t source_id);
    // Hands every 'popu' widget's view under container (answering "uwPopup_XI") a fresh menu and
    // writes its 'sele' again. The caller holds the view table's write lock.
    void FillImagePopups(const yRecord& description, uView& container);

    kaTheaterPlayer* Player() const { return player_; }
    kaAssetManager* Assets() const { return assets_; }
    const char* CommandPrefix() const { return prefix_.CString(); }
    bool TransitionSources() const { return transition_sources_; }
    int32_t FilterRendererAsset() const { return filter_asset_; }
    long ImageViewID() const;

private:
    // Writes list into the filter event and raises its timestamp. 0 or -1.
    static long write_list(neEventAccessor& filter_event, const yRecord& list);

    kaTheaterPlayer* player_;
    bool transition_sources_;
    kaAssetManager* assets_;
    yString prefix_;
    int32_t filter_asset_ = 0;
    kaAssetViewRef* images_ = nullptr;
};
