// The title renderer: an engine renderer that keeps one title overlay (grVeil) built from its
// source's title description, and draws it into the engine's buffer when something changed.
// kaVeilRendererFactory is the mold the application installs in the engine's renderer factory:
// it makes title renderers for sources of type "veil" and "veil_template".
//
// Threads: slot 27 runs on render threads; descriptions change from the player's thread under the
// theater's write lock (never during a pass of the same theater, which holds the read lock). The
// overlay locks its own description; the renderer base's lock guards the description copy-out.
//
// Timing: a title with crawling layers answers their timescale (slot 4), so the engine's sample
// number is the crawl's time; a title without crawls draws sample 0 whatever the time and so is
// redrawn only when it changes.
#pragma once
#include <cstdint>
#include <vector>

#include "neRenderer.h"
#include "neRendererFactory.h"
#include "yList.h"

class grFontManager;
class grPathPictureProvider;
class grPictureProvider;
class grVeil;
class neBuffer;
class yRecord;

inline constexpr uint32_t kkaVeilRendererType = 'Hvei';

class kaVeilRenderer : public neRenderer {
public:
    // The overlay is made from the source's first child when it is tagged "veil_graphic".
    kaVeilRenderer(const yRecord& source, grPictureProvider* pictures, grFontManager* fonts);

    int64_t Duration() override;
    int64_t Timescale() override;
    neRenderer* Duplicate() override;
    bool IsReady() override { return true; }
    long GetFormat(foMediaRecord& out) override;
    uint32_t TypeCode() override { return kkaVeilRendererType; }
    uint32_t BufferFlags() override { return kneBufferStraight; }
    bool GetDescription(yRecord& out, bool children_only) override;
    bool SetDescription(const yRecord& description) override;
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;

    bool HasOverlay() const { return veil_ != nullptr; }
    // Counters for tests: layouts made and drawings made.
    long LayoutCount() const { return layouts_; }
    long DrawCount() const { return draws_; }

protected:
    ~kaVeilRenderer() override;

private:
    // Lays the overlay out: the format from the selected layers' rectangle. -1 without overlay.
    long layout();

    grVeil* veil_ = nullptr;
    grPictureProvider* pictures_;
    grFontManager* fonts_;
    int64_t time_range_[2] = {0, 0};   // timescale, duration of the selected layers
    int64_t last_sample_ = -1;
    int32_t last_timestamp_ = INT32_MIN;
    uint32_t layers_ = 255;
    long changes_ = 0;
    const neBuffer* last_buffer_ = nullptr;
    long layouts_ = 0;
    long draws_ = 0;
};

class kaVeilRendererFactory : public neXIFactoryMold, public xCUnknown {
public:
    // A picture provider over the folders (owned); the font manager is borrowed.
    kaVeilRendererFactory(const yList<const char*>& picture_folders, grFontManager* fonts);
    XCUNKNOWN_FORWARD

    long CreateRenderer(const yRecord& source, std::vector<neRenderer*>* list, neBufferGroup* group,
                        const yRecord* factory_info, bool* taken, void* reserved) override;
    void ResetTypeEnumeration() override { next_ = 0; }
    long NextRendererType(yRecord& out) override;

    grPictureProvider* Pictures() const;

protected:
    ~kaVeilRendererFactory() override;

private:
    long next_ = 0;
    grPathPictureProvider* pictures_ = nullptr;
    grFontManager* fonts_;
};
