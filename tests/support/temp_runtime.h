// Points XDG_RUNTIME_DIR at a fresh private directory for one test, so the
// instance locks and sockets of the test never meet a running program's.
#pragma once

#include "tests/support/temp_home.h"

namespace quarro::test {

class TempRuntime : public TempEnvDirectory {
public:
    TempRuntime() : TempEnvDirectory("XDG_RUNTIME_DIR", "quarro-runtime") {}
};

} // namespace quarro::test
