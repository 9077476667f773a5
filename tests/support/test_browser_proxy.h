// The test proxy: plays the browser proxy program's side of the channel.
//
// Started by the page view with the proxy's arguments (view window, left,
// top, right, bottom, options, optional URL), it appends what happens to
// the file named by QUARRO_TEST_PROXY_LOG, one line each:
//   "start <arguments>"        its arguments, blank-separated
//   "channel <path>"           the channel it connects to
//   "got <code> <length> <text>" each message of the view (code in hex,
//                              the URL of code 0x1007 as UTF-8)
//   "end"                      the channel closed the connection
// It registers with its process id as its window, and ends on code 0x1008
// or when the connection ends. QUARRO_TEST_PROXY_MODE changes what it does:
//   "wrong-size"     registers with 8 bytes instead of 4
//   "late:<file>"    registers only once <file> exists
//   "moved"          reports a move right after registering
#pragma once

#include <string>
#include <vector>

namespace quarro::test {

inline constexpr const char* kTestProxyLogVariable = "QUARRO_TEST_PROXY_LOG";
inline constexpr const char* kTestProxyModeVariable = "QUARRO_TEST_PROXY_MODE";

int RunTestBrowserProxy(int argc, char** argv);

// The lines of a test proxy log (none when it does not exist yet).
std::vector<std::string> ReadProxyLog(const std::string& path);

} // namespace quarro::test
