// A window's video view bound to the engine through render tickers.
#include "kaVideoGlass.h"

#include <cmath>

#include "foClock.h"
#include "foMediaRecord.h"
#include "hApp.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaPrefsRecord.h"
#include "kaSceneList.h"
#include "neBuffer.h"
#include "neDisplay_XI.h"
#include "neOutputDevice.h"
#include "uView.h"
#include "yRecord.h"

namespace {
// The bit for scaling in a single ticker's render flags; the ticker set's own flags use kBilinear
// for the same setting.
constexpr int32_t kScaleFlag = 0x80;
}

kaVideoGlass::kaVideoGlass(kaDocumentController* controller)
    : kaGlass(*controller->Purse()), controller_(controller) {}

// Shared tickers belong to whoever passed them to Attach and are left alone. Own ones are torn
// down before the device they were set up with is released.
kaVideoGlass::~kaVideoGlass() {
    if (tickers_ && owns_tickers_) {
        kaRenderTickers::Teardown(tickers_);
        delete tickers_;
    }
    tickers_ = nullptr;
    if (device_) device_->Release();
}

// Codes not listed, 'ntsc' among them, give 1.5.
float kaVideoGlass::AspectOfStandard(uint32_t code) {
    switch (code) {
    case 'pal.': return 1.25f;
    case '1080':
    case 'nt19':
    case 'pl19': return 16.0f / 9.0f;
    default: return 1.5f;
    }
}

// Makes an output device for the view and sets up either the caller's shared tickers or a set of
// its own; the tickers run only after Start. The result is -1 when a piece is missing, otherwise
// the device's error or what Setup returns.
long kaVideoGlass::Attach(const char* view_name, kaRenderPlayer* player, const foMediaRecord& format, foClock* clock,
                          long flags, neOutputDevice* audio_device, kaRenderTickers* shared) {
    kaDocument* document = controller_->Document();
    neBufferGroup* group = document ? document->VideoGroup() : nullptr;
    kaSceneList* scenes = document ? document->SceneList() : nullptr;
    if (!group || !scenes || !view_name) return -1;
    kaInterfaceRef<neXIDisplay> display;
    LockRead();
    view_id_ = ViewIDByName(view_name);
    uView* view = view_id_ ? ViewByID(view_id_) : nullptr;
    const long asked = view ? display.Query(view, "neXIDisplay") : -1;
    UnlockRead();
    if (!view || asked != 0) return -1;
    neOutputDevice* device = nullptr;
    const long made = group->MakeVideoOutputDevice(display.Get(), format, flags & 2, &device);
    display.Reset();
    if (made != 0) {
        if (device) device->Release();
        return made;
    }
    // No device and no error: nothing would be drawn, and the owner must say so.
    if (!device) return -1;
    // The held device is given up only now, so a failed attempt above leaves it in place.
    if (device_) device_->Release();
    device_ = device;

    kaClockSet* clocks = controller_->Clocks();
    neBufferGroup* audio_group = nullptr;
    std::lock_guard<std::recursive_mutex> hold(tickers_lock_);
    started_ = false;
    // Only shared tickers can carry sound; an own set drops the audio device and runs at priority
    // 4 instead of 3, without the render worker.
    if (shared) {
        tickers_ = shared;
        owns_tickers_ = false;
        priority_ = 3;
        render_worker_ = true;
        name_ = kSharedTickerName;
        audio_group = clocks ? clocks->AudioGroup() : nullptr;
    } else {
        tickers_ = new kaRenderTickers;
        kaRenderTickers::Init(tickers_);
        owns_tickers_ = true;
        priority_ = 4;
        render_worker_ = false;
        name_ = kOwnTickerName;
        audio_device = nullptr;
    }
    // Audio group and device go to Setup together or not at all.
    if (!audio_device) audio_group = nullptr;
    foClock* master = clocks && clocks->MasterClock() ? static_cast<foClock*>(clocks->MasterClock()) : clock;
    return kaRenderTickers::Setup(tickers_, player, int32_t(flags), group, device_, audio_group,
                                  audio_group ? audio_device : nullptr, clock, master, scenes);
}

// started_ makes a second Start, or a Stop without a Start, do nothing.
void kaVideoGlass::Start() {
    std::lock_guard<std::recursive_mutex> hold(tickers_lock_);
    if (!tickers_ || started_) return;
    kaRenderTickers::Start(tickers_, priority_, name_, render_worker_);
    started_ = true;
}

