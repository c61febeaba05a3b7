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

// The password from a file's text (its first line, a UTF-8 byte-order mark
// dropped) or from an environment variable; never from the command line.
// UTF-16, NUL bytes and binary content are refused: false with the reason,
// which names source and says what to write.
bool PasswordFromText(const std::string &text, const std::string &source, std::string &password,
                      std::string &error);
bool LoadPasswordFile(const std::string &path, std::string &password, std::string &error);
bool LoadPasswordEnv(const char *name, std::string &password, std::string &error);

} // namespace vnc
