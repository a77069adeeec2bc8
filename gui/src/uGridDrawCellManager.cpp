#include "uGridDrawCellManager.h"

#include <cstring>

long uGridDrawCellManager::Register(const char* name, CellFactory factory) {
    if (!name) return -1;
    entries_.push_back(entry{yString(name), factory, nullptr});
    return 0;
}

long uGridDrawCellManager::Register(const char* name, BackFactory factory) {
    if (!name) return -1;
    entries_.push_back(entry{yString(name), nullptr, factory});
    return 0;
}

const uGridDrawCellManager::entry* uGridDrawCellManager::find(const char* name) const {
    if (!name) return nullptr;
    for (const entry& e : entries_)
        if (std::strcmp(e.name.CString(), name) == 0) return &e;
    return nullptr;
}

uGridDrawCell* uGridDrawCellManager::NewDrawCell(const char* name, const yRecord& description, uPurse& purse) const {
    const entry* e = find(name);
    return e && e->cell ? e->cell(description, purse) : nullptr;
}

uGridDrawBack* uGridDrawCellManager::NewDrawBack(const char* name, const yRecord& description, uPurse& purse) const {
    const entry* e = find(name);
    return e && e->back ? e->back(description, purse) : nullptr;
}
