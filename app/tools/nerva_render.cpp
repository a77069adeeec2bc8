// nerva_render: renders frames of a five-layer cross-fade through the engine into PNG files.
// Usage: nerva_render [--size WxH] [--at P,P,...] [--picture P.png] [--title T.xml]
//                     [--scene S.lws [--transition3d T.lws|interpolate]] --out PREFIX
// Layers (back to front): a dark backdrop; a cross-fade from the picture to a teal colour over
// one second, drawn at each P (0..1) of it; the picture at a third of the frame in a corner; a
// white band at 50 %; the title at its default position and size (the program's placement).
// Frames are written as PREFIX-N.png (N from 0).
// --scene S.lws: both shots of the cross-fade are 3D scene layers on S, their channels the picture
// and the teal colour (screens 0 and 1); --transition3d T.lws (or "interpolate") makes the
// cross-fade a 3D transition through T. The first line says whether 3D is live.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grFontManager.h"
#include "grPicture.h"
#include "kaShotUtils.h"
#include "kaVeilRenderer.h"
#include "neEventAccessor.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "neKeys.h"
#include "neNuvAssets.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererFactory.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
#include "yBoot.h"
#include "yFSPath.h"
#include "yList.h"
#include "yRecord.h"
#include "yToolArgs.h"
#include "yXML.h"

namespace {

struct Options {
    int32_t width = 1280, height = 720;
    std::vector<double> at{0, 0.5, 1};
    const char* picture = nullptr;
    const char* title = nullptr;
    const char* out = nullptr;
    const char* scene = nullptr;
    const char* transition3d = nullptr;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        const char* key = argv[i];
        const char* value = argv[i + 1];
        if (!std::strcmp(key, "--size")) {
            int w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(value, "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > kneMaxFrameSide ||
                h > kneMaxFrameSide)
                return false;
            o.width = w;
            o.height = h;
        } else if (!std::strcmp(key, "--at")) {
            o.at.clear();
            const char* p = value;
            while (*p) {
                char* end = nullptr;
                const double v = std::strtod(p, &end);
                if (end == p || !(v >= 0 && v <= 1)) return false;
                o.at.push_back(v);
                p = *end == ',' ? end + 1 : end;
                if (*end && *end != ',') return false;
            }
            if (o.at.empty()) return false;
        } else if (!std::strcmp(key, "--picture")) {
            o.picture = value;
        } else if (!std::strcmp(key, "--title")) {
            o.title = value;
        } else if (!std::strcmp(key, "--out")) {
            o.out = value;
        } else if (!std::strcmp(key, "--scene")) {
            o.scene = value;
        } else if (!std::strcmp(key, "--transition3d")) {
            o.transition3d = value;
        } else {
            return false;
        }
    }
    return o.out != nullptr && (!o.transition3d || o.scene);
}

// Scene files read on the group's 3D assets and set on scene ids; deleted last.
struct Scenes3D {
    neSceneList& scenes;
    neNuvAssets* nuv = nullptr;
    std::vector<std::pair<int32_t, void*>> loaded;
    Scenes3D(neSceneList& list, neBufferGroup* group) : scenes(list) {
        void* iface = nullptr;
        if (group->QueryInterface(neXINuvAssets::XID(), &iface) == 0)
            nuv = static_cast<neNuvAssets*>(static_cast<neXINuvAssets*>(iface));
    }
    ~Scenes3D() {
        for (auto& [id, s] : loaded) {
            scenes.SetSceneObject(id, nullptr);
            nuv->DeleteScene(s);
        }
        if (nuv) nuv->Release();
    }
    // A scene id drawing the file ("interpolate" and files that do not load: none).
    int32_t Scene(const char* path) {
        const int32_t id = scenes.NewScene();
        if (!nuv || !nuv->Is3DLive() || !std::strcmp(path, "interpolate")) return id;
        void* s = nuv->NewScene();
        if (s && nuv->LoadSceneFile(s, path, nuv->ObjectHandedness()) == 0) {
            scenes.SetSceneObject(id, s);
            loaded.emplace_back(id, s);
        } else {
            std::fprintf(stderr, "cannot read the scene %s: drawing it flat\n", path);
            nuv->DeleteScene(s);
        }
        return id;
    }
};

