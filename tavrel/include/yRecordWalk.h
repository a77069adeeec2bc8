// A depth-first walk of a record tree (a record before its children) that can pass over subtrees.
#pragma once

#include <vector>

#include "yRecord.h"

// The first record for which visit answers true, root included; the walk goes below only the
// records for which enter answers true. Iterative: the depth of the tree costs no stack.
template <class Record, class Visit, class Enter>
Record* yFindPreorder(Record& root, Visit visit, Enter enter) {
    if (visit(root)) return &root;
    std::vector<yRecordIterator> stack;
    stack.emplace_back(static_cast<const yRecord&>(root));
    stack.back().Init();
    while (!stack.empty()) {
        yRecordIterator& it = stack.back();
        yRecord* child = it();
        if (!child) {
            stack.pop_back();
            continue;
        }
        it.Next();
        if (visit(*child)) return child;
        if (!enter(*child)) continue;
        stack.emplace_back(static_cast<const yRecord&>(*child));
        stack.back().Init();
    }
    return nullptr;
}
