/*
 * Feeds a one-column grid from a view of the asset manager; row indexes are resolved to assets
 * through the view on each request, so no row list is kept here. The grid sets the cursor to a
 * row, then asks for that cell's text and picture. The selection is a pair: queries go by the row,
 * while the id serves to find the row again through ReselectAsset once the view has changed. A
 * picture handed out with a token goes back through Cursor_GetPictureEnd, and a drag's record and
 * picture through Drag_End.
 */
#include "kaMediaGridSource.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaIconCache.h"
#include "kaIconMaker.h"
#include "kaShell.h"
#include "uDragRecord.h"
#include "uMenuRecord.h"
#include "yCriticalRW.h"
#include "yRecord.h"
#include "yTable.h"

enum : uint32_t { kDragAssetID = 'rsid' };

kaMediaGridSource::kaMediaGridSource(uPurse* purse, kaAssetManager* assets, kaIconMaker* icons)
    : icons_(icons), purse_(purse), assets_(assets) {}

kaMediaGridSource::~kaMediaGridSource() {
    if (view_) view_->Release();
    delete sample_;
}

// The new view is referenced before the old one is released, so setting the same view again cannot
// drop its last reference. Selection and cursor stay as they were; ReselectAsset looks the
// selected id up in the new view.
void kaMediaGridSource::SetView(kaAssetViewRef* view) {
    if (view) view->AddRef();
    if (view_) view_->Release();
    view_ = view;
}

long kaMediaGridSource::ViewID() const { return view_ ? view_->ViewID() : 0; }

int32_t kaMediaGridSource::StepIconScale(bool bigger) {
    if (bigger) {
        icon_scale_ = std::min(icon_scale_ + kIconScaleStep, kMaxIconScale);
    } else {
        icon_scale_ -= kIconScaleStep;
        // The floor is tested after the subtraction: 15 gives 10, 10 gives 5, and 5 gives 0, which
        // is put back to 5. The scale therefore cannot step down to zero.
        if (icon_scale_ < kSmallestStepped) icon_scale_ = kMinIconScale;
    }
    return icon_scale_;
}

// ---------------------------------------------------------------- rows

long kaMediaGridSource::RowCount() {
    // Frozen, no view and no asset manager all look like an empty grid, so the range checks built
    // on this count refuse every row.
    if (frozen_ || !view_ || !assets_) return 0;
    return assets_->AssetCount(view_->ViewID());
}

bool kaMediaGridSource::rows_readable(long row) const { return row >= 0 && view_ && assets_ && !frozen_; }

long kaMediaGridSource::asset_at(long row) {
    return rows_readable(row) ? assets_->AssetIDAtIndex(view_->ViewID(), row) : 0;
}

template <class Read>
bool kaMediaGridSource::read_row(long row, Read&& read) {
    // ReadAssetAt returns 0 on success. The callback runs under the asset table's read lock, so it
    // should only take what it needs and must not change assets.
    return rows_readable(row) && assets_->ReadAssetAt(view_->ViewID(), row, std::forward<Read>(read)) == 0;
}

// Goes by the row, not by selected_id_: after a refilter this may be a different asset until
// ReselectAsset has run. While frozen it gives 0 although the selection is kept.
long kaMediaGridSource::selected_asset() { return asset_at(selected_row_); }

// ---------------------------------------------------------------- selection

void kaMediaGridSource::Select_DeselectAll() {
    selected_row_ = -1;
    selected_id_ = 0;
}

void kaMediaGridSource::Select_Row(long row, bool selected) {
    // A row outside the view clears the selection even when the call is a deselect. While frozen
    // RowCount is 0, so any call ends here.
    if (row < 0 || row >= RowCount()) {
        Select_DeselectAll();
        return;
    }
    if (selected) {
        selected_row_ = row;
        selected_id_ = asset_at(row);
    } else if (row == selected_row_) {
        // The id goes only with the selection: a deselect of another row leaves both.
        Select_DeselectAll();
    }
}

void kaMediaGridSource::SelectRowAndID(long row) {
    const long id = asset_at(row);
    if (!id) {
        Select_DeselectAll();
        return;
    }
    selected_row_ = row;
    selected_id_ = id;
}

long kaMediaGridSource::SelectedAssetID(long& out) {
    out = selected_asset();
    return out != 0 ? 0 : -1;
}

long kaMediaGridSource::SelectedAssetRecord(yRecord& out) {
    const long id = selected_asset();
    if (!id || !assets_) return -1;
    return assets_->GetAsset(id, out) == 0 ? 0 : -1;
}

