// The lock-order checker of debug builds: locks tagged with a class (an engine theater, the asset
// table, a document table) are counted per thread as they are taken and given back, so the window
// framework can refuse a view-table lock taken under one of them (the order is view table,
// theater, asset table, document table; see the engine's lock order).
//
// Built only without NDEBUG: in release builds Tag does nothing and Held answers 0. The tag is
// kept in the lock itself. Any thread.
#pragma once
#include <cstdint>

class yCriticalRW;

namespace yLockOrder {

enum Class : uint8_t { kNone = 0, kTheater = 1, kAssetTable = 2, kDocumentTable = 3, kClassCount = 4 };

#ifdef NDEBUG
inline constexpr bool kEnabled = false;
#else
inline constexpr bool kEnabled = true;
#endif

// Gives the lock its class (kNone removes the tag).
void Tag(yCriticalRW& lock, Class c);
// The class of a lock (kNone when untagged or in release builds).
Class ClassOf(const yCriticalRW& lock);
// Levels of locks of that class the calling thread holds (read and write levels alike).
int Held(Class c);
// Levels of theater, asset-table and document-table locks the calling thread holds: a view-table
// lock must not be taken while this is above 0.
int HeldUnderViewTables();

}  // namespace yLockOrder
