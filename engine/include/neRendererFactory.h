// Making renderers from asset descriptions.
//
// A mold (neXIFactoryMold) makes the renderers of the description kinds it knows. The factory
// asks the molds in install order (plug-ins' molds from Startup, the application's title mold,
// then the built-in molds last, so an installed mold may take any kind over), until one takes
// the description. Description keys: 'type' (text), 'medt' (media type: 1 media file, 6 matte,
// 8 title, 12 transition, 13 filter), 'url.' (file path), 'colr' (solid colour).
//
// Threads: molds are installed at start-up on the main thread; CreateRenderer may be called from
// any thread afterwards (the factory's mutex guards the mold list and is not held while a mold
// runs, the molds being referenced for the call).
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "xIUnknown.h"

class jigManager;
class neBufferGroup;
class neRenderer;
class yRecord;

// The mold interface, in slot order: 0 destructor; 1-3 QueryInterface, AddRef, Release;
// 4 no operation; 5 CreateRenderer; 6 ResetTypeEnumeration; 7 no operation; 8 NextRendererType.
class neXIFactoryMold : public xIUnknown {
public:
    static const char* XID() { return "neXIFactoryMold"; }
    virtual void Reserved4() {}
    // Makes the renderers of source, appended to list (each with one reference the list's owner
    // takes). Sets *taken when the mold handles the kind. 0; negative when it does not or failed.
    virtual long CreateRenderer(const yRecord& source, std::vector<neRenderer*>* list, neBufferGroup* group,
                                const yRecord* factory_info, bool* taken, void* reserved) = 0;
    virtual void ResetTypeEnumeration() = 0;
    virtual void Reserved7() {}
    // The next kind offered: 'name' and 'type' written into out. 0, or -1 past the last.
    virtual long NextRendererType(yRecord& out) = 0;
};

// Optional interface of a mold that offers ready descriptions as assets (capture devices): the
// asset manager lists them (AddFactoryAssets) and compares them after a device change.
class neXIOfferedAssets : public xIUnknown {
public:
    static const char* XID() { return "neXIOfferedAssets"; }
    // Re-reads what the mold offers (devices that came or went).
    virtual long RefreshDescriptions() = 0;
    // Appends a copy of each offered description to out. The number appended.
    virtual long OfferedDescriptions(yRecord& out) = 0;
};

class neRendererFactory {
public:
    neRendererFactory();
    ~neRendererFactory();
    neRendererFactory(const neRendererFactory&) = delete;
    neRendererFactory& operator=(const neRendererFactory&) = delete;

    // Adds a mold (one reference taken), asked before the built-ins and before molds installed
    // earlier. 0; -22 for null.
    long InstallRenderer(neXIFactoryMold* mold);
    long MoldCount();

    // Renderers for the description (the caller owns one reference of each). When copy is given
    // it receives the description with the track counts 'mvid' (video), 'maut' (audio), 'mvit'
    // (still pictures) and 'hatc' (renderers whose format is straight 'rgba'). 0 with at least one
    // renderer; -1 when no mold took it or the taker made none (the caller unlinks the asset).
    long CreateRenderer(const yRecord& description, neBufferGroup* group, const yRecord* factory_info,
                        yRecord* copy, std::vector<neRenderer*>& out);

    // Every kind the molds offer ('name', 'type' children of out, tag "renderer").
    long ListRendererTypes(yRecord& out);

    // Built-in descriptions the application offers as assets: the transitions ('medt' 12, 'type'
    // "transition", 'trty' "fade", "wipe", "push") and the filters ('medt' 13, 'type' "filter",
    // "chroma key"), as children of out.
    static long BuiltInTransitionDescriptions(yRecord& out);
    // Descriptions every mold answering "neXIOfferedAssets" offers, in mold order, as children of
    // out; RefreshDescriptions asks those molds to look again first. The number listed.
    long OfferedDescriptions(yRecord& out);
    long RefreshDescriptions();
    static long BuiltInFilterDescriptions(yRecord& out);

private:
    std::mutex lock_;
    std::vector<neXIFactoryMold*> molds_;   // newest first; the built-in mold is last
};

class neRendererStartup {
public:
    // Installs the molds the plug-ins offer (every plug-in answering "neXIFactoryMold"). The
    // built-in molds are always there. The number of molds added.
    static long Startup(jigManager* plugins, neRendererFactory* factory, bool quiet);
};
