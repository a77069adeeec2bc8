// ticker_run: runs a live block (master clock, 30 a second) and a preview block (preview clock,
// 15 a second) headless on offscreen devices for a while, printing a line a second per block
// (passes, skipped ticks, late passes, worst lateness) and writing every Nth live frame as PNG.
// Usage: ticker_run [--seconds S] [--size WxH] [--layers N] [--png-every N] OUTDIR
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

struct Options {
    int seconds = 10;
    int width = 1280, height = 720;
    int layers = 5;
    int png_every = 0;
    const char* out = nullptr;
};

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--seconds S] [--size WxH] [--layers N] [--png-every N] OUTDIR\n", program);
    return 2;
}

void print_line(const char* name, int second, const kaTickerCounters& c) {
    std::printf("%2d s %-8s passes %lld skipped %lld late %lld worst lateness %lld us\n", second, name,
                (long long)c.rendered, (long long)c.skipped, (long long)c.late, (long long)c.max_lateness);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--seconds") && more)
            o.seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--size") && more) {
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2) return usage(argv[0]);
        } else if (!std::strcmp(argv[i], "--layers") && more)
            o.layers = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--png-every") && more)
            o.png_every = std::atoi(argv[++i]);
        else if (argv[i][0] == '-' || o.out)
            return usage(argv[0]);
        else
            o.out = argv[i];
    }
    if (!o.out || o.seconds < 1 || o.layers < 1 || o.layers > 64 || o.png_every < 0) return usage(argv[0]);

    yBoot::Startup();
    int status = 0;
    {
        neBufferGroup* group = nullptr;
        nePlatform::CreateVideoBufferGroup(&group, 0);
        neOffscreenVideoDevice* live_device = neOffscreenVideoDevice::Make(group, o.width, o.height);
        neOffscreenVideoDevice* preview_device = neOffscreenVideoDevice::Make(group, o.width / 2 > 0 ? o.width / 2 : 1,
                                                             o.height / 2 > 0 ? o.height / 2 : 1);
        if (!live_device || !preview_device) {
            std::fprintf(stderr, "bad size %dx%d\n", o.width, o.height);
            status = 1;
        } else {
            StagePlayer player(o.layers);
            kaClockSet clocks(group, nullptr, 0);
            kaRenderTickers live, preview;
            kaRenderTickers::Init(&live);
            kaRenderTickers::Init(&preview);
            kaRenderTickers::Setup(&live, &player, 0, group, live_device, nullptr, nullptr, clocks.MasterClock(),
                                   nullptr, nullptr);
            kaRenderTickers::Setup(&preview, &player, 0, group, preview_device, nullptr, nullptr,
                                   clocks.PreviewClock(), nullptr, nullptr);
            if (!clocks.IsUsable() || !live.video_ticker || !preview.video_ticker) {
                std::fprintf(stderr, "cannot make the clocks or the tickers\n");
                status = 1;
            } else {
                live.video_ticker->SetEventID(player.stage);
                preview.video_ticker->SetEventID(player.stage);
                kaRenderTickers::Start(&live, 3, "master3d ticker", true);
                kaRenderTickers::Start(&preview, 3, "preview ticker", false);
                clocks.Start(0);
                clocks.StartPreview();

                std::vector<uint32_t> pixels(size_t(o.width) * size_t(o.height));
                const int64_t start = yThread::MicroClock();
                int64_t next_png = o.png_every;
                int png_index = 0;
                for (int second = 1; second <= o.seconds && status == 0; ++second) {
                    while (yThread::MicroClock() - start < int64_t(second) * 1000000) {
                        const int64_t presented = live_device->PresentedCount();
                        if (o.png_every > 0 && presented >= next_png) {
                            next_png = presented + o.png_every;
                            const std::string path = std::string(o.out) + "/live-" + std::to_string(png_index++) + ".png";
                            grPicture picture;
                            if (live_device->CopyLastFrame(pixels.data(), o.width, o.height) != 0 ||
                                picture.Create(o.width, o.height, o.width * 4, pixels.data()) != 0 ||
                                picture.WriteToFile(path.c_str()) != 0) {
                                std::fprintf(stderr, "cannot write %s\n", path.c_str());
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
