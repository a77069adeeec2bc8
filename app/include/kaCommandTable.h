// kaCommandTable: a glass's commands as one list of rows (name, handler, menu rule). The glass's
// command dispatch and the state of its menu items both read that list.
//
// Threads: the rows are constant; handlers and rules run where the glass runs its commands and
// rebuilds its menu items.
#pragma once
#include <cstddef>
#include <cstring>

#include "uMenuRecord.h"

// Where a command is given: by a menu item, key or button of the description files the window
// loads, or only by the program itself (scripts, menus built at run time, other windows).
enum class kaCommandFrom { kDescription, kProgram };

template <class G>
struct kaCommandRow {
    // The whole name; a name ending in '*' takes every command that starts with the rest.
    const char* name;
    // Carries the command out (true when taken); null: another path carries it out (a view's own
    // message) and the command is not taken here.
    bool (*handle)(G& glass, const char* command);
    // Sets the command's menu item; null: the item is left as it is.
    void (*menu)(G& glass, yRecord& item, const char* command);
    kaCommandFrom from;

    bool Matches(const char* command) const {
        const size_t n = std::strlen(name);
        if (n > 0 && name[n - 1] == '*') return std::strncmp(command, name, n - 1) == 0;
        return std::strcmp(command, name) == 0;
    }
};

template <class G>
class kaCommandTable {
public:
    template <size_t N>
    constexpr explicit kaCommandTable(const kaCommandRow<G> (&rows)[N]) : rows_(rows), count_(N) {}

    const kaCommandRow<G>* begin() const { return rows_; }
    const kaCommandRow<G>* end() const { return rows_ + count_; }

    // The row of command, null when none.
    const kaCommandRow<G>* Find(const char* command) const {
        if (!command) return nullptr;
        for (const kaCommandRow<G>& r : *this)
            if (r.Matches(command)) return &r;
        return nullptr;
    }
    // Whether a row with a handler takes command.
    bool Takes(const char* command) const {
        const kaCommandRow<G>* r = Find(command);
        return r && r->handle;
    }
    // Runs the command's handler; false when no row takes it.
    bool Handle(G& glass, const char* command) const {
        const kaCommandRow<G>* r = Find(command);
        return r && r->handle && r->handle(glass, command);
    }
    // Applies the command's menu rule; false when no row names the command.
    bool RebuildItem(G& glass, yRecord& item, const char* command) const {
        const kaCommandRow<G>* r = Find(command);
        if (!r) return false;
        if (r->menu) r->menu(glass, item, command);
        return true;
    }

private:
    const kaCommandRow<G>* rows_;
    size_t count_;
};

// The common menu rules.
template <class G>
void kaMenuEnabled(G&, yRecord& item, const char*) {
    uMenuRecord(item).SetDimmed(false);
}
template <class G>
void kaMenuDimmed(G&, yRecord& item, const char*) {
    uMenuRecord(item).SetDimmed(true);
}
