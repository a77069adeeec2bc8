// A view over one record whose children describe adjustable parameters (widgets): sliders with a
// range, pop-up menus with a selected index, positions with four numbers. A component fills the
// record; a panel reads it back widget by widget. The view keeps only the reference to the record;
// the caller holds the record's table lock, if it has one, as for any record access.
#pragma once
#include <cstdint>

class yRecord;
class yString;

class yGUIAccessor {
public:
    // Widget kinds, the child's "type".
    static constexpr int32_t kSlider = 'slid';
    static constexpr int32_t kPopup = 'popu';
    static constexpr int32_t kPosition = 'posn';

    explicit yGUIAccessor(yRecord& record) : record_(&record) {}
    // A view over no record answers -1 to every setter and getter.
    explicit yGUIAccessor(yRecord* record) : record_(record) {}

    // Find the child of that kind and name, or append one; then set its values without
    // notification. -1 without a record, else 0.
    long SetSlider(const char* name, const char* title, float min, float max, float value);
    long SetPopup(const char* name, const char* title, long value);
    long SetPosition(const char* name, const char* title, const char* user_info, const float* vector);

    long WidgetCount() const;
    // The index-th child's "type"; 0 when there is no such child.
    long WidgetType(long index) const;

    // Read the index-th child when it is of that kind (missing texts give empty texts, missing
    // numbers 0); -1, outputs untouched, without a record, without such a child, or for another kind.
    long GetSliderInfo(long index, yString& name, yString& title, float& min, float& max, float& value) const;
    long GetPopupInfo(long index, yString& name, yString& title, long& value) const;
    long GetPositionInfo(long index, yString& name, yString& title, yString& user_info, float* vector) const;

private:
    yRecord* find_or_create(const char* name, int32_t kind);
    // The named widget of this kind, made if missing, with its kind, name and title set.
    yRecord* put_widget(const char* name, const char* title, int32_t kind);
    yRecord* widget(long index, int32_t kind) const;

    yRecord* record_;
};
