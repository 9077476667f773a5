#include "platform/critsect.h"

void CritSectInit(CritSect*)
{
    // The lock is constant-initialised; there is nothing left to set up.
}

void CritSectDelete(CritSect*)
{
}

void CritSectEnter(CritSect* section)
{
    section->lock.Lock();
}

void CritSectLeave(CritSect* section)
{
    section->lock.Unlock();
}

void CritSectName(CritSect*, const char*)
{
}
