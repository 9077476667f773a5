// The program's string table (the resource STRINGTABLE 1), and message
// boxes whose texts come from it.
//
// The resource is UTF-8 text, one string per line: its decimal id, one
// blank, then the text, in which \r, \n and \\ stand for a carriage
// return, a line feed and a backslash.
#pragma once

#include "host/window.h"

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint32_t kStringTableResourceId = 1;

inline constexpr uint32_t kStringNetworkSetup = 20502;
inline constexpr uint32_t kStringFirewallFailed = 20503;

// The text of id in a string table; empty when the table has no such id or
// the line is malformed.
std::u16string FindTableString(std::string_view table, uint32_t id);

// The text of id in the program's string table; empty when it has none.
std::u16string LoadResourceString(uint32_t id);

// A message box with both texts from the string table (a missing id gives
// an empty text); returns the box's answer.
int MessageBoxFromResources(host::HWND owner, uint32_t textId, uint32_t captionId, uint32_t style);