void kaVideoGlass::Stop() {
    std::lock_guard<std::recursive_mutex> hold(tickers_lock_);
    if (!tickers_ || !started_) return;
    kaRenderTickers::Stop(tickers_);
    started_ = false;
}

bool kaVideoGlass::Started() {
    std::lock_guard<std::recursive_mutex> hold(tickers_lock_);
    return started_;
}

bool kaVideoGlass::PauseAudio(bool paused) {
    std::lock_guard<std::recursive_mutex> hold(tickers_lock_);
    if (!tickers_ || !tickers_->audio_ticker) return false;
    tickers_->audio_ticker->SetPaused(paused);
    return true;
}

void kaVideoGlass::Activate(bool active) {
    std::lock_guard<std::recursive_mutex> hold(tickers_lock_);
    if (tickers_) kaRenderTickers::Activate(tickers_, active);
}

// Shared tickers are stopped but not torn down, since they have another owner. With tickers_ null
// afterwards, Start and Stop do nothing until the next Attach.
void kaVideoGlass::RemoveHandlers() {
    std::lock_guard<std::recursive_mutex> hold(tickers_lock_);
    if (!tickers_) return;
    kaRenderTickers::Stop(tickers_);
    started_ = false;
    if (owns_tickers_) {
        kaRenderTickers::Teardown(tickers_);
        delete tickers_;
    }
    tickers_ = nullptr;
}

// Ticker settings change under tickers_lock_ and view values under the view lock, one after the
// other, so this method does not hold both. A missing page counts as its defaults: 'ntsc', scaling
// on, shadows on.
void kaVideoGlass::Prefs_Changed(yRecord& prefs) {
    kaPrefsRecord record(&prefs);
    const yRecord* performance = record.GetPerformancePage();
    const yRecord* advanced = record.GetAdvancedPage();
    const yRecord* general = record.GetGeneralPage();
    const uint32_t standard = general ? general->As4CCCC(kaPrefOutputAspectRatio, 'ntsc') : 'ntsc';
    std::unique_lock<std::recursive_mutex> hold(tickers_lock_);
    if (tickers_) {
        const bool scale = advanced ? advanced->AsBool(kaPrefScaleVideo, true) : true;
        if (scale) tickers_->flags |= kaRenderTickers::kBilinear;
        else tickers_->flags &= ~int32_t(kaRenderTickers::kBilinear);
        for (kaTickerWatcher* w : {tickers_->video_ticker, tickers_->audio_ticker}) {
            if (!w) continue;
            const int32_t f = w->RenderFlags();
            // Only this bit changes: 0x81 becomes 0x01 with scaling off, and the other flags stay.
            w->SetRenderFlags(scale ? (f | kScaleFlag) : (f & ~kScaleFlag));
        }
        long width = 0, height = 0;
        if (kaVideoStandard::FrameSize(standard, &width, &height) == 0 && tickers_->video_ticker) {
            // In half size 1920 x 1080 becomes 960 x 540. When FrameSize fails, the ticker keeps
            // the size it had.
            if (half_size_) {
                width /= 2;
                height /= 2;
            }
            tickers_->video_ticker->Resize(int32_t(width), int32_t(height));
        }
    }
    hold.unlock();
    const float aspect = general ? AspectOfStandard(standard) : 1.5f;
    const bool shadows = performance ? performance->AsBool(kaPrefDropShadows, true) : true;
    LockWrite();
    if (uView* view = view_id_ ? ViewByID(view_id_) : nullptr) {
        // An equal write would only repaint the frame.
        const int32_t shadow = shadows ? 1 : 0;
        // A missing value would read as 0 and pass for shadows off, so it is written even then.
        if (!view->ExistsID('shdT') || view->AsInt32('shdT', 0) != shadow) view->SetInt32('shdT', shadow, 2);
        // A view without the value counts as 1.5 and is left alone at that aspect.
        if (view->AsFloat('prp%', 1.5f) != aspect) {
            view->SetFloat('prp%', aspect, 2);
            // The minimum width is that of a picture 240 high: 1.25 gives 300, 1.5 gives 360, and
            // 16:9 gives 426 after truncation.
            view->SetInt32('minW', int32_t(std::trunc(aspect * 240.0f)), 2);
            view->ForceReLayout(0, 0);
        }
    }
    UnlockWrite();
}
