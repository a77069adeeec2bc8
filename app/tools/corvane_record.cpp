// corvane_record: takes a title live headless (offscreen video, null audio, the program's clocks in
// real time), records the live program through an output session with an encoder preset, prints
// the session's statistics once a second and a summary at the end.
// Usage: corvane_record [--seconds S] --preset NAME [--plugins DIR] [--presets FILE] --out DIR
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ProgramFolder.h"
#include "ToolFormats.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "grFontManager.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaEventAccessor.h"
#include "kaExportPresetTable.h"
#include "kaOutputSessions.h"
#include "kaRenderTickers.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kaVeilRenderer.h"
#include "neAudioDevice.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yColor.h"
#include "yCriticalRW.h"
#include "yRecord.h"
#include "yRect.h"

namespace {

int usage(const char* me) {
    std::fprintf(stderr, "usage: %s [--seconds S] --preset NAME [--plugins DIR] [--presets FILE] --out DIR\n", me);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    std::string plugins = ProgramFolder() + "/urvo_plugins";
    std::string presets_file = ResourceFolder() + "/encoder_presets.xml";
    std::string preset, out;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--seconds") && more) seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--preset") && more) preset = argv[++i];
        else if (!std::strcmp(argv[i], "--plugins") && more) plugins = argv[++i];
        else if (!std::strcmp(argv[i], "--presets") && more) presets_file = argv[++i];
        else if (!std::strcmp(argv[i], "--out") && more) out = argv[++i];
        else return usage(argv[0]);
    }
    if (preset.empty() || out.empty() || seconds < 1 || seconds > 3600) return usage(argv[0]);
    ::mkdir(out.c_str(), 0755);

    ToolFormats foundation(plugins);
    int status = 0;
    {
        kaExportPresetTable presets;
        yRecord settings;
        yString format;
        long err = presets.Parse(presets_file.c_str());
        if (err == 0) err = presets.GetPresetSettings(preset.c_str(), settings);
        if (err == 0) err = presets.FormatOfPreset(preset.c_str(), format);
        if (err != 0) {
            std::fprintf(stderr, "corvane_record: no preset \"%s\" in %s (%ld)\n", preset.c_str(), presets_file.c_str(), err);
            return 1;
        }
        // The picture size of the preset's video track.
        int32_t width = 1280, height = 720;
        for (unsigned long i = 0; i < settings.ChildCount(); ++i) {
            foMediaRecord t(*settings.Child(i));
            if (t.Type() == kfoVideo && t.Width() > 0 && t.Height() > 0) {
                width = t.Width();
                height = t.Height();
            }
        }

        grFontManager fonts;
        yList<const char*> folders;
        neRendererFactory factory;
        auto* mold = new kaVeilRendererFactory(folders, &fonts);
        factory.InstallRenderer(mold);
        mold->Release();
        neTheater theater;
        kaAssetManager assets(&factory);
        kaTheaterPlayer player(assets, theater, nullptr, float(width) / float(height));

        // The title, live on layer 2 with a cut.
        yRecord asset("asset");
        assets.SetTitleIdentity(asset, kkaTitle, nullptr);
        asset.SetCString(kkaAssetName, "recording title");
        // The title: a banner of two boxes, 900 x 120.
        auto* title = new yRecord("veil_graphic");
        title->SetInt32('wdth', 900);
        title->SetInt32('hght', 120);
        title->SetCString('dPos', "bl");
        for (auto [rect, colour] : {std::pair{yRect(0, 0, 899, 119), yColor(16, 32, 64, 220)},
                                    std::pair{yRect(0, 0, 11, 119), yColor(240, 170, 20, 255)},
                                    std::pair{yRect(40, 30, 700, 90), yColor(230, 230, 235, 255)}}) {
            auto* box = new yRecord("colorbox");
            box->SetRect('rect', rect);
            box->SetColor('colr', colour);
            title->AddChild(box);
        }
        asset.AddChild(title);
        long asset_id = 0;
        kaEventAccessor shot;
        if (assets.AddAssetFromRecord(asset, &asset_id, nullptr, assets.AssetRootID(), true) != 0 ||
            kaShotUtils::NewShotEventWithSource(shot, player, asset_id, 0, 2) != 0) {
            std::fprintf(stderr, "corvane_record: the title cannot be made\n");
            status = 1;
        }

        neBufferGroup* video_group = nullptr;
        nePlatform::CreateVideoBufferGroup(&video_group, 0);
        neOffscreenVideoDevice* video = neOffscreenVideoDevice::Make(video_group, width, height);
        auto* audio_group = new neAudioBufferGroup("none");
        neAudioOutputDevice* audio = nullptr;
        audio_group->MakeAudioOutputDevice(&audio);
        {
            kaClockSet clocks(video_group, audio_group, 0);
            kaRenderTickers block;
            kaRenderTickers::Init(&block);
            if (status == 0 &&
                kaRenderTickers::Setup(&block, &player, 0, video_group, video, audio_group, audio, clocks.MasterClock(),
                                       clocks.MasterClock(), nullptr) != 0) {
                std::fprintf(stderr, "corvane_record: the live block cannot be made\n");
                status = 1;
            }
            // The take, once the live session exists.
            kaTakeItem items[5];
            for (int i = 0; i < 5; ++i) items[i].layer = i + 1;
            items[1].shot = &shot;
            if (status == 0 && player.TakeLive(items, 1, 0, 0, nullptr) != 0) {
                std::fprintf(stderr, "corvane_record: the take was refused\n");
                status = 1;
            }
            kaOutputSessions sessions;
            unsigned long id = 0;
            if (status == 0) {
                kaRenderTickers::Start(&block, 3, "master3d ticker", false);
                clocks.Start(0);
                yRecord output("output");
                foOutputAccessor a(&output);
                a.SetOutputType(fo_output_archive);
                a.SetOutputEnabled(true);
                const std::string path = out + "/recording.mov";
                a.SetURL(path.c_str());
                yRecord result;
                err = sessions.CreateEmptySession(&block, 0, &id);
                if (err == 0) err = sessions.AddRun(id, settings, 1);
                if (err == 0) err = sessions.UpdateRunOutput(id, 1, a, nullptr, fo_output_update_add, &result);
                if (err == 0) err = sessions.BeginSession(id, 0);
                if (err != 0) {
                    std::fprintf(stderr, "corvane_record: recording with \"%s\" failed (%ld)\n", preset.c_str(), err);
                    status = 1;
                } else {
                    std::printf("recording %s (%s, %dx%d) for %d s\n", path.c_str(), format.CString(), width, height,
                                seconds);
                }
            }
            double frames = 0;
            for (int s = 1; status == 0 && s <= seconds; ++s) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                kaOutputStatistics st;
                if (sessions.GetStatistics(id, &st) == 0) {
                    frames += st.frames;
                    std::printf("%s  frames %.0f  load %.0f %%  %ld bytes/s\n", st.elapsed_text.CString(), st.frames,
                                st.cpu_load, st.byte_rate);
                    std::fflush(stdout);
                }
            }
            if (status == 0) {
                kaOutputStatistics st;
                if (sessions.GetStatistics(id, &st) == 0) frames += st.frames;
                err = sessions.EndSession(id);
                std::printf("done: %.0f frames counted, finish %ld\n", frames, err);
                if (err != 0) status = 1;
            }
            kaRenderTickers::Teardown(&block);
        }
        audio->Release();
        audio_group->Release();
        video->Release();
        video_group->Release();
    }
    return status;
}
