// uWinUtils: popup menus from records and bitmaps from resource pictures.
#include "uOSMenu.h"
#include "uPurse.h"
#include "uResources.h"
#include "uWinUtils.h"

#include "grPicture.h"
#include "yRecord.h"

uint32_t uWinUtils::DoPopup1(nws::Hwnd hwnd, nws::Point point, const yRecord& menu, long checked,
                             unsigned long flags) {
    uOSMenu_nws popup;
    // A menu that cannot be built gives 0, which CommandForPopupResult answers with null.
    if (popup.FromRecord(menu, nullptr, uOSMenu::kPositionIDs, 0) < 0) return 0;
    // checked is 1-based, and zero or less marks nothing: 3 marks the item at index 2. The item's
    // 'dim.' state is passed along because set_item_state takes it together with the mark.
    if (checked > 0 && checked <= popup.ItemCount()) {
        const yRecord* item = menu.Child((unsigned long)(checked - 1));
        popup.set_item_state(checked - 1, item && item->AsBool('dim.', false), true);
    }
    // kTpmReturnCmd makes the call return the chosen id instead of sending a command message. Flag
    // 1 leaves out selection with the right button.
    uint32_t track = nws::kTpmReturnCmd | nws::kTpmNoNotify | ((flags & 1) ? 0u : uint32_t(nws::kTpmRightButton));
    return nws::TrackPopupMenu(popup.NativeMenu(), track, nws::ClientToScreen(hwnd, point), hwnd);
}

uint32_t uWinUtils::DoPopup1(nws::Hwnd hwnd, const yRecord& menu, long checked, unsigned long flags) {
    // The menu opens at the lower left corner of the client area.
    return DoPopup1(hwnd, nws::Point{0, nws::GetClientRect(hwnd).h}, menu, checked, flags);
}

std::unique_ptr<nws::Bitmap> uWinUtils::PNGFromResources(uPurse& purse, const char* name) {
    if (!name || !*name || !purse.Resources()) return nullptr;
    yString path;
    if (purse.Resources()->GetResourcePath(name, &path, false) < 0) return nullptr;
    grPicture picture;
    if (picture.ReadFromFile(path.CString()) != 0) return nullptr;
    auto bitmap = std::make_unique<nws::Bitmap>();
    if (nws::BitmapFromPicture(picture, *bitmap) != 0 || !bitmap->Valid()) return nullptr;
    return bitmap;
}

uWinUtils_ImageHolder::uWinUtils_ImageHolder(uPurse& purse, const char** names, long count) {
    // A picture that fails to load still takes a slot, as null, so indexes keep matching the names
    // array.
    for (long i = 0; names && i < count; ++i) images_.push_back(uWinUtils::PNGFromResources(purse, names[i]));
}

const nws::Bitmap* uWinUtils_ImageHolder::ImageByIndex(long index) const {
    if (index < 0 || index >= long(images_.size())) return nullptr;
    return images_[size_t(index)].get();
}
