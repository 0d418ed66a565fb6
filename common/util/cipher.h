#pragma once

// Protection of stored broker passwords: AES-128-CBC under one process-wide key, a fresh random IV per
// text, PKCS#7 padding, stored as lower-case hex of IV + cipher text.

#include <string>
#include <string_view>

namespace volara::util {

inline constexpr const char* kDefaultCipherKey = "harbor-quill-07x";

// Set once at start-up, before any password is read or written. A key that is not 16 bytes is
// refused (logged) and the previous key stays.
void SetCipherKey(std::string key16);
// Applies VOLARA_CIPHER_KEY when it is set, so a range can keep its own key out of the program files.
// Returns whether a key from the environment is in use.
bool SetCipherKeyFromEnvironment();

// Empty only when the system's random source fails (logged).
std::string Encrypt(std::string_view plain);
// The password, or empty text when the hex is damaged, too short, or was written under another key.
std::string Decrypt(std::string_view hex);

}  // namespace volara::util
