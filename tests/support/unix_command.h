// Programs of the host system from a test under Wine: Debian's ffmpeg and
// ffprobe, a shell for kill and mount.
#pragma once

#include <string>

// A Unix path for a Windows one, from Wine's kernel32; "" when there is none.
std::string UnixPath(const std::string &windowsPath);
// Runs a shell command of the host system (Wine starts Unix programs too)
// and waits for the marker file it writes last, at most two minutes; false
// when it did not finish. `folder` (a Windows path) holds the marker.
bool RunUnixCommand(const std::string &command, const std::string &folder);
