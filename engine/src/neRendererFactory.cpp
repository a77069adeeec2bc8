/*
 * Turns an asset description into renderers by asking a list of molds in order until one takes it.
 * Installed molds go to the front and the built-in one, added at construction, stays last, so a
 * later installation is asked before an earlier one. The list holds one reference per entry. lock_
 * covers only the list: creating, listing and offering run on referenced snapshots copied under
 * it, so a slow mold does not block other users of the list. Startup fills the list from plug-ins.
 */
#include "neRendererFactory.h"

#include "jigManager.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "neCaptureRenderers.h"
#include "neMovieRenderers.h"
#include "neRenderer.h"
#include "yRecord.h"

#include <string>

namespace {
// The engine's own kinds, asked last; capture kinds and the devices' offers go to the capture mold.
class BuiltInMold : public neXIFactoryMold, public xCUnknown {
public:
    BuiltInMold() : capture_(neMakeCaptureMold()) {}
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override {
        // Offers are not implemented here: the request goes to capture_, so the pointer handed out
        // is the capture mold's, not this object's.
        if (CompareInterfaceName(interface_name, neXIOfferedAssets::XID()))
            return capture_->QueryInterface(interface_name, out);
        return xCUnknown::Concrete_QueryInterface(interface_name, out);
    }
    long CreateRenderer(const yRecord& source, std::vector<neRenderer*>* list, neBufferGroup* group,
                        const yRecord* info, bool* taken, void* reserved) override {
        // The order matters: capture descriptions leave first, then media files get their chance,
        // and only what neither claims reaches the built-in kinds.
        if (neCaptureMold::IsCaptureDescription(source))
            return capture_->CreateRenderer(source, list, group, info, taken, reserved);
        bool file = false;
        const long opened = neMakeMediaFileRenderers(source, list, &file);
        // Once file is set, the description counts as taken even if opening failed, so the result
        // in opened goes back and no built-in renderer is tried in its place.
        if (file) {
            if (taken) *taken = true;
            return opened;
        }
        return neMakeBuiltInRenderer(source, list, taken);
    }
    void ResetTypeEnumeration() override {
        next_ = 0;
        capture_->ResetTypeEnumeration();
    }
    long NextRendererType(yRecord& out) override {
        // The 5 must match the number of rows in kinds: next_ 0 to 4 reads the table, and from 5
        // on the capture mold continues the same enumeration.
        if (next_ >= 5) return capture_->NextRendererType(out);
        static const char* const kinds[][2] = {{"color renderer", "color"},     {"picture renderer", "picture"},
                                               {"missing media", "missing"},     {"transition renderer", "transition"},
                                               {"filter renderer", "filter"}};
        out.SetCString('name', kinds[next_][0]);
        out.SetCString('type', kinds[next_][1]);
        ++next_;
        return 0;
    }

private:
    // Private, so outside code cannot delete the mold and has to go through Release. Gives back
    // the capture mold obtained in the constructor.
    ~BuiltInMold() override { capture_->Release(); }
    long next_ = 0;
    neCaptureMold* capture_;
};
}  // namespace

neRendererFactory::neRendererFactory() { molds_.push_back(new BuiltInMold()); }

neRendererFactory::~neRendererFactory() {
    for (auto* m : molds_) m->Release();
}

// Takes a reference of its own, so the caller still has to release the one it holds. Installing A
// and then B gives the order B, A, built-in.
long neRendererFactory::InstallRenderer(neXIFactoryMold* mold) {
    if (!mold) return -22;
    mold->AddRef();
    std::lock_guard<std::mutex> g(lock_);
    molds_.insert(molds_.begin(), mold);
    return 0;
}

long neRendererFactory::MoldCount() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<long>(molds_.size());
}

long neRendererFactory::CreateRenderer(const yRecord& description, neBufferGroup* group, const yRecord* info,
                                       yRecord* copy, std::vector<neRenderer*>& out) {
    std::vector<neXIFactoryMold*> molds;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto* m : molds_) {
            m->AddRef();
            molds.push_back(m);
        }
    }
    const size_t first = out.size();
    bool taken = false;
    long taker_result = -1;
    for (auto* m : molds) {
        // After a mold has taken the description the loop still runs to the end, because every
        // entry of the snapshot holds a reference that must be released.
        if (!taken) {
            std::vector<neRenderer*> made;
            taker_result = m->CreateRenderer(description, &made, group, info, &taken, nullptr);
            for (auto* r : made)
                if (r) out.push_back(r);
        }
        m->Release();
    }
    // A taker's own error (a capture device that cannot start: -2002, -2003) reaches the caller.
    if (!taken || out.size() == first) return taken && taker_result < 0 ? taker_result : -1;
    if (copy) {
        copy->Copy(description, true, false);
        int32_t video = 0, audio = 0, stills = 0, alpha = 0;
        // Counting starts at first, since out may already hold renderers from earlier calls. Alpha
        // is counted on top of the kind: one audio renderer plus one straight-ARGB video renderer
        // of duration 0 gives 'maut' 1, 'mvit' 1, 'hatc' 1 and 'mvid' 0.
        for (size_t i = first; i < out.size(); ++i) {
            foMediaRecord f;
            if (out[i]->GetFormat(f) != 0) continue;
            if (f.Type() == kfoAudio) ++audio;
            else if (f.Type() == kfoVideo && out[i]->Duration() == 0) ++stills;
            else if (f.Type() == kfoVideo) ++video;
            if (f.Type() == kfoVideo && f.ColourSpace() == kneStraightARGB) ++alpha;
        }
        copy->SetInt32('mvid', video);
        copy->SetInt32('maut', audio);
        copy->SetInt32('mvit', stills);
        // The copy began as the description, so a 'hatc' carried over from it is removed when no
        // renderer made here has alpha.
        if (alpha) copy->SetInt32('hatc', alpha);
        else copy->RemoveID('hatc');
    }
    return 0;
}

