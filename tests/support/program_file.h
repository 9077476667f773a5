// A display program for tests of the main window: written into a folder
// and named on the program's command line, as "-datafile" names it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarro::test {

// Writes bytes to <folder>/program.dat and makes it the program that the
// next CDataFile::Load reads.
void UseProgramFile(const std::vector<uint8_t>& bytes, const std::string& folder);

} // namespace quarro::test
