/*
 * Translates PC keys and key-map colours into device key codes by linear table search, and polls
 * the live keyboard for a held key. Both lookups return 0 when nothing matches. IsDeviceKeyHeld
 * tests the left mouse button first, then the list HeldKeysOf picks for the current platform code.
 */
#include "shell/hard_keys.h"

#include "platform/platform.h"
#include "shell/device_models.h"

namespace {

using namespace host;

// The keys beside the left mouse button that count as a device key held.
constexpr uint8_t kHeldKeysFull[] = {VK_ESCAPE, VK_F8,  VK_F2, VK_F3,    VK_F4,    VK_F5,    VK_ADD,
                                     VK_SUBTRACT, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, VK_PRIOR, VK_HOME,
                                     VK_NEXT,  VK_RETURN};
constexpr uint8_t kHeldKeysShort[] = {VK_ESCAPE, VK_F8, VK_F4, VK_F5, VK_ADD, VK_SUBTRACT, VK_PRIOR, VK_HOME, VK_NEXT};
constexpr uint8_t kHeldKeysShortWithF10[] = {VK_ESCAPE, VK_F8,   VK_F4,   VK_F5,  VK_ADD, VK_SUBTRACT,
                                             VK_PRIOR,  VK_HOME, VK_NEXT, VK_F10, VK_F11};

bool HeldKeyDown(uint8_t key)
{
    // The top bit of GetAsyncKeyState's 16-bit result means down now; the mask drops the rest.
    return (GetAsyncKeyState(key) & 0x8000) != 0;
}

} // namespace

uint16_t DeviceKeyOf(uint8_t virtualKey)
{
    for (const PcKey& key : kPcKeys) {
        if (key.virtualKey == virtualKey)
            return key.code;
    }
    return 0;
}

uint16_t KeyCodeOfColour(uint32_t model, COLORREF colour)
{
    for (const KeyColour& key : KeyColoursOf(model)) {
        if (RGB(key.red, key.green, key.blue) == (colour & 0xFFFFFF))
            return key.code;
    }
    return 0;
}

std::span<const uint8_t> HeldKeysOf(uint32_t platformCode)
{
    switch (platformCode) {
    case 1:
    case 3: return kHeldKeysFull;
    case 6:
    case 14: return kHeldKeysShortWithF10;
    default: break;
    }
    // Codes 6 and 14 have returned above, so 5 gets the short list while 6 also has F10 and F11.
    if ((platformCode >= 4 && platformCode <= 10) || (platformCode >= 15 && platformCode <= 27))
        return kHeldKeysShort;
    return {};
}

bool IsDeviceKeyHeld()
{
    if (HeldKeyDown(VK_LBUTTON))
        return true;
    // Without a platform context the PC's code is used.
    for (const uint8_t key : HeldKeysOf(g_platform ? g_platform->platformCode : kPlatformPc)) {
        if (HeldKeyDown(key))
            return true;
    }
    return false;
}
