// Small secrets of the user's (the tunnel's saved password digest), kept
// out of the settings files.
//
// A secret goes to the user's Secret Service when one answers on the
// session bus; otherwise to a file of the user's own (mode 0600, written
// atomically) under <root>/credentials. A secret is named by a key that
// the caller picks; the settings root is part of its name in the Secret
// Service, so two roots never share a secret. The layer never traces a
// secret and wipes its own copies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class CredentialPlace { SecretService, PrivateFile };

// Where the next store would go: the Secret Service when the session bus
// is set ($DBUS_SESSION_BUS_ADDRESS) and the service answers.
CredentialPlace CredentialStorePlace();

// Replaces the secret; false when neither place took it.
bool StoreCredential(std::string_view key, std::span<const uint8_t> secret);
// False when no place holds the key.
bool LoadCredential(std::string_view key, std::vector<uint8_t>* secret);
// Removes it from both places.
void DeleteCredential(std::string_view key);

// The file that keeps the key without a Secret Service.
std::string CredentialFilePath(std::string_view key);

} // namespace host