void kaMediaGridSource::ReselectAsset() {
    // IndexOfAsset is negative when the asset is not in the view. The frozen flag is not looked
    // at, so the row can be brought up to date while the grid reports no rows.
    const long row = selected_id_ && view_ && assets_ ? assets_->IndexOfAsset(view_->ViewID(), selected_id_) : -1;
    if (row < 0) {
        Select_DeselectAll();
        return;
    }
    selected_row_ = row;
}

// ---------------------------------------------------------------- cursor

long kaMediaGridSource::Cursor_Set(long row, long) {
    // The row is stored even when it is out of range and -1 is returned; the cell readers check it
    // again, so a bad cursor yields defaults and no picture.
    cursor_row_ = row;
    return row >= 0 && row < RowCount() ? 0 : -1;
}

long kaMediaGridSource::Cursor_Get(long& row, long& column) {
    row = cursor_row_;
    column = 0;
    return cursor_row_ < 0 || cursor_row_ >= RowCount() ? -1 : 0;
}

long kaMediaGridSource::Cursor_Next(uint32_t direction) {
    long column = 0;
    return Do_CursorNext(direction, cursor_row_, column, RowCount(), 1);
}

// Per cell and frame: reads the one variable in place under the table's read lock, no copy.
const char* kaMediaGridSource::Cursor_GetString(uint32_t data_id, const char* def) {
    const bool found = read_row(cursor_row_, [&](const yRecord& r) {
        char buffer[64];
        const char* text = r.AsCString(data_id, def, &buffer);
        // The text may lie in the local buffer or in the record, neither of which can be relied on
        // after the read, so it is copied. The returned pointer holds until the next successful
        // call.
        cursor_text_ = text ? text : "";
    });
    return found ? cursor_text_.CString() : def;
}

// Per cell and frame: only the icon cache is asked; a missing icon costs one queued job. A cached
// icon takes one read of the row's asset (the cache asked inside it) and nothing more.
grPicture* kaMediaGridSource::Cursor_GetPictureBegin(uint32_t data_id, grPicture* def, void** token) {
    (void)def;
    // The token is cleared first, so each early return, and the sample picture that this object
    // owns, leaves Cursor_GetPictureEnd nothing to release.
    if (token) *token = nullptr;
    if (data_id == kSampleColumn) {
        if (!icons_) return nullptr;
        const long w = long(icons_->IconWidth() * icon_scale_ / 100);
        const long h = long(icons_->IconHeight() * icon_scale_ / 100);
        long sw = -1, sh = -1;
        // The blank is reused while its size still fits and rebuilt after a scale step: an icon
        // width of 160 at scale 50 gives 80, at 55 gives 88. Rebuilding deletes the picture
        // returned earlier.
        if (sample_ && sample_->GetBounds(&sw, &sh) == 0 && sw == w && sh == h) return sample_;
        delete sample_;
        sample_ = new grPicture();
        sample_->Create(w, h, 0, nullptr);
        return sample_;
    }
    if (!icons_) return nullptr;
    long id = 0;
    kaIconRef* entry = nullptr;
    if (!read_row(cursor_row_, [&](const yRecord& r) {
            id = r.RecordID();
            entry = icons_->FindCachedIcon(r);
        }))
        return nullptr;
    if (!entry) {
        long status = 0;
        icons_->GetIcon(id, &entry, &status, 2, false);
        // An entry that is not ready queues a job too, but its picture is still handed out below;
        // without any entry the cell has no picture this time.
        if (!entry || status == kkaIconNotReady) icons_->QueueIconJob(id);
        if (!entry) return nullptr;
    }
    // Without a token the caller could not give the entry back, so it is released here and no
    // picture is returned.
    if (!token) {
        kaIconCache::ReleaseEntry(entry);
        return nullptr;
    }
    *token = entry;
    return entry->picture;
}

void kaMediaGridSource::Cursor_GetPictureEnd(void* token) {
    if (token) kaIconCache::ReleaseEntry(static_cast<kaIconRef*>(token));
}

// ---------------------------------------------------------------- tooltips and menus

bool kaMediaGridSource::TooltipForCell(long row, yString& out) {
    const long id = asset_at(row);
    // A nonzero id also proves that assets_ is set, which the read below relies on.
    if (!id) return false;
    bool shown = false;
    assets_->ReadAsset(id, [&](const yRecord& r) {
        const int32_t medt = r.AsInt32(kkaAssetMediaType, 0);
        // A media file shows its URL; one without a URL falls through to the default case and
        // shows its name.
        if (const char* url = medt == kkaMediaFile ? r.AsCString(kkaAssetURL, nullptr) : nullptr) {
            out = url;
            shown = true;
            return;
        }
        switch (medt) {
        case kkaNoRenderer11:
            out = kaAssetManager::Localize("d_blank_tooltip");
            shown = true;
            return;
        case kkaShot:
            return;
        default:
            if (const char* name = r.AsCString(kkaAssetName, nullptr)) {
                out = name;
                shown = true;
            }
        }
    });
    return shown;
}

