// The program's event accessor: every accessor the program makes on the stack or as a member is
// one. It adds nothing to the engine's; its virtual operations are its destructor, then the
// engine's Undo, UndoToMark and RedoToMark.
#pragma once
#include "neEventAccessor.h"

class kaEventAccessor : public neEventAccessor {
public:
    kaEventAccessor() = default;
    kaEventAccessor(const kaEventAccessor&) = default;
    kaEventAccessor& operator=(const kaEventAccessor&) = default;
    ~kaEventAccessor() override;
};
