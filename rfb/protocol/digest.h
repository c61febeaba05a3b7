// SHA-1 from the system's CryptoAPI (there since Windows XP) and Base64
// from crypt32, for the WebSocket handshake's accept value.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vnc {

const size_t SHA1_SIZE = 20;

// false if the system's provider or hash is unavailable.
bool Sha1(const void *data, size_t size, uint8_t digest[SHA1_SIZE]);
// Standard Base64 with padding, on one line; empty if the system refused.
std::string Base64(const void *data, size_t size);

} // namespace vnc