// The menu is for the selected asset, not the cursor row. For anything but a media file it is left
// untouched, and the result is still 0.
long kaMediaGridSource::Cursor_GetContextMenu(yRecord& menu) {
    const long id = selected_asset();
    long medt = 0;
    if (id && assets_->AssetMediaType(id, &medt) == 0 && medt == kkaMediaFile) {
        uMenuRecord items(menu);
        items.Item_Add("open_with_finder_win", false, "cmd_open_media_file", nullptr, 0x7FFFFFFF);
        items.Item_Add("reveal_in_finder_win", false, "cmd_reveal_file", nullptr, 0x7FFFFFFF);
    }
    return 0;
}

long kaMediaGridSource::OpenSelectedFile(long kind) {
    if (kind != 1 && kind != 2) return -1;
    yRecord asset;
    if (SelectedAssetRecord(asset) != 0 || asset.AsInt32(kkaAssetMediaType, 0) != kkaMediaFile) return -1;
    const char* url = asset.AsCString(kkaAssetURL, nullptr);
    if (!url || !*url) return -1;
    return kind == 1 ? kaShell::OpenParentFolder(url) : kaShell::OpenPath(url);
}

// ---------------------------------------------------------------- manual order

long kaMediaGridSource::RenumberRows(long target, long first, long count, uint32_t key) {
    // The new indexes are worked out under the read lock and written after it is released. With
    // five rows, moving two from row 2 before row 0 gives the old rows the indexes 2, 3, 0, 1, 4;
    // moving two from row 1 before row 5 gives 0, 3, 4, 1, 2.
    if (!view_ || !assets_) return -1;
    std::vector<int32_t> ids;
    if (assets_->AssetIDs(view_->ViewID(), ids) != 0) return -1;
    const long n = long(ids.size());
    // A target inside the moved block has no place to go: the old rule numbered the block over
    // the rows before it, two rows per index.
    if (count <= 0 || first < 0 || first + count > n || target < 0 || target > n) return -1;
    if (target > first && target < first + count) return -1;
    std::vector<std::pair<int32_t, int32_t>> changes;
    {
        yTable& table = assets_->Table();
        yAutoCriticalRead lock(&table.Lock());
        for (long i = 0; i < n; ++i) {
            long index;
            if (i >= first && i < first + count)
                index = target <= first ? target + (i - first) : target - count + (i - first);
            else
                index = i + (i >= target ? count : 0) - (i > first ? count : 0);
            const yRecord* r = table.GetRecord(ids[size_t(i)]);
            // A missing record or variable counts as -1, which no index equals, so that row is put
            // down for writing.
            const int32_t now = r && r->ExistsID(key) ? r->AsInt32(key, -1) : -1;
            if (now != index) changes.emplace_back(ids[size_t(i)], int32_t(index));
        }
    }
    // Writing has to wait until the read lock above is gone, because changing an asset takes other
    // locks first.
    for (const auto& c : changes) {
        yRecord values;
        values.SetInt32(key, c.second);
        assets_->SetAssetVariables(c.first, values);
    }
    return 0;
}

// ---------------------------------------------------------------- drops in

bool kaMediaGridSource::excluded(const char* path) const {
    const unsigned long n = excluded_.Length();
    if (!n || !path) return false;
    // The length test keeps the dot's index from going below zero. For "x.crvd" and "crvd" the
    // lengths are 6 and 4, so the dot is expected at index 1.
    const size_t len = std::strlen(path);
    // The whole extension with its dot: "x.crvd" is excluded, "a.xcrvd" is not.
    if (len < n + 1 || path[len - n - 1] != '.') return false;
    return strcasecmp(path + len - n, excluded_.CString()) == 0;
}

