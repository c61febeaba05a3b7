// Before recording the real desktop: is there one to read? Under Wine
// without an X display the desktop is a black image that never changes, and
// a recorder that went on would record nothing and call it a success.
#pragma once

#include <string>

// false with a message saying what to do.
bool DesktopReadable(std::string &message);
