// ticker_run: runs a live block (master clock, 30 a second) and a preview block (preview clock,
// 15 a second) headless on offscreen devices for a while, printing a line a second per block
// (ticks, passes, skipped ticks, late passes, worst lateness, longest pass) and writing every Nth
// live frame as PNG, and at the end the compositor's kernels and the processors it ran on.
// Without scene options the layers are solid colours; --new-frames, --scale F, --moving, --fade
// and --key ask for full-frame pictures as on air (see StagePlayer.h): every source a new frame
// every pass as a camera's, every layer scaled by F, moving every pass, the second layer a
// running cross-fade, the fourth a chroma-keyed green screen.
// Usage: ticker_run [--seconds S] [--size WxH] [--layers N] [--png-every N] [--new-frames]
//                   [--scale F] [--moving] [--fade] [--key] OUTDIR
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StagePlayer.h"
#include "grPicture.h"
#include "kaClockSet.h"
#include "kaRenderTickers.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "yBoot.h"
#include "yThread.h"
#include "yToolArgs.h"

namespace {

struct Options {
    int seconds = 10;
    int png_every = 0;
    StageScene scene;
    std::string out;
};

void print_line(const char* name, int second, const kaTickerCounters& c) {
    std::printf("%2d s %-8s ticks %lld passes %lld skipped %lld late %lld worst lateness %lld us longest pass %lld us\n",
                second, name, (long long)c.ticks, (long long)c.rendered, (long long)c.skipped, (long long)c.late,
                (long long)c.max_lateness, (long long)c.max_render);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    yToolArgs args(argc, argv,
                   "[--seconds S] [--size WxH] [--layers N] [--png-every N] [--new-frames] [--scale F] [--moving] "
                   "[--fade] [--key] OUTDIR");
    bool scene = false;
    for (std::string size; args.Next();) {
        if (args.Option("--seconds", o.seconds, 1, 3600) || args.Option("--png-every", o.png_every, 0, 1000000) ||
            o.scene.Option(args, scene))
            continue;
        if (args.Option("--size", size)) args.Size(size.c_str(), o.scene.width, o.scene.height);
        else if (o.out.empty() && args.Positional(o.out)) continue;
        else args.Unknown();
    }
    if (o.out.empty()) args.Usage("the output folder is needed");
    if (!args.MakeFolder(o.out)) return 1;

    yBoot::Startup();
    int status = 0;
    {
        neBufferGroup* group = nullptr;
        nePlatform::CreateVideoBufferGroup(&group, 0);
        neOffscreenVideoDevice* live_device = neOffscreenVideoDevice::Make(group, o.scene.width, o.scene.height);
        neOffscreenVideoDevice* preview_device = neOffscreenVideoDevice::Make(group, o.scene.width / 2 > 0 ? o.scene.width / 2 : 1,
                                                             o.scene.height / 2 > 0 ? o.scene.height / 2 : 1);
        if (!live_device || !preview_device) {
            std::fprintf(stderr, "ticker_run: no device of %dx%d\n", o.scene.width, o.scene.height);
            status = 1;
        } else {
            std::unique_ptr<StagePlayer> made =
                scene ? std::make_unique<StagePlayer>(o.scene) : std::make_unique<StagePlayer>(o.scene.layers);
            StagePlayer& player = *made;
            kaClockSet clocks(group, nullptr, 0);
            kaRenderTickers live, preview;
            kaRenderTickers::Init(&live);
            kaRenderTickers::Init(&preview);
            kaRenderTickers::Setup(&live, &player, 0, group, live_device, nullptr, nullptr, clocks.MasterClock(),
                                   nullptr, nullptr);
            kaRenderTickers::Setup(&preview, &player, 0, group, preview_device, nullptr, nullptr,
                                   clocks.PreviewClock(), nullptr, nullptr);
            if (!clocks.IsUsable() || !live.video_ticker || !preview.video_ticker) {
                std::fprintf(stderr, "ticker_run: cannot make the clocks or the tickers\n");
                status = 1;
            } else {
                live.video_ticker->SetEventID(player.stage);
                preview.video_ticker->SetEventID(player.stage);
                kaRenderTickers::Start(&live, 3, "master3d ticker", true);
                kaRenderTickers::Start(&preview, 3, "preview ticker", false);
                clocks.Start(0);
                clocks.StartPreview();

                std::vector<uint32_t> pixels(size_t(o.scene.width) * size_t(o.scene.height));
                const int64_t start = yThread::MicroClock();
                int64_t next_png = o.png_every;
                int png_index = 0;
                for (int second = 1; second <= o.seconds && status == 0; ++second) {
                    while (yThread::MicroClock() - start < int64_t(second) * 1000000) {
                        const int64_t presented = live_device->PresentedCount();
                        if (o.png_every > 0 && presented >= next_png) {
                            next_png = presented + o.png_every;
                            const std::string path = o.out + "/live-" + std::to_string(png_index++) + ".png";
                            grPicture picture;
                            if (live_device->CopyLastFrame(pixels.data(), o.scene.width, o.scene.height) != 0 ||
                                picture.Create(o.scene.width, o.scene.height, o.scene.width * 4, pixels.data()) != 0 ||
                                picture.WriteToFile(path.c_str()) != 0) {
                                std::fprintf(stderr, "ticker_run: cannot write %s\n", path.c_str());
                                status = 1;
                                break;
                            }
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    print_line("live", second, live.video_ticker->Counters());
                    print_line("preview", second, preview.video_ticker->Counters());
                    std::fflush(stdout);
                }
                if (status == 0 && live.video_ticker->Counters().rendered == 0) {
                    std::fprintf(stderr, "ticker_run: the live block rendered nothing\n");
                    status = 1;
                }
                cpu_set_t cpus;
                CPU_ZERO(&cpus);
                sched_getaffinity(0, sizeof cpus, &cpus);
                std::printf("kernels %s, %d of %u processors\n", neRenderSession::KernelName(), CPU_COUNT(&cpus),
                            std::thread::hardware_concurrency());
                if (status == 0 && o.png_every > 0)
                    std::printf("%d pictures in %s\n", png_index, o.out.c_str());
            }
            kaRenderTickers::Teardown(&live);
            kaRenderTickers::Teardown(&preview);
        }
        if (live_device) live_device->Release();
        if (preview_device) preview_device->Release();
        group->Release();
    }
    yBoot::Shutdown();
    return status;
}
