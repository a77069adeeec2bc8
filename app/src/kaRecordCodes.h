// Record field codes and small text helpers that several of the library's sources use alike.
#pragma once

#include <cstdint>
#include <cstring>

#include "uPatois.h"

namespace {

constexpr uint32_t kValue = 'valu';
constexpr uint32_t kText = 'text';
constexpr uint32_t kTitle = 'titl';
constexpr uint32_t kCommand = 'cmd.';
constexpr uint32_t kSelected = 'sele';
constexpr uint32_t kBaseShot = 'besi';
constexpr long kMarkCode = 'mark';

inline bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

inline const char* localize(const char* key) { return uPatois::Default()->Lookup(key); }

}  // namespace