void set_scene(neTheater& t, int32_t id, int32_t scene) {
    yAutoCriticalWrite lock(&t.Lock());
    t.GetEvent(id)->SetInt32(kneSceneID, scene);
}

// A source under a new container of the live container, with the renderer under a new track.
int32_t layer(neTheater& t, neRendererList& list, int32_t z, neRenderer* r, int32_t* source_out = nullptr) {
    static int32_t next_track = 1;
    int32_t container = 0, source = 0;
    t.AddEvent(kneTypeContainer, t.LiveContainer(), &container, 0, z);
    if (r) {
        const int32_t track = next_track++;
        list.InstallRenderer(r, track, 0);
        t.AddEvent(kneTypeSource, container, &source, track);
    }
    if (source_out) *source_out = source;
    return container;
}

void place(neTheater& t, int32_t id, float cx, float cy, float w, float h, float opacity) {
    yAutoCriticalWrite lock(&t.Lock());
    yRecord* e = t.GetEvent(id);
    e->SetFloatPoint(knePosActualCentre, yFloatPoint(cx, cy));
    e->SetFloatPoint(knePosActualSize, yFloatPoint(w, h));
    e->SetFloat(knePosOpacity, opacity);
}

neRenderer* picture_or_missing(const char* path) {
    if (!path) return new neMissingMediaRenderer();
    auto* p = new nePictureRenderer(path);
    if (p->IsReady()) return p;
    std::fprintf(stderr, "cannot read the picture %s: drawing the missing-media pattern\n", path);
    p->Release();
    return new neMissingMediaRenderer();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    yToolArgs args(argc, argv,
                   "[--size WxH] [--at P,P,...] [--picture P.png] [--title T.xml]\n"
                   "       [--scene S.lws [--transition3d T.lws|interpolate]] --out PREFIX");
    if (!parse(argc, argv, o)) args.Usage("an unknown option, a missing value or a value out of range");
    // PREFIX-0.png, PREFIX-1.png ...: the prefix's folder is made.
    if (const char* slash = std::strrchr(o.out, '/'); slash && slash != o.out &&
                                                       !args.MakeFolder(std::string(o.out, size_t(slash - o.out))))
        return 1;
    yBoot::Startup();
    int status = 0;
    {
        neTheater theater;
        neRendererList list;
        neSceneList scenes;
        grFontManager fonts;
        neBufferGroup* group = nullptr;
        nePlatform::CreateVideoBufferGroup(&group, 0);
        foMediaRecord format;
        neUtils::MakeVideoFormat(o.width, o.height, 0, format);
        neOutputDevice* device = nullptr;
        group->MakeVideoOutputDevice(nullptr, format, 0, &device);

        const int64_t start = 1000000, duration = 1000000;
        layer(theater, list, -100, new neSolidColourRenderer(0xFF101828u));
        // The cross-fade: [wrapper(picture), incoming(teal), transition].
        const int32_t fade = layer(theater, list, 1, nullptr);
        int32_t wrapper = 0, incoming = 0, src = 0, transition = 0;
        theater.AddEvent(kneTypeContainer, fade, &wrapper);
        list.InstallRenderer(picture_or_missing(o.picture), 100, 0);
        list.InstallRenderer(new neSolidColourRenderer(0xFF1F8A8Au), 101, 0);
        Scenes3D scenes3d(scenes, group);
        if (o.scene) {
            const bool live = scenes3d.nuv && scenes3d.nuv->Is3DLive();
            std::printf("3D: %s%s\n", live ? "live" : "not live: ",
                        live ? "" : (scenes3d.nuv ? scenes3d.nuv->FailReason().CString() : ""));
            // Two shots on the scene, each with two channels: picture and teal, then teal and picture.
            int32_t shot = 0;
            theater.AddEvent(kneTypeLayer, wrapper, &shot);
            theater.AddEvent(kneTypeSource, shot, &src, 100);
            theater.AddEvent(kneTypeSource, shot, &src, 101);
            set_scene(theater, shot, scenes3d.Scene(o.scene));
            theater.AddEvent(kneTypeLayer, fade, &incoming);
            theater.AddEvent(kneTypeSource, incoming, &src, 101);
            theater.AddEvent(kneTypeSource, incoming, &src, 100);
            set_scene(theater, incoming, scenes3d.Scene(o.scene));
        } else {
            theater.AddEvent(kneTypeSource, wrapper, &src, 100);
            theater.AddEvent(kneTypeContainer, fade, &incoming);
            theater.AddEvent(kneTypeSource, incoming, &src, 101);
        }
        theater.AddEvent(kneTypeTransition, fade, &transition);
        if (o.transition3d) set_scene(theater, transition, scenes3d.Scene(o.transition3d));
        const int32_t pair[2] = {wrapper, incoming};
        theater.AssociateEvents(transition, 2, pair);
        theater.StartAction(transition, start, duration, 4);
        theater.StartAction(wrapper, start, duration, 4);
        // The picture scaled to a third, top right.
        int32_t scaled = 0;
        layer(theater, list, 100, picture_or_missing(o.picture), &scaled);
        place(theater, scaled, 0.3f, -0.3f, 1.0f / 3, 1.0f / 3, 1);
        // A white band at 50 %.
        int32_t band = 0;
        layer(theater, list, 105, new neSolidColourRenderer(0xFFFFFFFFu), &band);
        place(theater, band, 0, 0.35f, 1, 0.12f, 0.5f);
        // The title.
        if (o.title) {
            yRecord description;
            if (yXML::ParseFile(yXML::kAttributes, &description, o.title) != 0) {
                std::fprintf(stderr, "cannot read the title description %s\n", o.title);
                status = 1;
            } else {
                yFSPath folder(o.title);
                folder.GoParent();
                yList<const char*> folders;
                folders.Append(folder.IsEmpty() ? "." : folder.CString());
                auto* mold = new kaVeilRendererFactory(folders, &fonts);
                yRecord source;
                source.SetCString('type', "veil");
                auto* graphic = new yRecord(description);
                graphic->SetXMLTag("veil_graphic");
                source.AddChild(graphic);
                std::vector<neRenderer*> made;
                bool taken = false;
                mold->CreateRenderer(source, &made, group, nullptr, &taken, nullptr);
                // At the title's default position and its own size, as the program places it.
                for (neRenderer* r : made) {
                    int32_t title = 0;
                    layer(theater, list, 110, r, &title);
                    neEventAccessor event;
                    if (event.Set(title, &theater) == 0)
                        kaShotUtils::PlaceVeilAtDefault(*graphic, event, float(o.width) / float(o.height));
                }
                mold->Release();
            }
        }
        neRenderSession session(group, device, &theater, &list, &scenes, kneSessionLive);
        session.CreateWorkerThread(0);
        std::vector<uint32_t> pixels(size_t(o.width) * size_t(o.height));
        for (size_t i = 0; i < o.at.size() && status == 0; ++i) {
            session.SetTime(start + int64_t(o.at[i] * double(duration)));
            if (session.PrepareRender(0, 0) != 0 || session.Render() != 0 ||
                static_cast<neOffscreenVideoDevice*>(device)->CopyLastFrame(pixels.data(), o.width, o.height) != 0) {
                std::fprintf(stderr, "the render pass failed\n");
                status = 1;
                break;
            }
            const std::string path = std::string(o.out) + "-" + std::to_string(i) + ".png";
            grPicture picture;
            if (picture.Create(o.width, o.height, o.width * 4, pixels.data()) != 0 || picture.WriteToFile(path.c_str()) != 0) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                status = 1;
            }
        }
        list.RemoveAndDeleteAll();
        device->Release();
        group->Release();
    }
    yBoot::Shutdown();
    return status;
}
