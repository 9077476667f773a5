// The threads of this test process, as the kernel lists them.
#pragma once

#include <cstddef>
#include <string>

namespace quarro::test {

// Threads of this process whose name is name. An ended thread can stay
// listed for a moment after it was joined, so a test that expects a count
// to fall waits for it (WaitUntil) instead of reading it once.
size_t ThreadsNamed(const std::string& name);

} // namespace quarro::test
