// Text fields: caret and deletion by pango's cursor positions, selection, the clipboard, a caret
// blinking on a window timer. Indices are characters (code points) of the field's text.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>

#include "uwKinds.h"
#include "uwTheme.h"

namespace {

constexpr size_t kPasteCap = 64 * 1024;
const char kBullet[] = "\xE2\x80\xA2";

size_t byte_of(const std::string& s, long index) {
    size_t at = 0;
    for (long i = 0; i < index && at < s.size(); ++i) {
        ++at;
        while (at < s.size() && (uint8_t(s[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    else if (c < 0x10000) out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    else out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)), out += char(0x80 | ((c >> 6) & 0x3F)),
         out += char(0x80 | (c & 0x3F));
}

}  // namespace

long uwTextField::CharCount(const std::string& text) {
    long n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string uwTextField::Sanitise(const std::string& in, bool numeric, const std::string& current, long at,
                                  long room_chars, size_t max_bytes) {
    // Only valid UTF-8 passes; whole characters only.
    const char* end = nullptr;
    std::string valid;
    const char* p = in.c_str();
    size_t n = std::min(in.size(), max_bytes);
    while (!g_utf8_validate(p, gssize(n), &end)) n = size_t(end - p);
    valid.assign(p, n);
    std::string out;
    bool minus = current.find('-') != std::string::npos, point = current.find('.') != std::string::npos;
    long count = 0;
    for (const char* c = valid.c_str(); *c && count < room_chars; c = g_utf8_next_char(c)) {
        char32_t u = g_utf8_get_char(c);
        if (u == '\r' || u == '\n' || u == '\t') u = ' ';
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) continue;
        if (numeric) {
            const bool first = at + count == 0;
            if (u == '-' && (!first || minus)) continue;
            if (u == '.' && point) continue;
            if (u != '-' && u != '.' && (u < '0' || u > '9')) continue;
            minus |= u == '-';
            point |= u == '.';
        }
        append_utf8(out, u);
        ++count;
    }
    return out;
}

void uwTextField::sync() {
    if (!text_written_.exchange(false)) return;
    uwViewLock lock(*this, false);
    password_ = AsBool('pass');
    numeric_ = AsBool('numb');
    limit_ = AsInt32('tLim', 0);
    has_command_ = ExistsID('cmd.');
    just_ = *AsCString('just', "l");
    font_ = WidgetFont();
    const char* text = AsCString('text', "");
    if (edit_ != text) {
        // An application's write: the caret goes to the end unless the text is the field's own.
        edit_ = text;
        caret_ = anchor_ = CharCount(edit_);
    }
    caret_ = std::min(caret_, CharCount(edit_));
    anchor_ = std::min(anchor_, CharCount(edit_));
}

void uwTextField::variable_changing(uint32_t id, bool before, bool changed) {
    if (!before && (id == 'text' || id == 'pass' || id == 'numb' || id == 'tLim' || id == 'cmd.' || id == 'fnID' ||
                    id == 'size' || id == 'just'))
        text_written_ = true;
    uwWidget::variable_changing(id, before, changed);
}

std::string uwTextField::shown() const {
    if (!password_) return edit_;
    std::string out;
    for (long i = CharCount(edit_); i > 0; --i) out += kBullet;
    return out;
}

void uwTextField::ensure_layout() {
    if (!font_) font_ = WidgetFont();
    field_.Ensure(shown().c_str(), font_, 0, false);
}

int32_t uwTextField::x_of(long index) {
    ensure_layout();
    const std::string s = shown();
    PangoRectangle pos;
    pango_layout_index_to_pos(field_.Layout(), int(byte_of(s, index)), &pos);
    return pos.x / PANGO_SCALE;
}

int32_t uwTextField::origin() {
    ensure_layout();
    const int32_t room = std::max(1, int32_t(Width()) - 2 * uwTheme::kTextPad);
    const int32_t free = room - field_.Width();
    if (free <= 0 || scroll_x_ > 0) return uwTheme::kTextPad - scroll_x_;
    if (just_ == 'c' || just_ == 'h') return uwTheme::kTextPad + free / 2;
    if (just_ == 'r') return uwTheme::kTextPad + free;
    return uwTheme::kTextPad;
}

long uwTextField::index_at(int32_t x) {
    ensure_layout();
    const std::string s = shown();
    int byte = 0, trailing = 0;
    pango_layout_xy_to_index(field_.Layout(), (x - origin()) * PANGO_SCALE, 0, &byte, &trailing);
    long index = long(g_utf8_pointer_to_offset(s.c_str(), s.c_str() + std::min<size_t>(size_t(byte), s.size())));
    return std::min(index + trailing, CharCount(edit_));
}

long uwTextField::move(long from, int direction, bool word) {
    ensure_layout();
    int n = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(field_.Layout(), &n);
    const long count = CharCount(edit_);
    long at = from;
    do {
        at += direction;
        if (at <= 0) return 0;
        if (at >= count) return count;
    } while (at < n && !(word ? (direction < 0 ? attrs[at].is_word_start : attrs[at].is_word_end)
                              : attrs[at].is_cursor_position));
    return at;
}

void uwTextField::select_word(long at) {
    ensure_layout();
    int n = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(field_.Layout(), &n);
    long s = at, e = at;
    while (s > 0 && s < n && !attrs[s].is_word_start) --s;
    while (e < CharCount(edit_) && e < n && !attrs[e].is_word_end) ++e;
    anchor_ = s;
    caret_ = e;
}

std::string uwTextField::selected() const {
    const long a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
    const size_t from = byte_of(edit_, a);
    return edit_.substr(from, byte_of(edit_, b) - from);
}

void uwTextField::commit() {
    Gesture([&] { SetCString('text', edit_.c_str(), 0); });
    text_written_ = false;   // our own write
    scroll_to_caret();
    caret_on_ = true;
    Invalidate();
}

void uwTextField::erase(long from, long to) {
    if (from == to) return;
    const size_t a = byte_of(edit_, std::min(from, to)), b = byte_of(edit_, std::max(from, to));
    edit_.erase(a, b - a);
    caret_ = anchor_ = std::min(from, to);
}

void uwTextField::insert(const std::string& utf8, size_t max_bytes) {
    sync();
    const long selection = std::abs(caret_ - anchor_);
    std::string rest = edit_;
    const long from = std::min(caret_, anchor_);
    {
        const size_t a = byte_of(rest, from), b = byte_of(rest, std::max(caret_, anchor_));
        rest.erase(a, b - a);
    }
    const long room = limit_ > 0 ? std::max(0L, limit_ - CharCount(rest)) : 0x7FFFFFFF;
    const std::string add = Sanitise(utf8, numeric_, rest, from, room, max_bytes);
    if (add.empty() && selection == 0) return;
    erase(caret_, anchor_);
    edit_.insert(byte_of(edit_, caret_), add);
    caret_ = anchor_ = caret_ + CharCount(add);
    commit();
}

void uwTextField::scroll_to_caret() {
    const int32_t room = std::max(1, int32_t(Width()) - 2 * uwTheme::kTextPad);
    const int32_t x = x_of(caret_);
    if (x - scroll_x_ > room) scroll_x_ = x - room;
    if (x < scroll_x_) scroll_x_ = x;
    const int32_t total = field_.Width();
    scroll_x_ = std::max(0, std::min(scroll_x_, std::max(0, total - room)));
}

void uwTextField::MouseDown(nws::Point p, uint32_t keys, bool double_click) {
    sync();
    const long at = index_at(p.x);
    if (double_click) {
        select_word(at);
    } else {
        caret_ = at;
        if (!(keys & nws::kMkShift)) anchor_ = at;
        selecting_ = true;
    }
    caret_on_ = true;
    Invalidate();
}

void uwTextField::MouseMove(nws::Point p, uint32_t) {
    if (!selecting_) return;
    const long at = index_at(p.x);
    if (at != caret_) {
        caret_ = at;
        scroll_to_caret();
        Invalidate();
    }
}

void uwTextField::MouseUp(nws::Point, uint32_t) { selecting_ = false; }

bool uwTextField::KeyDown(uint32_t vk, uint32_t mods) {
    sync();
    const bool shift = mods & nws::kMkShift, control = mods & nws::kMkControl;
    auto place = [&](long at) {
        caret_ = at;
        if (!shift) anchor_ = at;
        caret_on_ = true;
        scroll_to_caret();
        Invalidate();
        return true;
    };
    const long count = CharCount(edit_);
    switch (vk) {
    case nws::kVkLeft: return place(!shift && caret_ != anchor_ ? std::min(caret_, anchor_) : move(caret_, -1, control));
    case nws::kVkRight: return place(!shift && caret_ != anchor_ ? std::max(caret_, anchor_) : move(caret_, 1, control));
    case nws::kVkHome: return place(0);
    case nws::kVkEnd: return place(count);
    case nws::kVkBack:
        if (caret_ == anchor_) anchor_ = move(caret_, -1, false);
        if (caret_ == anchor_) return true;
        erase(caret_, anchor_);
        commit();
        return true;
    case nws::kVkDelete:
        if (caret_ == anchor_) anchor_ = move(caret_, 1, false);
        if (caret_ == anchor_) return true;
        erase(caret_, anchor_);
        commit();
        return true;
    case nws::kVkReturn:
        if (!has_command_) return false;
        Gesture([&] { Touch('cmd.'); });
        return true;
    default: break;
    }
    if (control && !shift) {
        switch (vk) {
        case 'A':
            anchor_ = 0;
            caret_ = count;
            Invalidate();
            return true;
        case 'C':
        case 'X':
            // A password never leaves the field.
            if (password_ || caret_ == anchor_) return true;
            nws::SetClipboardText(selected().c_str());
            if (vk == 'X') {
                erase(caret_, anchor_);
                commit();
            }
            return true;
        case 'V':
            insert(nws::GetClipboardText(), kPasteCap);
            return true;
        default: break;
        }
    }
    return false;
}

void uwTextField::Char(char32_t c) {
    if (c < 0x20 || c == 0x7F) return;
    if (nws::GetKeyState(nws::kVkControl) < 0 && nws::GetKeyState(nws::kVkAlt) >= 0) return;
    std::string s;
    append_utf8(s, c);
    insert(s, kPasteCap);
}

void uwTextField::FocusChanged(bool focused) {
    Gesture([&] { SetBool('focu', focused, 0); });
    if (focused) {
        caret_on_ = true;
        nws::SetTimer(GetHWND(), kCaretTimer, uwTheme::kCaretBlinkMs);
    } else {
        nws::KillTimer(GetHWND(), kCaretTimer);
        selecting_ = false;
    }
}

void uwTextField::Timer(uintptr_t id) {
    if (id != kCaretTimer) return;
    caret_on_ = !caret_on_;
    Invalidate();
}

void uwTextField::Draw(nws::DC& dc, const nws::Rect& client) {
    sync();
    const bool ghost = IsGhosted(true);
    dc.FillRect(client, ghost ? uwTheme::kDisabledFace : uwTheme::kFieldBack);
    dc.FrameRect(client, ghost ? uwTheme::kDisabledBorder : HasFocus() ? uwTheme::kAccent : uwTheme::kFieldBorder);
    ensure_layout();
    const int32_t y = (client.h - field_.Height()) / 2;
    const int32_t x0 = origin();
    dc.Save();
    dc.ClipRect(nws::Rect{1, 1, client.w - 2, client.h - 2});
    if (caret_ != anchor_ && HasFocus()) {
        const int32_t a = x_of(std::min(caret_, anchor_)), b = x_of(std::max(caret_, anchor_));
        dc.FillRect(nws::Rect{x0 + a, y, b - a, field_.Height()}, uwTheme::SelectionBack());
    }
    field_.Draw(dc, x0, y, ghost ? uwTheme::kDisabledText : uwTheme::kText);
    if (HasFocus() && caret_on_ && !ghost) dc.FillRect(nws::Rect{x0 + x_of(caret_), y, 1, field_.Height()}, uwTheme::kText);
    dc.Restore();
}
