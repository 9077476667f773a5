/*
 * Unpacks the fixed-layout connection record into plain fields and answers where the panel should
 * connect. LoadFromRecord fills the programmed hosts and ports first and then copies them into the
 * effective pairs, which SetPrimary and SetSecondary may later replace without touching the
 * programmed ones. GetHost and GetPort look at the relay flag before the effective primary pair.
 * The key blocks and the salt stay in the object until WipeKeys clears them.
 */
#include "network/tunnel/controller_connection.h"

#include <cstring>

namespace {

uint32_t ReadU32(const uint8_t* bytes)
{
    uint32_t value;
    // Copying the bytes works at any alignment; reading through a cast pointer would need an
    // address aligned for uint32_t.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A host field: up to its terminator, at most 255 units, so a field that
// fills its 256 units without a terminator is cut at 255.
std::u16string ReadHostField(const uint8_t* field)
{
    std::u16string host;
    for (uint32_t i = 0; i < kConnectionHostUnits - 1; ++i) {
        // Low byte first: the bytes 0x41 0x00 give the unit 0x0041.
        const char16_t unit = static_cast<char16_t>(field[2 * i] | (field[2 * i + 1] << 8));
        if (unit == 0)
            break;
        host.push_back(unit);
    }
    return host;
}

void SetPair(std::optional<std::u16string>* host, uint32_t* port, const char16_t* newHost, uint32_t newPort)
{
    // Copy first: newHost may point into *host.
    std::optional<std::u16string> copy;
    if (newHost)
        copy.emplace(newHost);
    *host = std::move(copy);
    if (newHost)
        *port = newPort;
}

} // namespace

void SecureWipe(void* data, size_t size)
{
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

CControllerConnection::~CControllerConnection()
{
    WipeKeys();
}

void CControllerConnection::WipeKeys()
{
    // sizeof gives the full block only while these members are arrays; for a pointer it would
    // cover just the first few bytes.
    SecureWipe(processorKey, sizeof processorKey);
    SecureWipe(panelPublicKey, sizeof panelPublicKey);
    SecureWipe(panelPrivateKey, sizeof panelPrivateKey);
    SecureWipe(passwordSalt, sizeof passwordSalt);
}

bool CControllerConnection::LoadFromRecord(std::span<const uint8_t, kConnectionRecordSize> record)
{
    const uint8_t* bytes = record.data();
    programmedHost = ReadHostField(bytes + kConnectionHost);
    programmedSecondaryHost = ReadHostField(bytes + kConnectionSecondaryHost);
    flags = ReadU32(bytes + kConnectionFlags);
    processorAddress = bytes[kConnectionProcessorAddress];
    programmedPort = ReadU32(bytes + kConnectionPort);
    programmedSecondaryPort = ReadU32(bytes + kConnectionSecondaryPort);
    // An empty host field still yields a host, the empty string, so GetHost then returns a pointer
    // to it and not null.
    SetPrimary(programmedHost->c_str(), programmedPort);
    SetSecondary(programmedSecondaryHost->c_str(), programmedSecondaryPort);
    std::memcpy(processorKey, bytes + kConnectionProcessorKey, kConnectionKeyBlockSize);
    std::memcpy(panelPublicKey, bytes + kConnectionPanelPublicKey, kConnectionKeyBlockSize);
    std::memcpy(panelPrivateKey, bytes + kConnectionPanelPrivateKey, kConnectionKeyBlockSize);
    std::memcpy(passwordSalt, bytes + kConnectionPasswordSalt, kConnectionSaltSize);
    if (flags & kConnectionRelay) {
        for (uint32_t i = 0; i < kConnectionRelayUidUnits; ++i) {
            const uint8_t* unit = bytes + kConnectionRelayUid + 2 * i;
            relayUid[i] = static_cast<char16_t>(unit[0] | (unit[1] << 8));
        }
    }
    return true;
}

const char16_t* CControllerConnection::GetHost() const
{
    if (flags & kConnectionRelay)
        return kRelayHost;
    // The pointer is into primaryHost, so it lasts only until the primary pair changes.
    return primaryHost ? primaryHost->c_str() : nullptr;
}

uint32_t CControllerConnection::GetPort() const
{
    return (flags & kConnectionRelay) ? kRelayPort : primaryPort;
}

void CControllerConnection::SetPrimary(const char16_t* host, uint32_t port)
{
    SetPair(&primaryHost, &primaryPort, host, port);
}

void CControllerConnection::SetSecondary(const char16_t* host, uint32_t port)
{
    SetPair(&secondaryHost, &secondaryPort, host, port);
}

std::u16string CControllerConnection::RelayUidText() const
{
    size_t length = 0;
    // The bound is tested first, so an identity that fills all 128 units does not read past the
    // array.
    while (length < kConnectionRelayUidUnits && relayUid[length] != 0)
        ++length;
    return std::u16string(relayUid, length);
}
