// Takes a shot live through the live player and writes the live and preview outputs as PNGs, frame
// by frame on a virtual clock (30 frames a second of theater time, no waiting):
//   ka_switch [--transition cut|smooth|wipe] [--duration SECONDS] [--size WxH] --out FOLDER
// Red is live, green is cued on 'norm' and blue on 'text' (a quarter-size square) in the preview;
// the take puts the cued shots live at frame 5. Files: FOLDER/live-NNN.png, FOLDER/preview-NNN.png.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaLayerPlayer.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "neBuffer.h"
#include "neKeys.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yBoot.h"
#include "yColor.h"
#include "yToolArgs.h"

namespace {
// Settings used when an option is absent: a one-second smooth transition at 320 x 180. The output
// folder has no default, so main refuses to run without it.
struct Options {
    std::string transition = "smooth";
    double duration = 1.0;
    int width = 320, height = 180;
    std::string out;
};

// Adds the record under the asset root and turns the error code into an id: 0 stands for failure,
// so callers can pass the result on directly.
long add_asset(kaAssetManager& assets, yRecord& d) {
    long id = 0;
    return assets.AddAssetFromRecord(d, &id, nullptr, assets.AssetRootID(), true) == 0 ? id : 0;
}

// Describes an opaque colour as an asset record; as with add_asset, 0 comes back when it cannot be
// added.
long colour_asset(kaAssetManager& assets, uint8_t r, uint8_t g, uint8_t b) {
    yRecord d("asset");
    d.SetCString('name', "colour");
    d.SetCString('type', "color");
    d.SetColor('colr', yColor(r, g, b, 255));
    return add_asset(assets, d);
}

// Copies the frame the device rendered last, so the session must have finished Render for that
// frame first. The pixels are packed without row padding, hence the stride of width * 4 bytes.
// Returns false if the copy, the picture or the file fails.
bool write_frame(neOffscreenVideoDevice* device, const Options& o, const std::string& path) {
    std::vector<uint32_t> pixels(size_t(o.width) * size_t(o.height));
    if (device->CopyLastFrame(pixels.data(), o.width, o.height) != 0) return false;
    grPicture picture;
    return picture.Create(o.width, o.height, o.width * 4, pixels.data()) == 0 && picture.WriteToFile(path.c_str()) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    yToolArgs args(argc, argv, "[--transition cut|smooth|wipe] [--duration SECONDS] [--size WxH] --out FOLDER");
    for (std::string size; args.Next();) {
        if (args.Option("--transition", o.transition) || args.Option("--duration", o.duration, 0.0, 60.0) ||
            args.Option("--out", o.out))
            continue;
        if (args.Option("--size", size)) args.Size(size.c_str(), o.width, o.height, 4096);
        else args.Unknown();
    }
    // Rejecting other names here lets the choice of transition asset below treat anything that is
    // neither cut nor smooth as a wipe.
    if (o.transition != "cut" && o.transition != "smooth" && o.transition != "wipe")
        args.Usage("--transition is cut, smooth or wipe, not \"%s\"", o.transition.c_str());
    if (o.out.empty()) args.Usage("--out is needed");
    if (!args.MakeFolder(o.out)) return 1;
    yBoot::Startup();
    int status = 0;
    {
        neRendererFactory factory;
        neTheater theater;
        kaAssetManager assets(&factory);
        kaTheaterPlayer live(assets, theater, nullptr, float(o.width) / float(o.height));
        kaLayerPlayer preview(assets, theater, nullptr, float(o.width) / float(o.height));
        neBufferGroup* group = nullptr;
        nePlatform::CreateVideoBufferGroup(&group, 0);
        foMediaRecord format;
        neUtils::MakeVideoFormat(o.width, o.height, 0, format);
        neOutputDevice* live_device = nullptr;
        neOutputDevice* preview_device = nullptr;
        group->MakeVideoOutputDevice(nullptr, format, 0, &live_device);
        group->MakeVideoOutputDevice(nullptr, format, 0, &preview_device);
        neRenderSession* live_session = live.CreateRenderSession(*group, *live_device, nullptr, kneSessionLive);
        neRenderSession* preview_session = preview.CreateRenderSession(*group, *preview_device, nullptr, 0);

        kaEventAccessor red, green, blue;
        kaShotUtils::NewShotEventWithSource(red, live, colour_asset(assets, 220, 30, 30), 0, 2);
        kaShotUtils::NewShotEventWithSource(green, live, colour_asset(assets, 30, 200, 60), 0, 2);
        kaShotUtils::NewShotEventWithSource(blue, live, colour_asset(assets, 40, 60, 230), 0, 2);
        {
            // The blue title-like square: a quarter of the frame, lower right.
            yAutoCriticalWrite lock(&theater.Lock());
            // Walks down from the shot's event through the first child at each level, four levels
            // at most, and stops early at id 0. Only source events met on the way are resized; the
            // events around them keep their placement.
            for (int32_t id = blue.EventID(), depth = 0; id && depth < 4; ++depth) {
                yRecord* e = theater.GetEvent(id);
                if (e->AsInt32(kneEventType, 0) == kneTypeSource) {
                    e->SetFloatPoint(knePosActualCentre, yFloatPoint(0.25f, 0.25f));
                    // A quarter of the width and of the height: 80 x 45 pixels in a 320 x 180
                    // frame.
                    e->SetFloatPoint(knePosActualSize, yFloatPoint(0.25f, 0.25f));
                }
                id = theater.GetEventChild(id, 0);
            }
        }
        int32_t transition = 0;
        if (o.transition == "cut") transition = live.CutAsset();
        else if (o.transition == "smooth") transition = live.SmoothAsset();
        else {
            yRecord d("asset");
            d.SetCString('name', "wipe");
            d.SetInt32('medt', 12);
            d.SetCString('trty', "wipe");
            transition = int32_t(add_asset(assets, d));
        }
        // Items are indexed from 0 but layers are numbered from 1, so first[1] is layer 2, the
        // layer green is cued on below. Green therefore takes over from red at the take.
        kaTakeItem first[5];
        for (int i = 0; i < 5; ++i) first[i].layer = i + 1;
        first[1].shot = &red;
        // The opening live shot; the frames written below show whether it stands.
        static_cast<void>(live.TakeLive(first, 1, 0, 0, nullptr));
        preview.LinkLayer(green, 2);
        preview.LinkLayer(blue, 5);

        // Times are in microseconds, so 33333 is one frame at 30 a second. The ten extra frames
        // cover the five before the take and a few after the transition: one second gives 1000000
        // / 33333 = 30, plus 10, so 40 frames. The take falls at 1166665 and ends at 2166665,
        // which leaves frames 36 to 39 past the end.
        const int64_t frame = 33333, duration = int64_t(o.duration * 1000000.0);
        const int frames = int(duration / frame) + 10;
        for (int i = 0; i < frames && status == 0; ++i) {
            const int64_t t = 1000000 + i * frame;
            // The take comes before this frame is rendered, so frame 5 shows the very start of the
            // transition and frames 0 to 4 show the state before it.
            if (i == 5) {
                // The take, built from the preview's links as the actions layer does.
                kaEventAccessor shots[5];
                // The items hold pointers into shots, so both arrays must stay in scope until
                // TakeLive returns.
                kaTakeItem items[5];
                for (int32_t layer = 1; layer <= 5; ++layer) {
                    items[layer - 1].layer = layer;
                    items[layer - 1].transition_asset = transition;
                    // Layers with nothing linked in the preview keep the item's initial shot
                    // value, though they still carry the transition.
                    if (preview.LinkedEvent(shots[layer - 1], layer) == 0) items[layer - 1].shot = &shots[layer - 1];
                }
                // A refused take does not skip the current frame: both outputs are still rendered,
                // then the outer loop stops on status.
                if (live.TakeLive(items, t, duration, 0, nullptr) != 0) {
                    std::fprintf(stderr, "ka_switch: the take was refused\n");
                    status = 1;
                }
            }
            char name[32];
            for (auto [session, device, kind] :
                 {std::tuple{live_session, live_device, "live"}, std::tuple{preview_session, preview_device, "preview"}}) {
                // Both sessions get the same time, so live and preview files with the same number
                // match. The time must be set before PrepareRender, and the frame is copied only
                // after Render succeeds.
                session->SetTime(t);
                std::snprintf(name, sizeof name, "/%s-%03d.png", kind, i);
                if (session->PrepareRender(0, 0) != 0 || session->Render() != 0 ||
                    !write_frame(static_cast<neOffscreenVideoDevice*>(device), o, o.out + name)) {
                    std::fprintf(stderr, "ka_switch: cannot render or write %s%s\n", o.out.c_str(), name);
                    status = 1;
                    // Leaves only the inner loop, so a failed live frame also skips its preview;
                    // the nonzero status then ends the outer loop.
                    break;
                }
            }
        }
        // The sessions render to the devices, so they go first, then the devices, then the group
        // that made them.
        delete live_session;
        delete preview_session;
        live_device->Release();
        preview_device->Release();
        group->Release();
    }
    // Runs after the block above has closed, so the players, assets, theater and factory are
    // already destroyed when the engine shuts down.
    yBoot::Shutdown();
    if (status == 0) std::printf("live-NNN.png and preview-NNN.png in %s\n", o.out.c_str());
    return status;
}
