#include "video_codec.h"

#include "raw_codec.h"
#include "zmbv_codec.h"

namespace {

struct CodecEntry {
    const char *name;
    std::unique_ptr<VideoCodec> (*make)();
};

template <typename Codec> std::unique_ptr<VideoCodec> Make()
{
    return std::unique_ptr<VideoCodec>(new Codec());
}

const CodecEntry CODECS[] = {
    {"zmbv", Make<ZmbvCodec>},
    {"raw", Make<RawCodec>},
};

} // namespace

std::unique_ptr<VideoCodec> MakeVideoCodec(const std::string &name)
{
    for (const CodecEntry &entry : CODECS)
        if (name == entry.name)
            return entry.make();
    return nullptr;
}

const char *VideoCodecNames()
{
    return "expected zmbv or raw";
}