long neRendererFactory::ListRendererTypes(yRecord& out) {
    std::vector<neXIFactoryMold*> molds;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto* m : molds_) {
            m->AddRef();
            molds.push_back(m);
        }
    }
    long n = 0;
    for (auto* m : molds) {
        // The enumeration position lives in the mold, so it is rewound first; otherwise a second
        // listing would start where the last one ended.
        m->ResetTypeEnumeration();
        // Caps a mold at 1000 types, so one that never reports an end cannot hang the listing.
        for (long guard = 0; guard < 1000; ++guard) {
            auto* r = new yRecord("renderer");
            // A record that was not filled or not accepted by out still belongs to this loop and
            // is deleted; an accepted one is left to out.
            if (m->NextRendererType(*r) != 0 || out.AddChild(r) < 0) {
                delete r;
                break;
            }
            ++n;
        }
        m->Release();
    }
    return n;
}

namespace {
// Each mold that answers "neXIOfferedAssets", referenced, outside the factory's lock.
template <class Visit>
void for_each_offer(std::mutex& lock, const std::vector<neXIFactoryMold*>& molds_ref, Visit visit) {
    std::vector<neXIFactoryMold*> molds;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto* m : molds_ref) {
            m->AddRef();
            molds.push_back(m);
        }
    }
    for (auto* m : molds) {
        void* iface = nullptr;
        if (m->QueryInterface(neXIOfferedAssets::XID(), &iface) == 0 && iface) {
            auto* offer = static_cast<neXIOfferedAssets*>(iface);
            visit(*offer);
            // This gives back the reference from QueryInterface; the one taken for the snapshot is
            // released separately below.
            offer->Release();
        }
        m->Release();
    }
}
}  // namespace

long neRendererFactory::OfferedDescriptions(yRecord& out) {
    // out may arrive with children, so the result is the growth: 3 before and 5 after returns 2.
    const unsigned long before = out.ChildCount();
    for_each_offer(lock_, molds_, [&](neXIOfferedAssets& o) { o.OfferedDescriptions(out); });
    return static_cast<long>(out.ChildCount() - before);
}

long neRendererFactory::RefreshDescriptions() {
    long n = 0;
    for_each_offer(lock_, molds_, [&](neXIOfferedAssets& o) {
        o.RefreshDescriptions();
        ++n;
    });
    return n;
}

long neRendererFactory::BuiltInTransitionDescriptions(yRecord& out) {
    static const char* const kinds[][2] = {{"fade", "Cross-fade"}, {"wipe", "Wipe"}, {"push", "Push"}};
    for (auto& k : kinds) {
        auto* r = new yRecord("asset");
        r->SetInt32('medt', 12);
        r->SetCString('type', "transition");
        r->SetCString('trty', k[0]);
        r->SetCString('name', k[1]);
        // The identifier is built from the key, so "fade" becomes "builtin_transition_fade";
        // changing a key changes the identifier with it.
        r->SetCString('runi', (std::string("builtin_transition_") + k[0]).c_str());
        if (out.AddChild(r) < 0) delete r;
    }
    return 0;
}

long neRendererFactory::BuiltInFilterDescriptions(yRecord& out) {
    auto* r = new yRecord("asset");
    r->SetInt32('medt', 13);
    r->SetCString('type', "filter");
    r->SetCString('name', "chroma key");
    r->SetCString('runi', "builtin_filter_chroma_key");
    if (out.AddChild(r) < 0) delete r;
    return 0;
}

long neRendererStartup::Startup(jigManager* plugins, neRendererFactory* factory, bool) {
    if (!plugins || !factory) return 0;
    long added = 0;
    jigIterator it(*plugins, neXIFactoryMold::XID());
    for (it.Init(); !it.Done(); it.Next()) {
        void* iface = nullptr;
        if (it.GetInterface(&iface) != 0 || !iface) continue;
        auto* mold = static_cast<neXIFactoryMold*>(iface);
        if (factory->InstallRenderer(mold) == 0) ++added;
        // InstallRenderer took its own reference, so the one from GetInterface is dropped whether
        // or not the installation succeeded.
        mold->Release();
    }
    return added;
}
