// uGridDrawCellManager: the registry of grid cell drawers and background drawers by name. Grid views
// ask it for the drawers their description names ("draw_cell", "background"); the application fills
// it at start-up. The drawer classes themselves live with the grid views.
//
// Threads: filled on the main thread before any window opens, read afterwards from window threads;
// no lock (registration after windows have opened is not supported).
#pragma once
#include <vector>

#include "yString.h"

class uGridDrawCell;
class uGridDrawBack;
class uPurse;
class yRecord;

class uGridDrawCellManager {
public:
    // Factories take the drawer's description record and the service bag; the caller owns the drawer.
    using CellFactory = uGridDrawCell* (*)(const yRecord& description, uPurse& purse);
    using BackFactory = uGridDrawBack* (*)(const yRecord& description, uPurse& purse);

    uGridDrawCellManager() = default;
    ~uGridDrawCellManager() = default;
    uGridDrawCellManager(const uGridDrawCellManager&) = delete;
    uGridDrawCellManager& operator=(const uGridDrawCellManager&) = delete;

    // Append an entry; 0 (-1 for a null name).
    long Register(const char* name, CellFactory factory);
    long Register(const char* name, BackFactory factory);

    // The first entry named exactly name makes the drawer; null when there is no such entry or that
    // entry has no factory of the kind (a later entry of the same name is not asked).
    uGridDrawCell* NewDrawCell(const char* name, const yRecord& description, uPurse& purse) const;
    uGridDrawBack* NewDrawBack(const char* name, const yRecord& description, uPurse& purse) const;

private:
    struct entry {
        yString name;
        CellFactory cell;
        BackFactory back;
    };
    const entry* find(const char* name) const;

    std::vector<entry> entries_;
};
