/*
 * Turns the "stream" children of a movie record into numbered grid rows and formats their cells.
 * Rows are counted and found by walking the children at each call, so an index stays right only
 * until the record's children change. Cursor_Set picks the row that the later string and check box
 * calls work on, while the selection is kept apart from that cursor.
 */
#include "WMediaStreamDataSource.h"

#include <cstdio>
#include <cstring>

#include "WMediaSummary.h"
#include "foMediaRecord.h"

namespace {

bool is_stream(const yRecord& r) {
    const char* tag = r.XMLTag();
    return tag && std::strcmp(tag, "stream") == 0;
}

}  // namespace

long WMediaStreamDataSource::Rows(const yRecord& movie) {
    long n = 0;
    for (unsigned long i = 0; i < movie.ChildCount(); ++i) n += is_stream(*movie.Child(i));
    return n;
}

// The index counts streams only: with the children stream, other, stream, index 1 is the third
// child.
yRecord* WMediaStreamDataSource::Row(yRecord& movie, long index) {
    if (index < 0) return nullptr;
    for (unsigned long i = 0; i < movie.ChildCount(); ++i) {
        yRecord* r = movie.Child(i);
        if (is_stream(*r) && index-- == 0) return r;
    }
    return nullptr;
}

std::string WMediaStreamDataSource::BitRateText(const yRecord& row) {
    // The row alone, enabled, through the one total rule.
    yRecord movie("movie");
    yRecord* copy = yRecord::CopySubtree(row, false);
    if (!copy) return "0 k";
    copy->SetBool('mena', true);
    movie.AddChild(copy);
    char text[32];
    // Integer division drops the rest, so 355999 bits would read "355 k".
    std::snprintf(text, sizeof text, "%ld k", WMediaTotalBitRate(movie) / 1000);
    return text;
}

long WMediaStreamDataSource::RowCount() { return movie_ ? Rows(*movie_) : 0; }

// Selecting a row out of range clears the selection; deselecting a row other than the selected one
// changes nothing.
void WMediaStreamDataSource::Select_Row(long row, bool selected) {
    if (selected) selected_ = row >= 0 && row < RowCount() ? row : -1;
    else if (row == selected_) selected_ = -1;
}

long WMediaStreamDataSource::SelectedRow() {
    // Rows may have gone since the selection was made, so one past the end is dropped here for
    // good and does not return when rows are added.
    if (selected_ >= RowCount()) selected_ = -1;
    return selected_;
}

long WMediaStreamDataSource::Cursor_Set(long row, long column) {
    if (row < 0 || row >= RowCount()) return -1;
    row_ = row;
    column_ = column;
    return 0;
}

long WMediaStreamDataSource::Cursor_Get(long& row, long& column) {
    row = row_;
    column = column_;
    return 0;
}

long WMediaStreamDataSource::Cursor_Next(uint32_t direction) {
    return Do_CursorNext(direction, row_, column_, RowCount(), ColCount());
}

const char* WMediaStreamDataSource::Cursor_GetString(uint32_t data_id, const char* def) {
    yRecord* row = movie_ ? Row(*movie_, row_) : nullptr;
    if (!row) return def;
    const yRecord* video = WMediaFirstTrack(*row, kfoVideo);
    const yRecord* audio = WMediaFirstTrack(*row, kfoAudio);
    if (!video && !audio) return "<none>";
    char text[64];
    text[0] = 0;
    if (data_id == kBitRate) {
        text_ = BitRateText(*row);
        return text_.c_str();
    }
    if (data_id == kFrameRate) {
        if (video) std::snprintf(text, sizeof text, "%g fps", double(foMediaRecord(*video).FPS()));
    } else if (data_id == kSize) {
        if (video) {
            foMediaRecord v(*video);
            std::snprintf(text, sizeof text, "%ld x %ld", long(v.Width()), long(v.Height()));
        }
    } else {
        return def;
    }
    text_ = text;
    return text_.c_str();
}

bool WMediaStreamDataSource::Cursor_GetCheckbox(uint32_t, bool def) {
    yRecord* row = movie_ ? Row(*movie_, row_) : nullptr;
    return row ? row->AsBool('mena', false) : def;
}

void WMediaStreamDataSource::Cursor_SetCheckbox(uint32_t, bool value) {
    if (yRecord* row = movie_ ? Row(*movie_, row_) : nullptr) row->SetBool('mena', value);
}
