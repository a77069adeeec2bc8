// Reads and writes one filter (or transition) record: its type and display names and its
// parameter list, one child record per parameter in index order ('pnam' name, 'ptyp' type,
// 'valu' value). Parameters are added or replaced by name. Types: 'flot' float, 'imag' image
// asset id, 'vec4' four floats (stored as the text "x,y,z,w").
// No lock of its own: the caller holds the lock of the event the record belongs to.
#pragma once
#include <cstdint>

class yRecord;
class yString;

enum : uint32_t {
    kneParamFloat = 'flot',
    kneParamImage = 'imag',
    kneParamVector4 = 'vec4',
};

class neFilterAccessor {
public:
    static constexpr long kMaxParameters = 1024;

    explicit neFilterAccessor(yRecord* filter = nullptr) : filter_(filter) {}
    void SetRecord(yRecord* filter) { filter_ = filter; }
    yRecord* Record() const { return filter_; }

    long GetFilterInfo(yString& display_name, yString& type_name) const;
    long SetFilterInfo(const char* display_name, const char* type_name);

    long Param_Count() const;
    // -1 when not found.
    long Param_Index(const char* name) const;
    uint32_t Param_Type(long index) const;
    long Param_Name(long index, yString& out) const;
    long Param_GetFloat(long index, float* out) const;
    long Param_GetImageID(long index, int32_t* out) const;
    long Param_GetVector4(long index, float out[4]) const;
    // The parameter's index, or -1 (no record, empty name, list full).
    long Param_AddFloat(const char* name, float value);
    long Param_AddImageID(const char* name, int32_t asset_id);
    long Param_AddVector4(const char* name, const float value[4]);
    long Param_Remove(long index);

    // Filter lists: the filters are the list's children.
    static yRecord* AddFilter(yRecord* list, const char* display_name, const char* type_name);

private:
    yRecord* param(long index) const;
    yRecord* find_or_add(const char* name, uint32_t type, long* index);

    yRecord* filter_;
};
