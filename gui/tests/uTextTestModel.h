// A text model for tests: new ids count up from 1000; duplicate ids can be answered with a
// chosen id.
#pragma once
#include <string>
#include <tuple>
#include <vector>

#include "uTextData.h"

class TestTextData : public uTextData {
public:
    long next_id = 1000;
    long duplicate_answer = 0;            // 0: leave the id as it is
    std::vector<long> duplicates_seen;

protected:
    void handle_duplicate_id(long& id) override {
        duplicates_seen.push_back(id);
        if (duplicate_answer)
            id = duplicate_answer;
    }
    void assign_new_id(uTextObject& object) override { object.id = (int32_t)next_id++; }
};

using TextObjectTuple = std::tuple<long, unsigned long, long>;  // id, offset, value

inline std::vector<TextObjectTuple> ObjectsOf(const uTextData& data) {
    std::vector<TextObjectTuple> out;
    uTextObject o;
    for (long i = 0; data.GetByIndex(i, o) == 0; ++i)
        out.emplace_back(o.id, o.offset, o.value);
    return out;
}

// Adds objects (id, offset, value) in order.
inline void AddObjects(uTextData& data, const std::vector<TextObjectTuple>& objects) {
    for (const auto& [id, offset, value] : objects)
        data.AddObject(new uTextObject((int32_t)id, (uint32_t)offset, (int32_t)value));
}
