// How the panel reaches its control processor: the display program's
// connection record as loaded.
//
// The record carries the panel's RSA private key block. The object keeps
// the key blocks for the tunnel, never traces them, and wipes its copies
// when it is destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

inline constexpr uint32_t kConnectionRecordSize = 2084;
inline constexpr uint32_t kConnectionHostUnits = 256;
inline constexpr uint32_t kConnectionRelayUidUnits = 128;
inline constexpr uint32_t kConnectionKeyBlockSize = 256;
inline constexpr uint32_t kConnectionSaltSize = 20;

// Offsets inside the record.
inline constexpr uint32_t kConnectionPort = 0x000;
inline constexpr uint32_t kConnectionHost = 0x004;
inline constexpr uint32_t kConnectionSecondaryPort = 0x204;
inline constexpr uint32_t kConnectionSecondaryHost = 0x208;
inline constexpr uint32_t kConnectionProcessorKey = 0x408;
inline constexpr uint32_t kConnectionPanelPublicKey = 0x508;
inline constexpr uint32_t kConnectionPanelPrivateKey = 0x608;
inline constexpr uint32_t kConnectionPasswordSalt = 0x708;
inline constexpr uint32_t kConnectionFlags = 0x71C;
inline constexpr uint32_t kConnectionProcessorAddress = 0x720;
inline constexpr uint32_t kConnectionRelayUid = 0x724;
static_assert(kConnectionRelayUid + 2 * kConnectionRelayUidUnits == kConnectionRecordSize);

// Flag word bits.
inline constexpr uint32_t kConnectionDiscoverProcessor = 1u << 0;
inline constexpr uint32_t kConnectionRemote = 1u << 1;
inline constexpr uint32_t kConnectionAlwaysOnTop = 1u << 2;
inline constexpr uint32_t kConnectionNoTitleBar = 1u << 3;
inline constexpr uint32_t kConnectionNoBorder = 1u << 4;
inline constexpr uint32_t kConnectionFullscreen = 1u << 5;
inline constexpr uint32_t kConnectionHideCursor = 1u << 6;
inline constexpr uint32_t kConnectionNoContextMenu = 1u << 7;
inline constexpr uint32_t kConnectionNoSettings = 1u << 8;
inline constexpr uint32_t kConnectionNoNetworkPage = 1u << 9;
inline constexpr uint32_t kConnectionNoDisplayPage = 1u << 10;
inline constexpr uint32_t kConnectionNoChangePassword = 1u << 11;
inline constexpr uint32_t kConnectionNoNetwork = 1u << 12;
inline constexpr uint32_t kConnectionRelay = 1u << 13;

// The relay service is reached by a name fixed when the program is built.
#ifndef QUARRO_RELAY_HOST
#define QUARRO_RELAY_HOST u"relay.quarro.invalid"
#endif
inline constexpr const char16_t* kRelayHost = QUARRO_RELAY_HOST;
inline constexpr uint32_t kRelayPort = 8192;

class CControllerConnection {
public:
    CControllerConnection() = default;
    ~CControllerConnection();
    CControllerConnection(const CControllerConnection&) = delete;
    CControllerConnection& operator=(const CControllerConnection&) = delete;

    // record: the kConnectionRecordSize bytes of the connection record.
    bool LoadFromRecord(std::span<const uint8_t, kConnectionRecordSize> record);

    // The relay host when the Relay flag is set, else the effective
    // primary host; null when there is none.
    const char16_t* GetHost() const;
    uint32_t GetPort() const;

    // Replace the effective pair. A null host leaves none and keeps the
    // port. The host may be the object's own current host.
    void SetPrimary(const char16_t* host, uint32_t port);
    void SetSecondary(const char16_t* host, uint32_t port);

    bool UseLocalNetwork() const { return (flags & kConnectionRemote) == 0; }

    // Zeroes the key blocks and the salt; the destructor does it too.
    void WipeKeys();

    // The relay identity, at most its 128 units: the record does not
    // promise a terminator inside them.
    std::u16string RelayUidText() const;

    uint32_t programmedPort = 0;
    std::optional<std::u16string> programmedHost;
    uint32_t programmedSecondaryPort = 0;
    std::optional<std::u16string> programmedSecondaryHost;
    uint32_t primaryPort = 0;
    std::optional<std::u16string> primaryHost;
    uint32_t secondaryPort = 0;
    std::optional<std::u16string> secondaryHost;
    uint8_t processorKey[kConnectionKeyBlockSize] = {};
    uint8_t panelPublicKey[kConnectionKeyBlockSize] = {};
    uint8_t panelPrivateKey[kConnectionKeyBlockSize] = {};
    uint8_t passwordSalt[kConnectionSaltSize] = {};
    uint32_t flags = 0;
    uint8_t processorAddress = 255;
    char16_t relayUid[kConnectionRelayUidUnits] = {};
};

// Overwrites memory that held key material so that it does not linger in
// freed or reused memory; the compiler may not drop these writes.
void SecureWipe(void* data, size_t size);
