// The conversion into the host's pixel format on every path the processor
// check can choose (plain, SSE2, SSSE3, AVX2) that this processor runs: each the
// same bytes as the definition, for every count around the kernels' chunk
// sizes, writing nothing past the count's pixels and reading nothing past
// its bytes (the source ends against a page that is not mapped).
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "pixel_convert.h"

namespace {

namespace engine = vorlix::engine;

// count 24-bit pixels whose last byte is the last of a readable page.
class PageEnd {
public:
    PageEnd()
    {
        base_ = static_cast<BYTE *>(VirtualAlloc(NULL, 2 * PAGE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + PAGE, PAGE, PAGE_NOACCESS, &old);
    }
    ~PageEnd() { VirtualFree(base_, 0, MEM_RELEASE); }
    BYTE *Pixels(unsigned count) { return base_ + PAGE - 3 * count; }

private:
    static const size_t PAGE = 4096;
    BYTE *base_;
};

TEST(HostPixelConvert, EveryPathWritesTheFormatsBytesAndNothingMore)
{
    struct {
        const char *name;
        engine::PixelFormat format;
        int red, green, blue, bytes;
    } const formats[] = {{"RGB24", engine::PixelFormat::Rgb24, 0, 1, 2, 3},
                         {"BGRX32", engine::PixelFormat::Bgrx32, 2, 1, 0, 4},
                         {"RGBX32", engine::PixelFormat::Rgbx32, 0, 1, 2, 4}};
    PageEnd page;
    ByteOrderPath fastest = FastestByteOrderPath();
    for (int path = BYTE_ORDER_PLAIN; path <= fastest; ++path)
        for (const auto &test : formats)
            for (unsigned count = 0; count <= 70; ++count) {
                SCOPED_TRACE(std::string(ByteOrderPathName(static_cast<ByteOrderPath>(path))) + ", " + test.name +
                             ", " + std::to_string(count) + " pixels");
                BYTE *source = page.Pixels(count);
                for (unsigned i = 0; i < 3 * count; ++i)
                    source[i] = static_cast<BYTE>(i * 37 + count);
                std::vector<BYTE> target(4 * count + 16, 0xEE);
                engine::ConvertPixelsWith(static_cast<ByteOrderPath>(path), test.format, target.data(), source, count);
                int wrong = 0;
                for (unsigned i = 0; i < count; ++i) {
                    const BYTE *pixel = &target[i * test.bytes];
                    wrong += pixel[test.red] != source[3 * i] || pixel[test.green] != source[3 * i + 1] ||
                             pixel[test.blue] != source[3 * i + 2] || (test.bytes == 4 && pixel[3] != 255);
                }
                EXPECT_EQ(wrong, 0) << "pixels converted wrongly";
                for (size_t i = count * test.bytes; i < target.size(); ++i)
                    ASSERT_EQ(target[i], 0xEE) << "written past the last pixel at byte " << i;
            }
}

} // namespace
