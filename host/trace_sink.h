// Where trace lines go. QUARRO_TRACE=stderr writes them to standard error,
// QUARRO_TRACE=<path> appends them to that file; without it they are
// discarded. Lines arrive complete, usually ending in "\r\n".
#pragma once

#include <string_view>

namespace host {

bool TraceSinkEnabled();
void TraceSinkWrite(std::u16string_view line);

} // namespace host
