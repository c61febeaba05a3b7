// The byte exchange's path is chosen by the processor check: on a processor
// without SSE2 (as the system reports it) the DLL takes the plain path, and
// every path gives the same image. The DLL's choice is read from its own
// variable, found by name in the DLL's .debug file: the DLL exports nothing
// for it.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tracking_fixture.h"

namespace {

// The address a symbol of the COFF symbol table of a PE file names, as an
// offset from the image's start; 0 when the file has no such symbol.
DWORD SymbolRva(const char *file, const std::string &symbol)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
        return 0;
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(bytes.data());
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(bytes.data() + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *sections = IMAGE_FIRST_SECTION(nt);
    const DWORD count = nt->FileHeader.NumberOfSymbols;
    const char *table = bytes.data() + nt->FileHeader.PointerToSymbolTable;
    const char *strings = table + count * IMAGE_SIZEOF_SYMBOL;
    for (DWORD i = 0; i < count; ++i) {
        const auto *entry = reinterpret_cast<const IMAGE_SYMBOL *>(table + i * IMAGE_SIZEOF_SYMBOL);
        const std::string name =
            entry->N.Name.Short != 0
                ? std::string(reinterpret_cast<const char *>(entry->N.ShortName),
                              strnlen(reinterpret_cast<const char *>(entry->N.ShortName), 8))
                : std::string(strings + entry->N.Name.Long);
        if (name == symbol && entry->SectionNumber > 0)
            return sections[entry->SectionNumber - 1].VirtualAddress + entry->Value;
        i += entry->NumberOfAuxSymbols;
    }
    return 0;
}

class ProcessorCheckTest : public vtest::TrackingTest {
protected:
    void SetUp() override
    {
        TrackingTest::SetUp();
        BYTE *dll = reinterpret_cast<BYTE *>(GetModuleHandleA("Vorlix.dll"));
        const DWORD chosenAt = SymbolRva("Vorlix.dll.debug", "__ZN12_GLOBAL__N_16chosenE");
        const DWORD pathsAt = SymbolRva("Vorlix.dll.debug", "__ZN12_GLOBAL__N_1L5PATHSE");
        ASSERT_TRUE(dll != NULL && chosenAt != 0 && pathsAt != 0) << "the byte exchange's choice is not in the symbols";
        chosen = reinterpret_cast<const void **>(dll + chosenAt);
        plain = dll + pathsAt; // the table's first entry: the plain path
    }

    // The image of one refresh of the whole surface, made with the path the
    // processor check chooses afresh.
    std::vector<BYTE> Refresh()
    {
        *chosen = nullptr;
        Paint(ToDesktop(RECT{0, 0, static_cast<LONG>(surface.surfaceWidth), static_cast<LONG>(surface.surfaceHeight)}),
              7);
        EXPECT_EQ(S_OK, Poll());
        EXPECT_EQ("", ImageDiff(RECT{0, 0, static_cast<LONG>(surface.surfaceWidth),
                                     static_cast<LONG>(surface.surfaceHeight)}));
        return Snapshot();
    }

    const void **chosen = nullptr;
    const void *plain = nullptr;
};

// A width that is no multiple of 8 or 16 leaves tails for every kernel.
TEST_F(ProcessorCheckTest, WithoutSse2ThePlainExchangeRunsAndGivesTheSameBytes)
{
    EnableShadow(1366, 768, POINT{1024, 0}, FALSE);
    const std::vector<BYTE> fastest = Refresh();
    ASSERT_NE(nullptr, *chosen) << "the refresh made no choice";
    if (IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE))
        EXPECT_NE(plain, *chosen) << "this processor has SSE2, yet the plain path was chosen";

    sim.processor.withheld.insert(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
    sim.processor.queries.clear();
    const std::vector<BYTE> withoutSse2 = Refresh();
    EXPECT_EQ(plain, *chosen) << "without SSE2 the plain path must be chosen";
    EXPECT_EQ(std::vector<DWORD>{PF_XMMI64_INSTRUCTIONS_AVAILABLE}, sim.processor.queries)
        << "the check asks the system once";
    EXPECT_TRUE(fastest == withoutSse2) << "the paths gave different images";
}

// The overlay's copy and compare under exchange take the same path: its
// compare pass and copy pass leave a layered window out of a 1366-wide
// mirrored image, with and without SSE2.
TEST_F(ProcessorCheckTest, TheOverlayTakesTheSamePathAndLeavesTheWindowOut)
{
    const DWORD thread = 0x5150;
    EnableMirror(1366, 768, thread, POINT{0, 0}, FALSE);
    const RECT window = {1000, 100, 1366, 300};
    for (bool sse2 : {true, false}) {
        SCOPED_TRACE(sse2 ? "SSE2 as this processor reports it" : "SSE2 withheld");
        if (!sse2)
            sim.processor.withheld.insert(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
        ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, 0xFFFFFFFF));
        ASSERT_EQ(S_OK, Poll());
        HWND added = sim.windows.Add(thread, window);
        sim.windows.Find(added)->content = RGB(30, 200, 90);
        sim.driver.ScreenDrawn(window);
        ASSERT_EQ(S_OK, VorlixSetTransparentThread(handle, thread));
        for (const char *pass : {"compare pass", "copy pass"}) {
            SCOPED_TRACE(pass);
            *chosen = nullptr;
            sim.driver.ScreenDrawn(window);
            ASSERT_EQ(S_OK, Poll());
            EXPECT_EQ("", ImageDiff(window));
            ASSERT_NE(nullptr, *chosen) << "the pass made no choice";
            if (!sse2)
                EXPECT_EQ(plain, *chosen);
            else if (IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE))
                EXPECT_NE(plain, *chosen);
        }
        sim.windows.Remove(added);
    }
}

} // namespace
