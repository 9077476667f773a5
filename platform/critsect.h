// The locks of the C-style modules: recursive, one per module, named after
// the module with " CS" appended ("TWT CS", "BuffPool CS", ...).
//
// A CritSect is usable from static initialisation on, without CritSectInit:
// some modules never start on this program's platform codes but are still
// reached (statistics, reset keywords), and their locks must work anyway.
#pragma once

#include "host/sync.h"

struct CritSect {
    host::RecursiveLock lock;
};

void CritSectInit(CritSect* section);
void CritSectDelete(CritSect* section);
void CritSectEnter(CritSect* section);
void CritSectLeave(CritSect* section);

// Diagnostics hook that receives every module lock's name right after its
// init; it records nothing in this program.
void CritSectName(CritSect* section, const char* name);

// Holds a module lock for a scope.
class CritSectGuard {
public:
    explicit CritSectGuard(CritSect* section) : section_(section) { CritSectEnter(section_); }
    ~CritSectGuard() { CritSectLeave(section_); }
    CritSectGuard(const CritSectGuard&) = delete;
    CritSectGuard& operator=(const CritSectGuard&) = delete;

private:
    CritSect* section_;
};
