// Values on the host programs' command lines.
#pragma once

#include <windows.h>

#include <string>

// A decimal or 0x-hex number no greater than limit; no sign, nothing after.
bool ParseUnsigned(const std::string &text, unsigned long long limit, unsigned long long &value);
// WIDTHxHEIGHT, each 1 to 65535.
bool ParseSize(const std::string &text, UINT32 &width, UINT32 &height);
// One of two words.
bool ParseSwitch(const std::string &text, const char *on, const char *off, bool &value);
// MILLISECONDS:WIDTHxHEIGHT, as --sim-change-mode takes it.
bool ParseModeChange(const std::string &text, int &milliseconds, UINT32 &width, UINT32 &height);
