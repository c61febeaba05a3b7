// Before capturing the real desktop: is there one to read? Under Wine
// without an X display the desktop is a black image that never changes, and
// a host that went on would record or serve nothing and call it a success.
#pragma once

#include <string>

// false with a message saying what to do; program is the host's name
// (vorlix-record), for the command the message suggests.
bool DesktopReadable(const std::string &program, std::string &message);
