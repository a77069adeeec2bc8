// A window stand-in for view tests: a view table "view hierarchy" whose root record is a uRootView
// with the described view as its child, the table's lock behind the GUI lock calls (keeping
// nws::HeldViewTableLocks as the real window does) and a spy observer registered as a sash is.
#pragma once
#include <cstring>
#include <memory>

#include "nws.h"
#include "observer_probe.h"
#include "uPurse.h"
#include "uUrv.h"
#include "uView.h"
#include "yObserver.h"
#include "yTable.h"

inline uPurse& TestPurse() {
    static uTrackingState tracking;
    static uPurse purse(nullptr, nullptr, nullptr, nullptr, &tracking, nullptr);
    return purse;
}

// A description element made in code: tag and attributes by name.
inline yRecord Element(const char* tag, std::initializer_list<std::pair<const char*, const char*>> attributes = {}) {
    static const long registered = uUrv::RegisterVocabulary();
    (void)registered;
    yRecord r(tag);
    for (auto& [name, value] : attributes) r.SetAuto(name, value, 2);
    return r;
}

class ViewTestWindow : public uRootWindow_api {
public:
    // Takes the described root view (may be null); native: GetOSData_Root gives a handle.
    explicit ViewTestWindow(uView* content = nullptr, bool native = true) {
        root_ = new uRootView(TestPurse());
        if (content) root_->AddChildView(content);
        root_->SetVisibility(false);
        root_->SetWindow(this);
        data_.window = native ? 1 : 0;
        table_ = std::make_unique<yTable>("view hierarchy", 0, root_);
        handler_.AddObserver(&spy_);
    }
    ~ViewTestWindow() override {
        spy_.RemoveFromOwner();
        table_.reset();
    }

    uOSData* OSData() override { return &data_; }
    long GUI_LockWrite() override {
        ++write_locks;
        long r = table_->LockWrite();
        if (r == 0) ++nws::HeldViewTableLocks();
        return r;
    }
    long GUI_UnlockWrite() override {
        table_->UnlockWrite();
        --nws::HeldViewTableLocks();
        return 0;
    }
    long GUI_LockRead() override {
        long r = table_->LockRead();
        if (r == 0) ++nws::HeldViewTableLocks();
        return r;
    }
    long GUI_UnlockRead() override {
        table_->UnlockRead();
        --nws::HeldViewTableLocks();
        return 0;
    }

    // What a sash registers: 'cmd.' of every record, 'mima', 'szby' and 'snap' of the root.
    void ObserveAsSash() {
        const long id = spy_.ObserverID();
        table_->Observe(id, -1, 'cmd.');
        for (uint32_t v : {uint32_t('mima'), uint32_t('szby'), uint32_t('snap')}) table_->Observe(id, root_->RecordID(), v);
    }
    // Every change of every record.
    void ObserveAll() { table_->Observe(spy_.ObserverID(), -1, yTable::kAny); }
    // Delivers what is queued; the messages received so far.
    std::vector<ReceivedMessage>& Messages() {
        while (handler_.ObserveOneMessage() == 0) {}
        return spy_.Received();
    }
    // 'Rmod' messages whose new values carry the variable.
    long Changes(uint32_t variable) {
        long n = 0;
        for (auto& m : Messages())
            if (m.what == 'Rmod' && m.new_values && m.new_values->ExistsID(variable)) ++n;
        return n;
    }
    void ClearMessages() { Messages().clear(); }

    uRootView* Root() { return root_; }
    uView* Content() { return root_->Child(0); }
    yTable& Table() { return *table_; }

    // Sizes bottom-up and the root laid out in (0, 0, width - 1, height - 1), under the write lock.
    void Install(long width, long height) {
        GUI_LockWrite();
        root_->AttachToWindow();
        root_->SetFrame(yRect(0, 0, width - 1, height - 1));
        GUI_UnlockWrite();
    }

    long write_locks = 0;

private:
    uOSData data_;
    uRootView* root_ = nullptr;
    std::unique_ptr<yTable> table_;
    yObserverHandler handler_{"view test"};
    ProbeObserver spy_;
};
