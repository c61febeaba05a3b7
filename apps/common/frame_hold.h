// A reference to a host library frame that lives as long as any image
// made over its pixels: the programs hand frames on by reference.
#pragma once

#include <memory>

#include "vorlix_host.h"

namespace apps {

inline std::shared_ptr<const void> HoldFrame(const vorlix::Frame &frame)
{
    VorlixHostFrame *handle = frame.Handle();
    VorlixHostAddRef(handle);
    return std::shared_ptr<const void>(handle, [](VorlixHostFrame *held) { VorlixHostRelease(held); });
}

} // namespace apps
