/*
 * Stores a list of GUI widgets as children of record_, each child holding its kind under "type"
 * plus its name, title and values. The Set methods go through put_widget, which updates the child
 * with the same kind and name or adds one, so repeating a call does not add a second widget. The
 * Info getters take a child index and go through widget, which checks the kind. Without a record_
 * the setters and Info getters return -1, while WidgetCount and WidgetType give 0.
 */
#include "yGUIAccessor.h"

#include "yRecord.h"
#include "yString.h"

namespace {
// Values are set without telling observers.
constexpr char kSilent = 2;
const char* const kVector[4] = {"vector[0]", "vector[1]", "vector[2]", "vector[3]"};
}  // namespace

// Kind and name must both match, so a slider and a popup may share a name. A new child comes back
// without either; put_widget fills them in.
yRecord* yGUIAccessor::find_or_create(const char* name, int32_t kind) {
    if (!name)
        name = "";
    for (unsigned long i = 0; i < record_->ChildCount(); ++i) {
        yRecord* c = record_->Child(i);
        if (c->AsInt32("type", 0) == kind && yString(c->AsCString("name", "")) == yString(name))
            return c;
    }
    yRecord* c = new yRecord;
    // On a refused add the child is still ours and must be deleted.
    if (record_->AddChild(c) == -1) {
        delete c;
        return nullptr;
    }
    return c;
}

yRecord* yGUIAccessor::put_widget(const char* name, const char* title, int32_t kind) {
    yRecord* c = record_ ? find_or_create(name, kind) : nullptr;
    if (c) {
        c->SetInt32("type", kind, kSilent);
        c->SetCString("name", name, kSilent);
        c->SetCString("title", title, kSilent);
    }
    return c;
}

// index counts children of all kinds together: if child 0 is a slider and child 1 a popup,
// GetPopupInfo(0) returns -1 and GetPopupInfo(1) works.
yRecord* yGUIAccessor::widget(long index, int32_t kind) const {
    if (!record_ || index < 0)
        return nullptr;
    yRecord* c = record_->Child((unsigned long)index);
    return c && c->AsInt32("type", 0) == kind ? c : nullptr;
}

long yGUIAccessor::SetSlider(const char* name, const char* title, float min, float max, float value) {
    yRecord* c = put_widget(name, title, kSlider);
    if (!c)
        return -1;
    c->SetFloat("min", min, kSilent);
    c->SetFloat("max", max, kSilent);
    c->SetFloat("value", value, kSilent);
    return 0;
}

long yGUIAccessor::SetPopup(const char* name, const char* title, long value) {
    yRecord* c = put_widget(name, title, kPopup);
    if (!c)
        return -1;
    c->SetInt32("value", int32_t(value), kSilent);
    return 0;
}

long yGUIAccessor::SetPosition(const char* name, const char* title, const char* user_info, const float* vector) {
    yRecord* c = put_widget(name, title, kPosition);
    if (!c)
        return -1;
    c->SetCString("user_info", user_info, kSilent);
    // A null vector stores four zeros, so old values do not remain.
    for (int i = 0; i < 4; ++i)
        c->SetFloat(kVector[i], vector ? vector[i] : 0.0f, kSilent);
    return 0;
}

long yGUIAccessor::WidgetCount() const { return record_ ? long(record_->ChildCount()) : 0; }

long yGUIAccessor::WidgetType(long index) const {
    if (!record_ || index < 0)
        return 0;
    yRecord* c = record_->Child((unsigned long)index);
    return c ? c->AsInt32("type", 0) : 0;
}

long yGUIAccessor::GetSliderInfo(long index, yString& name, yString& title, float& min, float& max,
                                 float& value) const {
    // Looked up before any output is written, so on -1 the caller's variables keep their values.
    yRecord* c = widget(index, kSlider);
    if (!c)
        return -1;
    name = c->AsCString("name", "");
    title = c->AsCString("title", "");
    min = c->AsFloat("min", 0.0f);
    max = c->AsFloat("max", 0.0f);
    value = c->AsFloat("value", 0.0f);
    return 0;
}

long yGUIAccessor::GetPopupInfo(long index, yString& name, yString& title, long& value) const {
    yRecord* c = widget(index, kPopup);
    if (!c)
        return -1;
    name = c->AsCString("name", "");
    title = c->AsCString("title", "");
    value = c->AsInt32("value", 0);
    return 0;
}

long yGUIAccessor::GetPositionInfo(long index, yString& name, yString& title, yString& user_info,
                                   float* vector) const {
    yRecord* c = widget(index, kPosition);
    if (!c)
        return -1;
    name = c->AsCString("name", "");
    title = c->AsCString("title", "");
    user_info = c->AsCString("user_info", "");
    // vector may be null when only the texts are wanted.
    for (int i = 0; i < 4 && vector; ++i)
        vector[i] = c->AsFloat(kVector[i], 0.0f);
    return 0;
}
