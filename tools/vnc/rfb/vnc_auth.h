// VNC Authentication: a 16-byte random challenge that the viewer encrypts
// with DES, keyed by the password. The DES is the system's (CryptoAPI).
#pragma once

#include <stdint.h>

#include <string>

namespace vnc {

const size_t CHALLENGE_SIZE = 16;

// The viewer's answer to a challenge under a password: the password's first
// eight bytes, zero-padded, each with its bits in reverse order, as a DES
// key in ECB mode. false if the system's DES is unavailable.
bool VncAuthResponse(const std::string &password, const uint8_t challenge[CHALLENGE_SIZE],
                     uint8_t response[CHALLENGE_SIZE]);
bool RandomChallenge(uint8_t challenge[CHALLENGE_SIZE]);
// Compares in time independent of where the first difference is.
bool SameResponse(const uint8_t *a, const uint8_t *b);

// The password from a file (its first line) or from an environment
// variable; never from the command line. false with the reason.
bool LoadPasswordFile(const std::string &path, std::string &password, std::string &error);
bool LoadPasswordEnv(const char *name, std::string &password, std::string &error);

} // namespace vnc
