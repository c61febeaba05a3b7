// The byte exchange from a DIB's blue-green-red into red-green-blue order,
// over a whole 1920 x 1080 shadow image, against memcpy of the same bytes;
// every way the library has of doing it that this processor runs, and the
// two relatives the overlay uses (copy with exchange, compare under exchange).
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
        row.reference = "memcpy of the same bytes";
        row.goal = goal;
        memcpy(other, image, IMAGE_BYTES);
        MeasurePair(plan, exchange, memcpyImage, row.samples, row.referenceSamples);
        row.note = Format("%s, memcpy %s", Rate(IMAGE_BYTES, row.samples.Median()).c_str(),
                          Rate(IMAGE_BYTES, row.referenceSamples.Median()).c_str());
        goals += goal.kind != GoalKind::None;
        table.Add(row);
    };

    const ByteOrderPath fastest = FastestByteOrderPath();
    addSwap(Format("exchange in place, as the library runs it (%s)", ByteOrderPathName(fastest)).c_str(),
            [](BYTE *line, unsigned count) { SwapRedBlue(line, count); }, Goal::ThroughputAtLeast(0.8));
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
        row.reference = "memcmp of the same bytes";
        Operation compare = {nullptr, [&] {
                                 int equal = 0;
                                 for (unsigned y = 0; y < HEIGHT; ++y)
                                     equal += EqualSwapped(swapped + y * PITCH, image + y * PITCH, WIDTH);
                                 sink = equal;
                             }};
        MeasurePair(plan, compare, memcmpImage, row.samples, row.referenceSamples);
        row.note = Format("%s, memcmp %s", Rate(IMAGE_BYTES, row.samples.Median()).c_str(),
                          Rate(IMAGE_BYTES, row.referenceSamples.Median()).c_str());
        table.Add(row);
    }
    return Finish(table.Print(), goals);
}
