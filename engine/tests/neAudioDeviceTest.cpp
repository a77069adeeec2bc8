#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "neAudioStage.h"
#include "neOutputConsumer.h"

namespace {

// Waits (bounded, in milliseconds) until pred holds.
template <class Pred>
bool WaitFor(Pred pred, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// Wraps a back-end and fails on purpose: from write number fail_at on, `error` for `count` writes
// (count -1: for ever); Recover fails when `recover_fails`.
struct Injector {
    long fail_at = -1;
    long count = 1;
    long error = -EPIPE;
    bool recover_fails = false;
};

class InjectingBackend : public neAudioBackend {
public:
    InjectingBackend(std::unique_ptr<neAudioBackend> inner, Injector inject) : inner_(std::move(inner)), inject_(inject) {}
    const char* Name() const override { return inner_->Name(); }
    long Write(const int16_t* frames, long count) override {
        const long n = writes_++;
        if (inject_.fail_at >= 0 && n >= inject_.fail_at && (inject_.count < 0 || n < inject_.fail_at + inject_.count))
            return inject_.error;
        return inner_->Write(frames, count);
    }
    long Recover(long error) override { return inject_.recover_fails ? -ENODEV : inner_->Recover(error); }
    bool IsPaced() const override { return inner_->IsPaced(); }

private:
    std::unique_ptr<neAudioBackend> inner_;
    Injector inject_;
    long writes_ = 0;
};

// Keeps every frame written (not paced).
class CapturingBackend : public neAudioBackend {
public:
    explicit CapturingBackend(std::vector<int16_t>* out, std::mutex* lock) : out_(out), lock_(lock) {}
    const char* Name() const override { return "capture"; }
    long Write(const int16_t* frames, long count) override {
        std::lock_guard<std::mutex> g(*lock_);
        out_->insert(out_->end(), frames, frames + count * 2);
        return count;
    }
    long Recover(long) override { return 0; }
    bool IsPaced() const override { return false; }

private:
    std::vector<int16_t>* out_;
    std::mutex* lock_;
};

struct MakerScope {
    explicit MakerScope(neAudioCard::BackendMaker m) { neAudioCard::SetBackendMaker(std::move(m)); }
    ~MakerScope() { neAudioCard::SetBackendMaker(nullptr); }
};

// Presents n blocks of a constant value straight into the device.
void PresentConstant(neAudioOutputDevice* d, int16_t value, int n) {
    for (int k = 0; k < n; ++k) {
        neBuffer* b = d->BorrowFrame();
        ASSERT_NE(b, nullptr);
        auto* p = reinterpret_cast<int16_t*>(b->MutablePixels());
        for (int i = 0; i < kneAudioBlockFrames * 2; ++i) p[i] = value;
        ASSERT_EQ(0, d->Present(b));
    }
}

TEST(neAudioDeviceTest, AlsaNullPCMPlaysThreeSeconds) {
    AudioStage s("null");
    ASSERT_EQ("alsa:null", s.group->Card().BackendName());
    s.source(s.stage, s.install(new neToneRenderer(440.0, 0.5)));
    for (int k = 1; k <= 90; ++k) {
        s.block(k * 33333 + 1);
        // The card writer drains as fast as the null PCM takes; keep the ring from overflowing.
        ASSERT_TRUE(WaitFor([&] { return s.group->Card().GetCounters().blocks >= k - 4; }));
    }
    ASSERT_TRUE(WaitFor([&] { return s.group->Card().GetCounters().blocks >= 90; }));
    const auto c = s.group->Card().GetCounters();
    EXPECT_EQ(90, c.blocks);
    EXPECT_EQ(0, c.overruns);
    EXPECT_EQ(0, c.fallbacks);
    EXPECT_EQ(90, s.device->QueuedCount());
}

TEST(neAudioDeviceTest, InjectedUnderrunRecovers) {
    MakerScope maker([](const char* pcm) -> std::unique_ptr<neAudioBackend> {
        auto alsa = neOpenAlsaBackend(pcm);
        if (!alsa) return nullptr;
        Injector i;
        i.fail_at = 10;
        return std::make_unique<InjectingBackend>(std::move(alsa), i);
    });
    neAudioCard card("null");
    ASSERT_EQ("alsa:null", card.BackendName());
    auto* d = new neAudioOutputDevice(&card);
    for (int k = 0; k < 30; ++k) {
        PresentConstant(d, 1000, 1);
        ASSERT_TRUE(WaitFor([&] { return card.GetCounters().blocks >= k + 1; }));
    }
    const auto c = card.GetCounters();
    EXPECT_EQ(1, c.underruns);
    EXPECT_EQ(1, c.recoveries);
    EXPECT_EQ(0, c.fallbacks);
    EXPECT_EQ("alsa:null", card.BackendName());
    d->Release();
}

TEST(neAudioDeviceTest, VanishedCardFallsBackToNull) {
    MakerScope maker([](const char* pcm) -> std::unique_ptr<neAudioBackend> {
        auto alsa = neOpenAlsaBackend(pcm);
        if (!alsa) return nullptr;
        Injector i;
        i.fail_at = 5;
        i.count = -1;
        i.error = -ENODEV;
        i.recover_fails = true;
        return std::make_unique<InjectingBackend>(std::move(alsa), i);
    });
    neAudioCard card("null");
    auto* d = new neAudioOutputDevice(&card);
    for (int k = 0; k < 20; ++k) {
        PresentConstant(d, 1000, 1);
        ASSERT_TRUE(WaitFor([&] { return card.GetCounters().blocks >= k + 1; }));
    }
    EXPECT_EQ(1, card.GetCounters().fallbacks);
    EXPECT_TRUE(card.IsNull());
    EXPECT_EQ(20, card.GetCounters().blocks);   // blocks keep flowing
    d->Release();
}

TEST(neAudioDeviceTest, CardThatCannotOpenIsNull) {
    // ALSA's own lines (eight for a machine without a card) stay off the console: one line says
    // what it means, once a process.
    ::testing::internal::CaptureStderr();
    neAudioCard card("no_such_pcm_corvane");
    EXPECT_TRUE(card.IsNull());
    {
        { neAudioCard none("hw:97"); EXPECT_TRUE(none.IsNull()); }
        { neAudioCard none("plughw:CARD=nosuchcard_corvane"); EXPECT_TRUE(none.IsNull()); }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string::npos, err.find("ALSA lib")) << err;
        EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (!err.empty()) {
            EXPECT_NE(std::string::npos, err.find("no sound device")) << err;
        }
    }
    auto* d = new neAudioOutputDevice(&card);
    PresentConstant(d, 5, 3);
    EXPECT_TRUE(WaitFor([&] { return card.GetCounters().blocks == 3; }));
    d->Release();
}

TEST(neAudioDeviceTest, GroupDevicesSumOnTheCard) {
    std::vector<int16_t> heard;
    std::mutex lock;
    MakerScope maker([&](const char*) { return std::make_unique<CapturingBackend>(&heard, &lock); });
    neAudioCard card("capture");
    auto* program = new neAudioOutputDevice(&card);
    auto* editor = new neAudioOutputDevice(&card);
    auto* muted = new neAudioOutputDevice(&card);
    auto* suspended = new neAudioOutputDevice(&card);
    muted->SetMute(true);
    suspended->Suspend();
    // The writer sums what the rings hold when it wakes: fill all rings before it can run.
    PresentConstant(program, 1000, 1);
    PresentConstant(editor, 2000, 1);
    PresentConstant(muted, 4000, 1);
    PresentConstant(suspended, 8000, 1);
    auto heard_total = [&] {
        std::lock_guard<std::mutex> g(lock);
        int64_t t = 0;
        for (int16_t v : heard) t += v;
        return t;
    };
    ASSERT_TRUE(WaitFor([&] { return heard_total() >= int64_t(3000) * kneAudioBlockFrames * 2; }));
    std::unique_lock<std::mutex> g(lock);
    // Every frame heard is a sum of what was presented, never more than program + editor, and
    // the suspended and muted devices are never heard.
    ASSERT_FALSE(heard.empty());
    int64_t total = 0;
    for (int16_t v : heard) {
        ASSERT_TRUE(v == 0 || v == 1000 || v == 2000 || v == 3000) << v;
        total += v;
    }
    EXPECT_EQ(total, int64_t(3000) * kneAudioBlockFrames * 2);
    g.unlock();
    // Suspended: still mixed (presented), never queued.
    EXPECT_EQ(1, suspended->PresentedCount());
    EXPECT_EQ(0, suspended->QueuedCount());
    for (auto* d : {program, editor, muted, suspended}) d->Release();
}

TEST(neAudioDeviceTest, FullRingCountsOverruns) {
    // A back-end that blocks until released: the ring fills behind it.
    struct Blocking : neAudioBackend {
        std::atomic<bool>* go;
        explicit Blocking(std::atomic<bool>* g) : go(g) {}
        const char* Name() const override { return "blocking"; }
        long Write(const int16_t*, long count) override {
            while (!go->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return count;
        }
        long Recover(long) override { return 0; }
    };
    std::atomic<bool> go{false};
    MakerScope maker([&](const char*) { return std::make_unique<Blocking>(&go); });
    neAudioCard card("blocking");
    auto* d = new neAudioOutputDevice(&card);
    PresentConstant(d, 1, 1);
    ASSERT_TRUE(WaitFor([&] { return d->QueuedCount() == 1 && card.GetCounters().frames == 0 && true; }));
    PresentConstant(d, 1, 20);
    EXPECT_GT(card.GetCounters().overruns, 0);
    EXPECT_EQ(21, d->PresentedCount());
    go = true;
    EXPECT_TRUE(WaitFor([&] { return card.GetCounters().blocks == d->QueuedCount(); }));
    d->Release();
}

TEST(neAudioDeviceTest, MuteSilencesRecordingsAndSuspendKeepsThem) {
    AudioStage s;
    s.source(s.stage, s.install(new neToneRenderer(1000.0, 0.5)));
    s.device->Suspend();
    const auto b = s.block(33334);
    EXPECT_GT(AudioStage::Peak(b, 0), 16000);   // suspended: still mixed
    EXPECT_EQ(0, s.device->QueuedCount());
    s.device->Resume();
    neXIVolume* v = nullptr;
    ASSERT_EQ(0, s.device->QueryInterface(kneXIVolume, reinterpret_cast<void**>(&v)));
    v->SetMute(true);
    s.block(2 * 33333 + 1);
    EXPECT_EQ(0, AudioStage::Peak(s.block(3 * 33333 + 1), 0));
    EXPECT_TRUE(v->IsMuted());
    v->Release();
}

TEST(neAudioDeviceTest, GroupBuffersAreDevices) {
    neBufferGroup* g = nullptr;
    ASSERT_EQ(0, nePlatform::CreateAudioBufferGroup(&g, "none"));
    foMediaRecord f;
    f.SetType(kfoAudio);
    neBuffer* b = nullptr;
    ASSERT_EQ(0, g->NewBuffer(f, &b));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kneAudioRate, b->SampleRate());
    EXPECT_EQ(kneAudioBlockBytes, b->Capacity());
    neOutputDevice* d = b->OutputDevice();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(kfoAudio, d->Type());
    void* v = nullptr;
    ASSERT_EQ(0, d->QueryInterface(kneXIVolume, &v));
    static_cast<neXIVolume*>(v)->Release();
    delete b;
    g->Release();
}

TEST(neAudioDeviceTest, CardsClosedAsTheirWriterComesRoundEndIt) {
    // Each card is closed while its writer comes round from the block it was given: every close
    // must end the writer (a stop that landed between the writer's look at the flag and its look
    // at the count left it waiting for good, and the close never returned).
    constexpr int kCards = 3000;
    std::atomic<int> closed{0};
    std::thread closer([&] {
        for (int i = 0; i < kCards; ++i) {
            {
                neAudioCard card("none");
                auto* d = new neAudioOutputDevice(&card);
                PresentConstant(d, 1, 1);
                d->Release();   // waits for the writer's pass: the close follows it closely
                // A short spin swept across the cards moves the close over the writer's way round.
                std::atomic<int> spin{0};
                while (spin.fetch_add(1, std::memory_order_relaxed) < i % 97) {
                }
            }
            closed.fetch_add(1);
        }
    });
    if (!WaitFor([&] { return closed.load() == kCards; }, 60000)) {
        closer.detach();   // stuck in a close: it cannot be joined
        FAIL() << "a close did not return after " << closed.load() << " cards";
    }
    closer.join();
}

}  // namespace