// Files are looked at before records, so a drag holding both is judged by its files. A refused
// file drag leaves drag_over_ on and sets the action; the other refusals turn drag_over_ off and
// leave the action alone.
long kaMediaGridSource::accept_drag(yRecord* drag, u_drag_action* action, bool count_extensions, bool& accept) {
    drag_over_ = true;
    accept = true;
    const uint32_t contents = drag ? uDragRecord::GetContents(*drag) : 0;
    if (!DragDropEnabled()) {
        drag_over_ = false;
        accept = false;
        return -1;
    }
    if (contents & uDragRecord::kFiles) {
        const long files = uDragRecord::GetFileCount(*drag);
        long droppable = 0;
        for (long i = 0; i < files; ++i)
            if (!count_extensions || !excluded(uDragRecord::GetFile(*drag, i, nullptr))) ++droppable;
        if (droppable > 0) return 0;
        if (action) *action = static_cast<u_drag_action>(kRefusedFileDragAction);
        accept = false;
        return -1;
    }
    if ((contents & uDragRecord::kRecord) && CanReorder()) return 0;
    drag_over_ = false;
    accept = false;
    return -1;
}

long kaMediaGridSource::Drag_Enter(long, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                                   bool& accept) {
    Drag_SetPoint(pt, keys);
    return accept_drag(drag, action, true, accept);
}

long kaMediaGridSource::Drag_Over(long, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                                  bool& accept) {
    Drag_SetPoint(pt, keys);
    return accept_drag(drag, action, false, accept);
}

long kaMediaGridSource::Drag_Leave(long, yRecord*, const yPoint& pt, long keys) {
    Drag_SetPoint(pt, keys);
    drag_over_ = false;
    return 0;
}

long kaMediaGridSource::Drag_Drop(long, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys, long) {
    Drag_SetPoint(pt, keys);
    drag_over_ = false;
    if (action) *action = static_cast<u_drag_action>(kDropAction);
    if (!DragDropEnabled()) return -1;
    if (!drag || !assets_) return 0;
    const long files = uDragRecord::GetFileCount(*drag);
    for (long i = 0; i < files; ++i) {
        const char* path = uDragRecord::GetFile(*drag, i, nullptr);
        if (!path) continue;
        long id = 0;
        // AddMediaFile shows its own alert on failure; the rest of the drop goes on.
        if (assets_->AddMediaFile(path, nullptr, alerts_, &id) == 0) FileAdded(path);
    }
    return 0;
}

// ---------------------------------------------------------------- drags out

long kaMediaGridSource::Drag_Begin(long view_id, const yPoint& pt, yPoint* offset, yRecord** record,
                                   grPicture** picture) {
    // The base gets null outputs, so the record, picture and offset come from this method alone.
    uGridDataSource::Drag_Begin(view_id, pt, nullptr, nullptr, nullptr);
    drag_over_ = false;
    Drag_SetPoint(pt, 0);
    if (record) *record = nullptr;
    if (picture) *picture = nullptr;
    if (!DragDropEnabled() || selected_row_ < 0) return -1;
    const long id = selected_asset();
    if (!id) return -1;
    auto* drag = new yRecord();
    yRecord nested;
    nested.SetInt32(kDragAssetID, int32_t(id));
    uDragRecord::SetRecord(*drag, nested);
    // On success the record belongs to the caller until Drag_End deletes it; a caller that wants
    // none leaves it to be deleted here.
    if (record) *record = drag;
    else delete drag;
    const yRect& cell = LastClickOnCellRect();
    // The offset runs from the mouse to the cell's corner: a cell at left 100 grabbed at x 130
    // gives -30.
    if (offset) *offset = yPoint(cell.left - pt.x, cell.top - pt.y);
    if (picture) {
        // The cell's edges are inclusive: left 10 and right 59 make a width of 50.
        const long w = cell.right - cell.left + 1, h = cell.bottom - cell.top + 1;
        auto* p = new grPicture();
        if (w <= 0 || h <= 0 || p->Create(w, h, 0, nullptr) != 0) {
            delete p;
            p = nullptr;
        }
        if (p && icons_) {
            kaIconRef* entry = nullptr;
            long status = 0;
            icons_->GetIcon(id, &entry, &status, 2, false);
            if (!entry || status == kkaIconNotReady) icons_->QueueIconJob(id);
            // Only a ready icon is drawn; otherwise the drag carries the picture without it.
            if (entry && entry->picture && status != kkaIconNotReady)
                p->DrawPicture(entry->picture, yRect(w, h), 1.0f);
            kaIconCache::ReleaseEntry(entry);
        }
        *picture = p;
    }
    return 0;
}

// The base sees the record and picture before they are deleted, so the caller must not use either
// afterwards.
long kaMediaGridSource::Drag_End(long view_id, yRecord* record, grPicture* picture, u_drag_action action) {
    uGridDataSource::Drag_End(view_id, record, picture, action);
    delete record;
    delete picture;
    return 0;
}
