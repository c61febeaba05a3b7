// What the library does to every pixel it brings in from the screen: the
// conversion of a 32-bit DIB's lines into the 24-bit red-green-blue image,
// over a whole 1920 x 1080 image, every kernel this processor runs, against
// a plain SIMD pass over the same bytes; and the byte exchange of 24-bit
// lines in place (with its copy and compare relatives), against a plain
// in-place SIMD pass, a plain SIMD compare and memcpy.
#include <string.h>

#include "bench_support.h"
#include "byte_order.h"

namespace {

const unsigned WIDTH = 1920, HEIGHT = 1080;
const unsigned PITCH = WIDTH * 3; // a multiple of 4: no padding at this width
const size_t IMAGE_BYTES = static_cast<size_t>(PITCH) * HEIGHT;

BYTE *NewImage()
{
    BYTE *image = static_cast<BYTE *>(VirtualAlloc(NULL, IMAGE_BYTES, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    for (size_t i = 0; i < IMAGE_BYTES; ++i)
        image[i] = static_cast<BYTE>(i * 7 + (i >> 11));
    return image;
}

volatile int sink;

} // namespace

int main()
{
    using namespace bench;
    PrintHeader("bench_byte_order: the byte exchange over a 1920 x 1080 image");
    BYTE *image = NewImage();
    BYTE *other = NewImage();
    BYTE *swapped = NewImage();
    for (unsigned y = 0; y < HEIGHT; ++y)
        CopySwappedWith(BYTE_ORDER_PLAIN, swapped + y * PITCH, image + y * PITCH, WIDTH);

    Plan plan;
    plan.warmup = 5;
    plan.samples = 41;
    Operation memcpyImage = {nullptr, [&] { memcpy(other, image, IMAGE_BYTES); }};
    Operation memcmpImage = {nullptr, [&] { sink = memcmp(other, image, IMAGE_BYTES); }};
    Operation simdCompare = {nullptr, [&] { sink = SimdEqual(other, image, IMAGE_BYTES); }};
    Operation simdPass = {nullptr, [&] { SimdInvertInPlace(image, IMAGE_BYTES); }};
    const std::string simdPassName = Format("in-place SIMD pass (%s: load, xor, store)", SimdWidthName());
    memcpy(other, image, IMAGE_BYTES);

    Table table("Byte exchange, 1920 x 1080, 24 bits a pixel (6.2 MB), line by line");
    int goals = 0;
    auto addSwap = [&](const char *figure, const std::function<void(BYTE *, unsigned)> &swap, Goal goal) {
        Operation exchange = {nullptr, [&] {
                                  for (unsigned y = 0; y < HEIGHT; ++y)
                                      swap(image + y * PITCH, WIDTH);
                              }};
        Row row;
        row.figure = figure;
        row.reference = simdPassName;
        row.secondReference = "memcpy of the same bytes";
        row.goal = goal;
        memcpy(other, image, IMAGE_BYTES);
        MeasureTriple(plan, exchange, simdPass, memcpyImage, row.samples, row.referenceSamples, row.secondSamples);
        row.note = Format("%s, the SIMD pass %s, memcpy %s", Rate(IMAGE_BYTES, row.samples.Median()).c_str(),
                          Rate(IMAGE_BYTES, row.referenceSamples.Median()).c_str(),
                          Rate(IMAGE_BYTES, row.secondSamples.Median()).c_str());
        goals += goal.kind != GoalKind::None;
        table.Add(row);
    };

    const ByteOrderPath fastest = FastestByteOrderPath();
    addSwap(Format("exchange in place, fastest path (%s)", ByteOrderPathName(fastest)).c_str(),
            [](BYTE *line, unsigned count) { SwapRedBlue(line, count); }, Goal());
    for (int path = BYTE_ORDER_PLAIN; path <= fastest; ++path) {
        if (path == fastest)
            continue;
        ByteOrderPath chosen = static_cast<ByteOrderPath>(path);
        addSwap(Format("exchange in place, %s path", ByteOrderPathName(chosen)).c_str(),
                [chosen](BYTE *line, unsigned count) { SwapRedBlueWith(chosen, line, count); }, Goal());
    }

    {
        Row row;
        row.figure = Format("copy with exchange, line by line (%s)", ByteOrderPathName(fastest));
        row.reference = "memcpy of the same bytes";
        Operation copy = {nullptr, [&] {
                              for (unsigned y = 0; y < HEIGHT; ++y)
                                  CopySwapped(other + y * PITCH, image + y * PITCH, WIDTH);
                          }};
        MeasurePair(plan, copy, memcpyImage, row.samples, row.referenceSamples);
        row.note = Format("%s", Rate(IMAGE_BYTES, row.samples.Median()).c_str());
        table.Add(row);
    }
    {
        // Equal lines are the slow case: every byte is compared.
        memcpy(other, image, IMAGE_BYTES);
        Row row;
        row.figure = Format("compare under exchange, equal lines (%s)", ByteOrderPathName(fastest));
        row.reference = Format("plain SIMD compare of the same bytes (%s)", SimdWidthName());
        row.secondReference = "the C runtime's memcmp";
        Operation compare = {nullptr, [&] {
                                 int equal = 0;
                                 for (unsigned y = 0; y < HEIGHT; ++y)
                                     equal += EqualSwapped(swapped + y * PITCH, image + y * PITCH, WIDTH);
                                 sink = equal;
                             }};
        MeasureTriple(plan, compare, simdCompare, memcmpImage, row.samples, row.referenceSamples, row.secondSamples);
        row.note = Format("%s, the SIMD compare %s, memcmp %s", Rate(IMAGE_BYTES, row.samples.Median()).c_str(),
                          Rate(IMAGE_BYTES, row.referenceSamples.Median()).c_str(),
                          Rate(IMAGE_BYTES, row.secondSamples.Median()).c_str());
        table.Add(row);
    }
    {
        // A 32-bit DIB's lines into the 24-bit image: 4 bytes read and 3
        // written a pixel, against memcpy of the bytes written.
        BYTE *wide = static_cast<BYTE *>(VirtualAlloc(NULL, 4 * WIDTH * HEIGHT, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        for (size_t i = 0; i < 4u * WIDTH * HEIGHT; ++i)
            wide[i] = static_cast<BYTE>(i * 13 + (i >> 9));
        Operation narrow = {nullptr, [&] {
                                for (unsigned y = 0; y < HEIGHT; ++y)
                                    SimdNarrow(other + y * PITCH, wide + 4 * y * WIDTH, WIDTH);
                            }};
        for (int path = fastest; path >= BYTE_ORDER_PLAIN; --path) {
            ByteOrderPath chosen = static_cast<ByteOrderPath>(path);
            Operation convert = {nullptr, [&] {
                                     for (unsigned y = 0; y < HEIGHT; ++y)
                                         ConvertFrom32With(chosen, other + y * PITCH, wide + 4 * y * WIDTH, WIDTH);
                                 }};
            Row row;
            row.figure = Format("conversion from 32-bit lines, %s kernel%s", ByteOrderPathName(chosen),
                                path == fastest ? " (as the library runs it)" : "");
            row.reference = Format("plain SIMD pass over the same bytes (%s: 4 registers in, 3 out)", SimdWidthName());
            row.secondReference = "memcpy of the bytes it writes";
            if (path == fastest) {
                row.goal = Goal::ThroughputAtLeast(0.85);
                row.goalName = "conversion";
                ++goals;
            }
            MeasureTriple(plan, convert, narrow, memcpyImage, row.samples, row.referenceSamples, row.secondSamples);
            row.note = Format("%.3f ns a pixel; %s read, %s written; the SIMD pass %.3f ns a pixel",
                              row.samples.Median() / (WIDTH * HEIGHT) * 1e9,
                              Rate(4.0 * WIDTH * HEIGHT, row.samples.Median()).c_str(),
                              Rate(IMAGE_BYTES, row.samples.Median()).c_str(),
                              row.referenceSamples.Median() / (WIDTH * HEIGHT) * 1e9);
            table.Add(row);
        }
        VirtualFree(wide, 0, MEM_RELEASE);
    }
    return Finish(table.Print(), goals);
}
