// Takes, cues and transport against running live and preview sessions on real clocks.
// KA_SWITCH_SOAK_SECONDS lengthens the run (10 s by default).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "SwitchFixture.h"
#include "kaLayerPlayer.h"
#include "yTime.h"

namespace {

// An unset variable, zero, a negative number or text that atol reads as 0 falls back to 10; "30"
// gives 30.
int64_t soak_seconds() {
    const char* v = std::getenv("KA_SWITCH_SOAK_SECONDS");
    const long n = v ? std::atol(v) : 0;
    return n > 0 ? n : 10;
}

TEST(kaSwitchingTest, StressOnRealClocks) {
    SwitchStage s;
    kaLayerPlayer preview(*s.assets, s.theater, nullptr, 16.0f / 9.0f);
    foMediaRecord f;
    neUtils::MakeVideoFormat(SwitchStage::W, SwitchStage::H, 0, f);
    neOutputDevice* d = nullptr;
    s.group->MakeVideoOutputDevice(nullptr, f, 0, &d);
    neRenderSession* preview_session = preview.CreateRenderSession(*s.group, *d, nullptr, 0);
    const int32_t shots[4] = {s.shot(kRed), s.shot(kGreen), s.shot(kBlue), s.shot(0xFF808080u)};
    const int32_t wipe = int32_t(s.wipe_asset());
    const int32_t transitions[4] = {0, s.player->CutAsset(), s.player->SmoothAsset(), wipe};

    const int64_t t0 = yTime::MicroNow();
    const int64_t end = t0 + soak_seconds() * SwitchStage::kSecond;
    // Session time counts microseconds from t0, and the added 1 keeps it above zero even in the
    // first microsecond. All four threads use this clock, so takes, cues and frames share one
    // timeline.
    auto now = [&] { return yTime::MicroNow() - t0 + 1; };
    std::atomic<bool> stop{false};
    std::atomic<long> bad_states{0}, frames{0}, previews{0}, takes{0}, refused{0};

    // Runs on two threads at once, one per session, so whatever it shares through the captures is
    // atomic, locked or left unchanged during the run.
    auto ticker = [&](neRenderSession* session, int64_t period, std::atomic<long>* count, bool check) {
        int64_t next = yTime::MicroNow();
        while (!stop.load()) {
            session->SetTime(now());
            if (session->PrepareRender(0, 0) != 0 || session->Render() != 0) ++bad_states;
            ++*count;
            if (check) {
                // The read lock holds the event tree still while the five layers are counted. A
                // layer has one child at rest and three during a transition (outgoing, incoming,
                // transition), so any other count is a half-made change.
                yAutoCriticalRead lock(&s.theater.Lock());
                for (int32_t layer = 1; layer <= 5; ++layer) {
                    const long n = s.theater.CountEventChildren(s.player->LayerContainer(layer));
                    if (n != 1 && n != 3) ++bad_states;
                }
            }
            // The deadline moves by a fixed period, not from the current time, so a slow frame
            // does not shift later ones. When late, wait is zero or negative and the next frame
            // starts at once.
            next += period;
            const int64_t wait = next - yTime::MicroNow();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
        }
    };
    std::thread live(ticker, s.session, 33333, &frames, true);
    std::thread prev(ticker, preview_session, 66667, &previews, false);
    std::thread worker([&] {
        std::mt19937 rng(7);
        while (!stop.load()) {
            const int32_t layer = int32_t(rng() % 5) + 1;
            const int64_t durations[3] = {0, 100000, 300000};
            const bool whole = rng() % 10 == 0;
            const long r = s.take(layer, shots[rng() % 4], transitions[rng() % 4], now(), durations[rng() % 3],
                                  rng() % 7 == 0, whole ? wipe : 0);
            // A refusal is a normal outcome here, for example while a whole-screen wipe is still
            // running, so it is counted but not as a bad state.
            ++(r == 0 ? takes : refused);
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 40));
        }
    });
    std::thread windows([&] {
        std::mt19937 rng(11);
        SetClock clock;
        kaTransportContext context{s.player, &clock, 6};
        while (!stop.load()) {
            kaEventAccessor shot, aux;
            shot.Set(shots[rng() % 4], &s.theater);
            preview.LinkLayer(shot, int32_t(rng() % 5) + 1);
            s.player->CueInAux(aux, now(), shot);
            // The context points at this clock, so it must be set before PlayAll or PauseAll reads
            // it.
            clock.now = now();
            switch (rng() % 3) {
            case 0: s.player->PlayAll(context); break;
            case 1: s.player->PauseAll(context); break;
            default: s.player->JumpToMarker(now(), rng() % 2 == 0); break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + rng() % 20));
        }
    });
    while (yTime::MicroNow() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    // Every thread captures locals by reference and the tickers use the sessions, so all must be
    // joined before the counters are judged and the preview session is deleted.
    worker.join();
    windows.join();
    live.join();
    prev.join();
    EXPECT_EQ(0, bad_states.load());
    // Without these lower bounds, a run that did no work would pass with zero bad states.
    EXPECT_LT(0, takes.load());
    EXPECT_LT(0, frames.load());
    EXPECT_LT(0, previews.load());
    delete preview_session;
    d->Release();
}

}  // namespace
