/*
 * Ties the module into yBoot's start and stop, turns capture preferences into device settings, and
 * carries a 3D device reset through the open documents. A static yBoot object holds the startup
 * and shutdown functions; the export preset table set up by the first is destroyed by the second.
 * For a reset, the documents' theaters are write-locked, the renderers of both players that can be
 * reset are gathered, and the buffer group's reset manager gets them in one call. References and
 * locks are given back before a failure is reported.
 */
#include "hobbModule.h"

#include <cstring>

#include "hDocument.h"
#include "kaExportPresetTable.h"
#include "kaAssetManager.h"
#include "kaKeyNames.h"
#include "kaMachine.h"
#include "kaPrefsRecord.h"
#include "kaTheaterPlayer.h"
#include "neBuffer.h"
#include "neNerva.h"
#include "neNuvAssets.h"
#include "neRenderer.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "yBoot.h"
#include "yErrCodeManager.h"
#include "yRecord.h"
#include "yTrace.h"

void hobb_Module() {}

void hobb_Startup() {
    yBoot::Depends('korb', yKorb::boot_Module);
    kaRegisterKeyNames();
    kaExportPresetTable::Default();
    kaMachine::ComputeMachineId();
    if (*kaMachine::MachineId()) kaAssetManager::SetMachineID(kaMachine::MachineId());
    yErrCodeManager::RegisterCodeRange(-11000, -8999, "hobb errors");
}

void hobb_Shutdown() { kaExportPresetTable::DestroyDefault(); }

static yBoot g_hobb_boot(hobb_Startup, hobb_Shutdown, khobbModuleID);

void CapturePrefsToDeviceSettings(yRecord* prefs, yRecord& out) {
    kaPrefsRecord binder(prefs);
    const yRecord* page = prefs ? binder.GetAdvancedPage() : nullptr;
    int32_t quality = 1, deinterlace = 0;
    if (page) {
        // A page without this preference counts as 'redu' and gives quality 1, but a value not
        // listed gives 0. With no page at all the starting values stand: quality 1, deinterlace 0.
        switch (page->As4CCCC(kaPrefCaptureDeviceSize, 'redu')) {
        case 'low.': quality = 0; break;
        case 'redu': quality = 1; break;
        case 'nati': quality = 2; break;
        default: quality = 0; break;
        }
        deinterlace = page->As4CCCC(kaPrefDeviceDeinterlace, 0) == 'blnd' ? 1 : 0;
    }
    out.SetInt32(khobbCaptureQuality, quality);
    out.SetInt32(khobbCaptureDeinterlace, deinterlace);
}

void RegisterForDeviceReset(neBufferGroup* group, long observer_id) {
    if (!group) return;
    neXID3DResetManager* manager = nullptr;
    // A group that does not offer the manager is passed over quietly. The reference obtained here
    // is released once the observer is registered.
    if (group->QueryInterface(kneXID3DResetManager, reinterpret_cast<void**>(&manager)) != 0 || !manager) return;
    manager->RegisterObserver(observer_id);
    manager->Release();
}

namespace {
// Every renderer of the list that answers "neXID3DResetable", one reference each.
void collect_resettables(neRendererList* list, std::vector<xIUnknown*>& out) {
    if (!list) return;
    std::vector<int32_t> tracks;
    list->TrackIDs(tracks);
    for (int32_t track : tracks) {
        neRenderer* r = nullptr;
        // Each borrowed renderer is returned within its own turn of the loop. What stays in out is
        // the reference from QueryInterface, which HandleDeviceReset releases after the reset.
        if (!list->BorrowRenderer(track, &r) || !r) continue;
        xIUnknown* resettable = nullptr;
        if (r->QueryInterface(kneXID3DResetable, reinterpret_cast<void**>(&resettable)) == 0 && resettable)
            out.push_back(resettable);
        list->ReturnRenderer(track);
    }
}
}  // namespace

long HandleDeviceReset(neBufferGroup* group, const std::vector<hDocument*>& documents, uPurse* purse,
                       const yRecord* message, long (*alert)(uPurse*, const char*, const char*)) {
    if (!group) return -1;
    neXID3DResetManager* manager = nullptr;
    if (group->QueryInterface(kneXID3DResetManager, reinterpret_cast<void**>(&manager)) != 0 || !manager) return -1;
    std::vector<neTheater*> locked;
    for (hDocument* d : documents) {
        neTheater* t = d ? d->Theater() : nullptr;
        // Only theaters whose lock was obtained are noted, so the unlocking below matches the
        // locking exactly.
        if (t && t->LockWrite() == 0) locked.push_back(t);
    }
    std::vector<xIUnknown*> resettables;
    for (hDocument* d : documents) {
        if (!d) continue;
        for (kaTheaterPlayer* p : {d->FirstPlayer(), d->SecondPlayer()})
            if (p) collect_resettables(p->RendererList(), resettables);
    }
    // The theaters stay write-locked for the whole reset, and the gathered references are held
    // until it returns.
    const long result = manager->Reset(resettables.data(), long(resettables.size()), message);
    for (xIUnknown* r : resettables) r->Release();
    for (neTheater* t : locked) t->UnlockWrite();
    manager->Release();
    // By now the locks are gone, so the alert runs without this function holding a theater. A null
    // alert leaves just the trace note.
    if (result != 0) {
        yTraceNote("HandleDeviceReset - the reset failed (%ld)\n", result);
        if (alert) alert(purse, "app_no_3d_header", "app_no_3d_body");
    }
    return result;
}
