/*
 * Puts a display program's bytes on disk and then names that path on the data file's command line,
 * so that a later load reads them.
 */
#include "tests/support/program_file.h"

#include "host/text.h"
#include "panel/model/data_file.h"

#include <fstream>

namespace quarro::test {

void UseProgramFile(const std::vector<uint8_t>& bytes, const std::string& folder)
{
    const std::string path = folder + "/program.dat";
    // The unnamed stream is destroyed, and so closed, at the end of this statement, before the
    // path is handed on.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 std::streamsize(bytes.size()));
    CDataFile::SetCommandLine({u"quarro", u"-datafile", host::Utf8ToUtf16(path)});
}

} // namespace quarro::test
