// Error texts in words: "cannot create C:\x\v.avi: access denied", from the
// system's own message for the error, never a bare number.
#pragma once

#include <windows.h>

#include <string>

namespace apps {

// The system's text for a Win32 error code, without its final full stop
// and line end, its first letter in lower case; the number when the system
// has no text for it.
std::string SystemMessage(DWORD error);
// "WHAT PATH: MESSAGE" for the calling thread's last error.
std::string FileFailure(const std::string &what, const std::string &path, DWORD error);
// "WHAT: MESSAGE (error CODE)", for failures whose number a reader may look
// up (Winsock's, say) beside the system's words for it.
std::string CodedFailure(const std::string &what, DWORD error);

} // namespace apps
