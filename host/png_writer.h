// Writes any surface as an 8-bit RGB PNG (top line first), for tests and
// screenshots.
#pragma once

#include "host/gdi_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host {

bool EncodePng(HBITMAP bitmap, std::vector<uint8_t>* out);
bool WritePngFile(HBITMAP bitmap, const std::string& path);

} // namespace host
