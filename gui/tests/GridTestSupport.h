// Helpers of the grid tests and the grid benchmark: rows records, one-colour pictures, a bitmap to
// draw into, and a headless top-level window with a root view over it.
#pragma once
#include <memory>
#include <shared_mutex>
#include <string>

#include "grPicture.h"
#include "nws.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uHWND.h"
#include "uPurse.h"
#include "uView.h"
#include "yRecord.h"

namespace gridtest {

// n children with 'name' "row <i>".
inline yRecord Rows(long n) {
    yRecord r;
    for (long i = 0; i < n; ++i) {
        yRecord* c = new yRecord;
        c->SetCString('name', ("row " + std::to_string(i)).c_str(), 0);
        r.AddChild(c);
    }
    return r;
}

// A picture of one colour (straight ARGB); null when it cannot be made.
inline std::unique_ptr<grPicture> SolidPicture(long w, long h, uint32_t argb) {
    auto p = std::make_unique<grPicture>();
    void* pixels = nullptr;
    long stride = 0;
    if (p->Create(w, h, 0, nullptr) != 0 || p->LockPixels(&pixels, &stride) != 0) return nullptr;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) static_cast<uint32_t*>(pixels)[y * stride / 4 + x] = argb;
    p->UnlockPixels();
    return p;
}

// A bitmap filled with magenta and its device context.
struct Canvas {
    static constexpr uint32_t kMagenta = 0xFFFF00FFu;
    Canvas(int32_t w, int32_t h) : bitmap(w, h) {
        dc = nws::DC::ForBitmap(bitmap);
        dc.FillRect(nws::Rect{0, 0, w, h}, nws::Colour{255, 0, 255, 255});
        os.dc = &dc;
    }
    uint32_t At(int32_t x, int32_t y) const { return bitmap.Pixel(x, y); }
    long Count(const yRect& r, uint32_t value) const {
        long n = 0;
        for (int32_t y = r.top; y <= r.bottom; ++y)
            for (int32_t x = r.left; x <= r.right; ++x) n += At(x, y) == value;
        return n;
    }
    nws::Bitmap bitmap;
    nws::DC dc;
    uOSData os;
};

// A headless top-level window of w x h whose root view fills it; the built-in drawers are
// registered; the view table's lock is a readers-writer lock counted in HeldViewTableLocks.
class Window : public uRootWindow_api {
public:
    Window(int32_t w, int32_t h) {
        started = nws::Startup(nws::BackendKind::kHeadless, "grid-test") == 0;
        uHWND::EnsureWidgetClass();
        nws::ClassInfo info;
        info.name = "grid-test::top";
        info.proc = nws::DefWindowProc;
        nws::RegisterClass(info);
        nws::CreateParams p;
        p.class_name = info.name;
        p.style = nws::kWsOverlappedWindow | nws::kWsVisible;
        p.rect = nws::Rect{0, 0, w, h + nws::kMenuBarHeight};
        data_.window = nws::CreateWindow(p);
        uGridDrawCell::RegisterBuiltIns(manager);
        root = std::make_unique<uRootView>(purse);
        root->SetWindow(this);
        root->SetFrame(yRect(0, 0, w - 1, h - 1));
    }
    ~Window() override {
        root.reset();
        nws::Shutdown();
    }
    uOSData* OSData() override { return &data_; }
    long GUI_LockWrite() override {
        lock_.lock();
        ++nws::HeldViewTableLocks();
        return 0;
    }
    long GUI_UnlockWrite() override {
        --nws::HeldViewTableLocks();
        lock_.unlock();
        return 0;
    }
    long GUI_LockRead() override {
        lock_.lock_shared();
        ++nws::HeldViewTableLocks();
        return 0;
    }
    long GUI_UnlockRead() override {
        --nws::HeldViewTableLocks();
        lock_.unlock_shared();
        return 0;
    }

    bool started = false;
    uGridDrawCellManager manager;
    uPurse purse{nullptr, &manager, nullptr, nullptr, nullptr, nullptr};
    std::unique_ptr<uRootView> root;

private:
    uOSData data_;
    std::shared_mutex lock_;
};

// The built-in cells' list colours (straight ARGB), as the drawing and view tests read them back.
constexpr uint32_t kMagenta = Canvas::kMagenta;
constexpr uint32_t kListB = 0xFFF4F4FFu;
constexpr uint32_t kHighlight = 0xFF0078D7u;

// A drawer manager with the built-in cells and a purse over it.
struct Registry {
    Registry() { uGridDrawCell::RegisterBuiltIns(manager); }
    uGridDrawCellManager manager;
    uPurse purse{nullptr, &manager, nullptr, nullptr, nullptr, nullptr};
};

}  // namespace gridtest
