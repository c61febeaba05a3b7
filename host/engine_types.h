// The host library's own types, inside VorlixHost.dll: the value types of
// the C++ wrapper (plain data, no call of the DLL), which the capture
// engine works with. Nothing here crosses the DLL's boundary; c_api.cpp
// turns it into the records of vorlix_host_c.h.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "vorlix_host.h"

namespace vorlix::engine {

using vorlix::BlockMap;
using vorlix::BytesPerPixel;
using vorlix::CaptureOptions;
using vorlix::CaptureStats;
using vorlix::Device;
using vorlix::DeviceKind;
using vorlix::DisplayWatch;
using vorlix::FrameKind;
using vorlix::MovieFrame;
using vorlix::Move;
using vorlix::PixelFormat;
using vorlix::Point;
using vorlix::Pointer;
using vorlix::PointerShape;
using vorlix::Rect;
using vorlix::Reason;
using vorlix::Result;
using vorlix::Size;
using vorlix::Status;

// "0x80070057 (E_INVALIDARG)" and the like, for messages.
std::string DescribeResult(HRESULT code);

// The folder of the running program, without a trailing backslash, UTF-8.
std::string ProgramFolder();

// Every display device the system lists, in its order. Any thread.
std::vector<Device> ListDisplayDevices();
// Only the capture devices, in the system's order. Any thread.
std::vector<Device> ListCaptureDevices();

} // namespace vorlix::engine
