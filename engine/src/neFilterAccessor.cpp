/*
 * Reads and edits a filter record in place: its two names are variables of the record, and its
 * parameters are child records holding a name, a type and a value. A parameter's index is its
 * position among the children, and the Param_Add methods go through find_or_add, which reuses a
 * parameter of the same name or appends one. No lock is taken and no undo entry is pushed here, so
 * a caller that needs either has to see to it.
 */
#include "neFilterAccessor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "neKeys.h"
#include "yRecord.h"
#include "yString.h"

long neFilterAccessor::GetFilterInfo(yString& display_name, yString& type_name) const {
    if (!filter_)
        return -1;
    display_name = filter_->AsCString(kneFilterDisplayName, "");
    type_name = filter_->AsCString(kneFilterType, "");
    return 0;
}

long neFilterAccessor::SetFilterInfo(const char* display_name, const char* type_name) {
    if (!filter_)
        return -1;
    filter_->SetCString(kneFilterDisplayName, display_name ? display_name : "", 0);
    filter_->SetCString(kneFilterType, type_name ? type_name : "", 0);
    return 0;
}

long neFilterAccessor::Param_Count() const { return filter_ ? long(filter_->ChildCount()) : 0; }

// The one bounds check behind the index-based methods; null covers a missing filter as well as a
// bad index.
yRecord* neFilterAccessor::param(long index) const {
    if (!filter_ || index < 0 || index >= long(filter_->ChildCount()))
        return nullptr;
    return filter_->Child(index);
}

// Gives the first match when names repeat. Children without a name are skipped but still counted,
// so the result stays a valid child index.
long neFilterAccessor::Param_Index(const char* name) const {
    if (!filter_ || !name)
        return -1;
    yRecordIterator it(*filter_);
    long i = 0;
    for (it.Init(); it(); it.Next(), ++i) {
        const char* n = it()->AsCString(kneParamName);
        if (n && strcmp(n, name) == 0)
            return i;
    }
    return -1;
}

uint32_t neFilterAccessor::Param_Type(long index) const {
    yRecord* p = param(index);
    return p ? p->AsUInt32(kneParamType, 0) : 0;
}

long neFilterAccessor::Param_Name(long index, yString& out) const {
    yRecord* p = param(index);
    if (!p)
        return -1;
    out = p->AsCString(kneParamName, "");
    return 0;
}

// The ExistsID test tells a missing value from a stored 0. The parameter's type is not checked.
long neFilterAccessor::Param_GetFloat(long index, float* out) const {
    yRecord* p = param(index);
    if (!p || !out || !p->ExistsID(kneParamValue))
        return -1;
    *out = p->AsFloat(kneParamValue, 0.0f);
    return 0;
}

long neFilterAccessor::Param_GetImageID(long index, int32_t* out) const {
    yRecord* p = param(index);
    if (!p || !out || !p->ExistsID(kneParamValue))
        return -1;
    *out = p->AsInt32(kneParamValue, 0);
    return 0;
}

// Parsed into v first, so out changes only when four numbers were read: "1,0.5,0,1" is accepted,
// while "1,2,3" gives -1.
long neFilterAccessor::Param_GetVector4(long index, float out[4]) const {
    yRecord* p = param(index);
    const char* text = p ? p->AsCString(kneParamValue) : nullptr;
    float v[4];
    if (!text || !out || sscanf(text, "%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3]) != 4)
        return -1;
    for (int i = 0; i < 4; ++i)
        out[i] = v[i];
    return 0;
}

// Sets index to -1 until a parameter is in place, and the Param_Add methods return it as their
// result. A parameter found by name takes on the new type; the kMaxParameters limit applies to new
// ones alone.
yRecord* neFilterAccessor::find_or_add(const char* name, uint32_t type, long* index) {
    *index = -1;
    if (!filter_ || !name || !*name)
        return nullptr;
    long i = Param_Index(name);
    yRecord* p;
    if (i >= 0) {
        p = filter_->Child(i);
    } else {
        if (Param_Count() >= kMaxParameters)
            return nullptr;
        p = new yRecord("param");
        p->SetCString(kneParamName, name, 2);
        i = filter_->AddChild(p) < 0 ? -1 : long(filter_->ChildCount()) - 1;
        if (i < 0) {
            delete p;
            return nullptr;
        }
    }
    p->SetUInt32(kneParamType, type, 0);
    *index = i;
    return p;
}

long neFilterAccessor::Param_AddFloat(const char* name, float value) {
    long i;
    if (yRecord* p = find_or_add(name, kneParamFloat, &i))
        p->SetFloat(kneParamValue, value, 0);
    return i;
}

long neFilterAccessor::Param_AddImageID(const char* name, int32_t asset_id) {
    long i;
    if (yRecord* p = find_or_add(name, kneParamImage, &i))
        p->SetInt32(kneParamValue, asset_id, 0);
    return i;
}

long neFilterAccessor::Param_AddVector4(const char* name, const float value[4]) {
    if (!value)
        return -1;
    // Checked before find_or_add, so a refused vector neither adds a parameter nor changes one.
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(value[k]))
            return -1;
    long i;
    if (yRecord* p = find_or_add(name, kneParamVector4, &i)) {
        char text[160];
        // Nine significant digits bring a float back unchanged. A number takes at most 15
        // characters, as in -1.23456789e-38, so four with commas and the end mark need 64 of the
        // 160 bytes.
        snprintf(text, sizeof text, "%.9g,%.9g,%.9g,%.9g", value[0], value[1], value[2], value[3]);
        p->SetCString(kneParamValue, text, 0);
    }
    return i;
}

// Parameters after the removed one move down: after removing index 1 of three, the former index 2
// is 1.
long neFilterAccessor::Param_Remove(long index) {
    yRecord* p = param(index);
    if (!p)
        return -1;
    delete filter_->RemoveChildPtr(p);
    return 0;
}

// On success the filter belongs to list and the returned pointer is for use, not for deleting.
yRecord* neFilterAccessor::AddFilter(yRecord* list, const char* display_name, const char* type_name) {
    if (!list)
        return nullptr;
    yRecord* f = new yRecord("filter");
    neFilterAccessor(f).SetFilterInfo(display_name, type_name);
    if (list->AddChild(f) < 0) {
        delete f;
        return nullptr;
    }
    return f;
}
