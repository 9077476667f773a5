// The device's hard keys on a PC: PC keys mapped to device key codes, keys
// painted in a skin's key map, and whether a key standing for a device key
// is held now.
//
// A device key activates the current page's hard-key element with its code
// (CDisplayPage::FindKeyButton), as a touch would; the main window does the
// mapping and the page view the activation.
#pragma once

#include "host/gdi.h"
#include "host/window.h"

#include <cstdint>
#include <span>

struct PcKey {
    uint8_t virtualKey;
    uint16_t code;
};

inline constexpr PcKey kPcKeys[] = {
    {host::VK_F2, 0xFF00},       {host::VK_F3, 0xFF01},     {host::VK_ESCAPE, 0xFF02}, {host::VK_F8, 0xFF03},
    {host::VK_UP, 0xFF04},       {host::VK_DOWN, 0xFF05},   {host::VK_LEFT, 0xFF06},   {host::VK_RIGHT, 0xFF07},
    {host::VK_RETURN, 0xFF08},   {host::VK_SUBTRACT, 0xFF09}, {host::VK_ADD, 0xFF0A},  {host::VK_F5, 0xFF0B},
    {host::VK_F4, 0xFF0C},       {host::VK_PRIOR, 0xFF0E},  {host::VK_NEXT, 0xFF0F},   {host::VK_HOME, 0xFF10},
    {host::VK_F10, 0xFF30},      {host::VK_F11, 0xFF31},
};
static_assert(std::size(kPcKeys) == 18);

// The device key code of a PC key; 0 for every key the table lacks.
uint16_t DeviceKeyOf(uint8_t virtualKey);

// The key code of a key-map colour (a COLORREF) for a device model; 0 when
// the colour is no key or the model has no key map.
uint16_t KeyCodeOfColour(uint32_t model, host::COLORREF colour);

// The PC keys whose being held counts as a device key held, by platform
// code (the left mouse button always counts).
std::span<const uint8_t> HeldKeysOf(uint32_t platformCode);

// Whether a key standing for a device key is down now, by the platform
// context's code. Any thread.
bool IsDeviceKeyHeld();
