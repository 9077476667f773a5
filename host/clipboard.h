// The clipboard, for pictures. A picture is handed over as the platform's
// device-independent bitmap block (a 40-byte BITMAPINFOHEADER, 32 bits per
// pixel, rows bottom-up, then the pixels). With the screen on it goes to
// the desktop's clipboard as an image; headless, the layer keeps the last
// block, which tests read back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace host {

bool SetClipboardDib(std::span<const uint8_t> dib);
// The block last put on the clipboard by this process; empty when none.
std::vector<uint8_t> ClipboardDib();
void ClearClipboard();

} // namespace host
