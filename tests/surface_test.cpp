// The capture surface as a host and the capture driver see it: what the
// library sends the driver when it enables, opens, closes and disables the
// surface, what it makes and releases around that, and what the host gets
// back from the commands on an open surface.
#include "sim_test.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using vsim::EscapeRecord;
using vsim::ScreenFormat;
using vtest::ReadDword;
using vtest::WriteDword;

const int ESC_SURFACE_OPEN = 0x10001;
const int ESC_SURFACE_CLOSE = 0x10002;
const int ESC_POLL_DIRTY = 0x10003;
const int ESC_SET_CURSOR = 0x10004;
const int ESC_SET_DIRTY_RECT = 0x10005;
const int ESC_PING = 0x10014;

const DWORD NO_THREAD = 0xFFFFFFFF;
const DWORD LAYERED_THREAD = 4242;

std::string Hr(HRESULT result)
{
    switch (static_cast<DWORD>(result)) {
    case S_OK: return "S_OK";
    case 0x80004005: return "E_FAIL";
    case 0x80070057: return "E_INVALIDARG";
    case 0x80070006: return "E_HANDLE";
    case 0xE82D0001: return "E_SURFACE_LOST";
    }
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

const char *EscapeName(int code)
{
    switch (code) {
    case ESC_SURFACE_OPEN: return "OPEN";
    case ESC_SURFACE_CLOSE: return "CLOSE";
    case ESC_POLL_DIRTY: return "POLL";
    case ESC_SET_CURSOR: return "CURSOR";
    case ESC_SET_DIRTY_RECT: return "DIRTY_RECT";
    case ESC_PING: return "PING";
    }
    return "OTHER";
}

UINT32 Word(const EscapeRecord &record, size_t index)
{
    UINT32 value = 0;
    if (record.input.size() >= 4 * (index + 1))
        memcpy(&value, record.input.data() + 4 * index, 4);
    return value;
}

UINT32 ShadowPitch(UINT32 width)
{
    return (width * 3 + 3) & ~3u;
}

enum class Kind { Mirror, Extending };

const char *KindName(Kind kind)
{
    return kind == Kind::Mirror ? "mirroring device" : "extending device";
}

class SurfaceTest : public vtest::SimTest {
protected:
    void TearDown() override
    {
        Close();
        SimTest::TearDown();
    }

    // A primary display, a capture device of the kind and an instance on it;
    // a second call starts again from an empty system.
    void Start(Kind kind, DWORD threadId = NO_THREAD)
    {
        if (started) {
            Close();
            SimTest::TearDown();
            SimTest::SetUp();
        }
        started = true;
        if (kind == Kind::Mirror)
            AddMirror();
        else
            AddExtending();
        handle = Open(threadId);
        ASSERT_NE(handle, (VorlixHandle)NULL);
    }

    void Close()
    {
        if (handle != NULL)
            VorlixUninitialize(handle);
        handle = NULL;
    }

    size_t Mark() const { return sim.driver.log.size(); }

    // The escapes sent since mark, by name: "CLOSE OPEN CURSOR".
    std::string Codes(size_t mark) const
    {
        std::string codes;
        for (size_t i = mark; i < sim.driver.log.size(); ++i)
            codes += std::string(codes.empty() ? "" : " ") + EscapeName(sim.driver.log[i].code);
        return codes;
    }

    const EscapeRecord *Last(int code) const
    {
        for (auto it = sim.driver.log.rbegin(); it != sim.driver.log.rend(); ++it)
            if (it->code == code)
                return &*it;
        return NULL;
    }

    // The device was taken off the desktop the way its kind is detached.
    std::string DetachState()
    {
        vsim::DisplayDevice &device = Capture();
        if (device.Attached())
            return "still attached";
        if (ReadDword(HKEY_LOCAL_MACHINE, vtest::DeviceKeyPath(device), "EnableAllowed") != -1)
            return "EnableAllowed left in place";
        if (device.Mirroring())
            return ReadDword(HKEY_LOCAL_MACHINE, vtest::SERVICE_KEY, "Attach.ToDesktop") == 0
                       ? "detached"
                       : "Attach.ToDesktop not 0";
        for (auto it = sim.displays.changes.rbegin(); it != sim.displays.changes.rend(); ++it)
            if (it->ex && it->device == device.name)
                return it->hasMode && it->mode.dmPelsWidth == 0 && it->mode.dmPelsHeight == 0 ? "detached"
                                                                                              : "last mode not empty";
        return "never given a mode";
    }

    // The memory device context holding the library's shadow image: the one
    // live device context that is neither the screen's nor the driver's.
    // The library's memory contexts holding a DIB section of bits a pixel.
    std::vector<HDC> ImageDcs(WORD bits)
    {
        std::vector<HDC> found;
        for (const void *handle : sim.objects.Handles(vsim::ObjectKind::DeviceContext)) {
            HDC dc = static_cast<HDC>(const_cast<void *>(handle));
            DIBSECTION section;
            if (dc != sim.screen.Dc() && !sim.driver.IsDriverDc(dc) &&
                GetObjectA(GetCurrentObject(dc, OBJ_BITMAP), sizeof(section), &section) == sizeof(section) &&
                section.dsBm.bmBitsPixel == bits)
                found.push_back(dc);
        }
        return found;
    }

    // The shadow image's context: the one holding a 24-bit DIB section.
    HDC ShadowDc()
    {
        std::vector<HDC> found = ImageDcs(24);
        return found.size() == 1 ? found[0] : NULL;
    }

    VorlixHandle handle = NULL;
    bool started = false;
};

// ------------------------------------------------------------------ opening

TEST_F(SurfaceTest, EveryOpenCarriesTheRequestInWordsZeroToFiveAndFollowsACloseOnItsDeviceContext)
{
    struct Step {
        bool direct;
        UINT32 width, height;
        ScreenFormat format;
        UINT32 formatCode;
        std::optional<UINT32> answeredWidth; // the driver's own choice of size
    };
    const Step steps[] = {
        {true, 1024, 768, ScreenFormat::Rgb565, 2, {}},
        {false, 800, 600, ScreenFormat::Rgb555, 1, 640},
        {false, 1366, 768, ScreenFormat::Rgb32, 0, {}},
        {true, 1920, 1080, ScreenFormat::Rgb16Plain, 0, {}},
    };
    for (Kind kind : {Kind::Mirror, Kind::Extending}) {
        SCOPED_TRACE(KindName(kind));
        Start(kind);
        std::vector<const void *> events = sim.objects.Handles(vsim::ObjectKind::Event);
        // Enabled again and again without a disable: each enable re-opens.
        for (const Step &step : steps) {
            SCOPED_TRACE(testing::Message()
                         << step.width << "x" << step.height << (step.direct ? " direct" : " shadow"));
            sim.driver.reply.directSurface = step.direct;
            sim.driver.reply.width = step.answeredWidth;
            sim.screen.format = step.format;
            size_t mark = Mark();
            ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, step.width, step.height, TRUE)));

            size_t open = mark;
            while (open < sim.driver.log.size() && sim.driver.log[open].code != ESC_SURFACE_OPEN)
                ++open;
            ASSERT_LT(open, sim.driver.log.size()) << "no ESC_SURFACE_OPEN among " << Codes(mark);
            const EscapeRecord &record = sim.driver.log[open];
            ASSERT_GT(open, 0u);
            const EscapeRecord &before = sim.driver.log[open - 1];
            EXPECT_EQ(ESC_SURFACE_CLOSE, before.code) << "ESC_SURFACE_OPEN follows " << EscapeName(before.code);
            EXPECT_EQ(before.dc, record.dc) << "the close before the open went to another device context";
            ASSERT_EQ(80u, record.input.size());
            EXPECT_EQ(80, record.outputSize);

            HANDLE dirty = reinterpret_cast<HANDLE>(Word(record, 0));
            HANDLE movie = reinterpret_cast<HANDLE>(Word(record, 1));
            EXPECT_NE(dirty, movie);
            for (HANDLE event : {dirty, movie}) {
                EXPECT_NE(std::find(events.begin(), events.end(), event), events.end())
                    << "word 0 or 1 (" << event << ") is not one of the instance's events";
                EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "an event handed over signalled or invalid";
            }
            EXPECT_EQ(step.width, Word(record, 2)) << "requested width";
            EXPECT_EQ(step.height, Word(record, 3)) << "requested height";
            EXPECT_EQ(kind == Kind::Mirror ? 1u : 0u, Word(record, 4)) << "mirror flag";
            EXPECT_EQ(step.formatCode, Word(record, 5)) << "pixel format";
            for (size_t word = 6; word < 20; ++word)
                EXPECT_EQ(0u, Word(record, word)) << "word " << word << " of the open's input";
        }
        VorlixDisableSurface(handle);
    }
}

TEST_F(SurfaceTest, EnablingAnOpenSurfaceClosesItThenClosesAndOpensOnANewDeviceContext)
{
    for (Kind kind : {Kind::Mirror, Kind::Extending}) {
        SCOPED_TRACE(KindName(kind));
        Start(kind);
        ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, TRUE)));
        HDC first = Last(ESC_SURFACE_OPEN)->dc;

        // The display settings change with the new attach; the old surface
        // must be closed by then.
        bool openDuringChange = false;
        sim.displays.changeResult = [this, &openDuringChange](const vsim::SettingsChange &) {
            openDuringChange = openDuringChange || sim.driver.Open();
            return DISP_CHANGE_SUCCESSFUL;
        };
        size_t mark = Mark();
        ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 800, 600, FALSE)));
        sim.displays.changeResult = nullptr;
        EXPECT_FALSE(openDuringChange) << "the device was attached again under an open surface";
        ASSERT_EQ("CLOSE CLOSE OPEN CURSOR", Codes(mark));
        const std::vector<EscapeRecord> &log = sim.driver.log;
        EXPECT_EQ(first, log[mark].dc) << "the old surface is closed on its own device context";
        HDC second = log[mark + 1].dc;
        EXPECT_NE(first, second) << "the re-open reused the old device context";
        EXPECT_EQ(second, log[mark + 2].dc);
        EXPECT_EQ(second, log[mark + 3].dc);
        EXPECT_EQ(1, sim.driver.DriverDcs()) << "the old device context was not deleted";
        EXPECT_EQ(1, sim.driver.OpenSurfaces());
        EXPECT_EQ(800u, sim.driver.Width());
        EXPECT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
    }
}

// Each way an enable can fail once the device is attached: the host gets
// E_FAIL, nothing the library made is left, the driver has no surface open,
// no ping was sent and the device is detached again.
TEST_F(SurfaceTest, AnEnableThatFailsAfterTheAttachLeavesNothingAndDetaches)
{
    struct Failure {
        const char *what;
        std::function<void(vsim::System &)> arrange;
        const char *escapes; // what the driver sees
        bool extendingOnly;
    };
    const Failure failures[] = {
        {"the device context cannot be made", [](vsim::System &s) { s.driver.createDcFails = true; }, "", false},
        {"the driver does not know the open (0)", [](vsim::System &s) { s.driver.results[ESC_SURFACE_OPEN] = 0; },
         "CLOSE OPEN", false},
        {"the driver refuses the open (-1)", [](vsim::System &s) { s.driver.results[ESC_SURFACE_OPEN] = -1; },
         "CLOSE OPEN", false},
        {"the driver refuses the open (-2)", [](vsim::System &s) { s.driver.results[ESC_SURFACE_OPEN] = -2; },
         "CLOSE OPEN", false},
        {"the driver refuses the open (INT_MIN)", [](vsim::System &s) { s.driver.results[ESC_SURFACE_OPEN] = INT_MIN; },
         "CLOSE OPEN", false},
        // The driver's context and the pixel-format probe's come first.
        {"no desktop device context for the shadow image",
         [](vsim::System &s) { s.objects.FailCalls("CreateDCA", 1, 2); }, "CLOSE OPEN CLOSE", false},
        // The pixel-format probe makes the first memory device context.
        {"no memory device context for the shadow image",
         [](vsim::System &s) { s.objects.FailCalls("CreateCompatibleDC", 1, 1); }, "CLOSE OPEN CLOSE", false},
        {"no shadow bitmap", [](vsim::System &s) { s.objects.FailCalls("CreateDIBSection"); }, "CLOSE OPEN CLOSE",
         false},
        {"no memory device context for the 32-bit image that copies land in",
         [](vsim::System &s) { s.objects.FailCalls("CreateCompatibleDC", 1, 2); }, "CLOSE OPEN CLOSE", false},
        {"no 32-bit bitmap for the copies", [](vsim::System &s) { s.objects.FailCalls("CreateDIBSection", 1, 1); },
         "CLOSE OPEN CLOSE", false},
        // The stored mode is never applied, so the device has no settings.
        {"the device's settings cannot be read after the attach",
         [](vsim::System &s) {
             s.displays.changeResult = [](const vsim::SettingsChange &change) {
                 return change.ex ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_FAILED;
             };
         },
         "", true},
    };
    for (Kind kind : {Kind::Mirror, Kind::Extending}) {
        for (const Failure &failure : failures) {
            if (failure.extendingOnly && kind != Kind::Extending)
                continue;
            SCOPED_TRACE(std::string(KindName(kind)) + ", " + failure.what);
            Start(kind);
            vsim::LiveCounts before = sim.objects.Live();
            failure.arrange(sim);
            size_t mark = Mark();

            EXPECT_EQ(Hr(E_FAIL), Hr(VorlixEnableSurface(handle, 1024, 768, TRUE)));
            EXPECT_EQ(0, VorlixIsEnable(handle));
            EXPECT_EQ(failure.escapes, Codes(mark)) << "escapes sent";
            EXPECT_EQ(0, sim.driver.OpenSurfaces()) << "the driver was left with an open surface";
            EXPECT_EQ(0, sim.driver.DriverDcs()) << "a device context of the driver is still live";
            EXPECT_EQ(before, sim.objects.Live())
                << "live now: " << sim.objects.Live().Describe() << "; before the enable: " << before.Describe();
            EXPECT_EQ(0, sim.objects.strayReleases);
            EXPECT_EQ("detached", DetachState());
        }
    }
}

TEST_F(SurfaceTest, ThePixelFormatProbeReportsOnlyThe16BitLayoutsOfTheScreen)
{
    const struct {
        ScreenFormat format;
        UINT32 code;
    } formats[] = {
        {ScreenFormat::Rgb555, 1},          {ScreenFormat::Rgb565, 2}, {ScreenFormat::Rgb16Plain, 0},
        {ScreenFormat::Rgb16OtherMasks, 0}, {ScreenFormat::Rgb24, 0},  {ScreenFormat::Rgb32, 0},
    };
    for (Kind kind : {Kind::Mirror, Kind::Extending}) {
        SCOPED_TRACE(KindName(kind));
        Start(kind);
        vsim::LiveCounts before = sim.objects.Live();
        for (const auto &entry : formats) {
            SCOPED_TRACE(testing::Message() << "screen format " << static_cast<int>(entry.format));
            sim.screen.format = entry.format;
            sim.driver.dcRequests.clear();
            ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
            EXPECT_EQ(entry.code, Word(*Last(ESC_SURFACE_OPEN), 5));

            // The driver's channel first, then the probe: the display as a
            // whole beside a mirror, the device itself when it extends; last
            // the whole desktop, which the shadow image's copies read.
            const std::string probed = kind == Kind::Mirror ? "" : Capture().name;
            ASSERT_EQ(3u, sim.driver.dcRequests.size());
            EXPECT_EQ(Capture().name, sim.driver.dcRequests[0].device);
            EXPECT_EQ(probed, sim.driver.dcRequests[1].device) << "the probe read the wrong device";
            EXPECT_EQ("", sim.driver.dcRequests[2].device) << "the copies read another device than the desktop";
        }
        VorlixDisableSurface(handle);
        EXPECT_EQ(before, sim.objects.Live()) << "the probe left " << sim.objects.Live().Describe();
    }
}

// A probe that cannot read the format reports "any other format" and the
// open goes on; whatever the probe did make is released.
TEST_F(SurfaceTest, AProbeThatCannotReadTheFormatReportsOtherAndTheOpenGoesOn)
{
    const struct {
        const char *function;
        int after;
    } failures[] = {{"CreateDCA", 1}, {"CreateCompatibleBitmap", 0}, {"CreateCompatibleDC", 0}};
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.function);
        Start(Kind::Mirror);
        vsim::LiveCounts before = sim.objects.Live();
        sim.screen.format = ScreenFormat::Rgb565;
        sim.objects.FailCalls(failure.function, 1, failure.after);
        ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
        EXPECT_EQ(0u, Word(*Last(ESC_SURFACE_OPEN), 5));
        EXPECT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
        EXPECT_EQ(before, sim.objects.Live()) << sim.objects.Live().Describe();
    }
}

// -------------------------------------------------------- the failure rule

TEST_F(SurfaceTest, AFailedCommandGivesEFailWhileThePingAnswersAndSurfaceLostWhenItDoesNot)
{
    struct Command {
        const char *name;
        int code;
        std::function<HRESULT(VorlixHandle)> send;
    };
    const RECT rect = {8, 8, 64, 32};
    const Command commands[] = {
        {"VorlixCursor", ESC_SET_CURSOR, [](VorlixHandle h) { return VorlixCursor(h, TRUE); }},
        {"VorlixSetDirtyRect", ESC_SET_DIRTY_RECT, [&rect](VorlixHandle h) { return VorlixSetDirtyRect(h, &rect); }},
    };
    const struct {
        const char *what;
        std::optional<int> forced; // ESC_PING's forced result; none: the driver answers
        bool answers;
    } pings[] = {{"the ping answers", {}, true}, {"the ping returns 0", 0, false}, {"the ping returns -1", -1, false}};
    const int failures[] = {0, -1, -2, -1000};

    Start(Kind::Mirror);
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    HDC channel = Last(ESC_SURFACE_OPEN)->dc;
    for (const Command &command : commands)
        for (const auto &ping : pings)
            for (int failure : failures) {
                SCOPED_TRACE(testing::Message() << command.name << " answered " << failure << ", " << ping.what);
                sim.driver.results.clear();
                sim.driver.results[command.code] = failure;
                if (ping.forced)
                    sim.driver.results[ESC_PING] = *ping.forced;
                size_t mark = Mark();
                EXPECT_EQ(Hr(ping.answers ? E_FAIL : E_SURFACE_LOST), Hr(command.send(handle)));
                ASSERT_EQ(std::string(EscapeName(command.code)) + " PING", Codes(mark));
                EXPECT_EQ(channel, sim.driver.log.back().dc) << "the ping went to another device context";
                EXPECT_EQ(1, VorlixIsEnable(handle)) << "the failure rule closed the surface";
            }

    // A command the driver carries out asks nothing more.
    sim.driver.results.clear();
    for (const Command &command : commands) {
        size_t mark = Mark();
        EXPECT_EQ(Hr(S_OK), Hr(command.send(handle))) << command.name;
        EXPECT_EQ(EscapeName(command.code), Codes(mark)) << command.name;
    }
}

TEST_F(SurfaceTest, ADriverThatStopsAnsweringBetweenTwoCallsTurnsEFailIntoSurfaceLost)
{
    Start(Kind::Extending);
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, TRUE)));
    const RECT rect = {0, 0, 16, 16};
    sim.driver.results[ESC_SET_DIRTY_RECT] = -1;
    EXPECT_EQ(Hr(E_FAIL), Hr(VorlixSetDirtyRect(handle, &rect)));

    sim.driver.pingAnswers = false;
    EXPECT_EQ(Hr(E_SURFACE_LOST), Hr(VorlixSetDirtyRect(handle, &rect)));
    sim.driver.results[ESC_SET_CURSOR] = 0;
    EXPECT_EQ(Hr(E_SURFACE_LOST), Hr(VorlixCursor(handle, FALSE)));

    // Commands the driver still carries out succeed without a ping.
    sim.driver.results.clear();
    size_t mark = Mark();
    EXPECT_EQ(Hr(S_OK), Hr(VorlixSetDirtyRect(handle, &rect)));
    EXPECT_EQ(Hr(S_OK), Hr(VorlixCursor(handle, TRUE)));
    EXPECT_EQ("DIRTY_RECT CURSOR", Codes(mark));
    EXPECT_EQ(1, VorlixIsEnable(handle));
}

// ------------------------------------------------------------ surface info

TEST_F(SurfaceTest, InDirectModeTheHostReadsTheDriversImageWithTheDriversGeometry)
{
    Start(Kind::Extending);
    vsim::SurfaceReply &reply = sim.driver.reply;
    reply.directSurface = true;
    reply.width = 1000, reply.height = 700, reply.pitch = 3008;
    reply.originX = -7, reply.originY = 21;
    reply.blockColumns = 126, reply.blockRows = 90, reply.mapPitch = 24;
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));

    SurfaceInfo info;
    memset(&info, 0xCD, sizeof(info));
    ASSERT_EQ(Hr(S_OK), Hr(VorlixGetSurfaceInfo(handle, &info)));
    EXPECT_EQ(1000u, info.surfaceWidth);
    EXPECT_EQ(700u, info.surfaceHeight);
    EXPECT_EQ(3008u, info.surfacePitch);
    EXPECT_EQ(-7, info.originX);
    EXPECT_EQ(21, info.originY);
    EXPECT_EQ(126u, info.blockColumns);
    EXPECT_EQ(90u, info.blockRows);
    EXPECT_EQ(24u, info.mapPitch);
    EXPECT_EQ(sim.driver.Image(), info.pixels) << "pixels is not the driver's image";
    EXPECT_EQ(NULL, ShadowDc()) << "a shadow image was made for a direct surface";
    EXPECT_EQ(0u, sim.objects.Handles(vsim::ObjectKind::Bitmap).size()) << sim.objects.Live().Describe();
}

TEST_F(SurfaceTest, InShadowModeTheHostReadsATopDown24BitImageOfTheSurfacesSize)
{
    const struct {
        UINT32 width, height;
    } sizes[] = {{1024, 768}, {1920, 1080}, {1001, 77}, {1366, 5}, {1, 1}, {2, 3}};
    Start(Kind::Mirror);
    for (const auto &size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, size.width, size.height, FALSE)));
        SurfaceInfo info;
        ASSERT_EQ(Hr(S_OK), Hr(VorlixGetSurfaceInfo(handle, &info)));
        EXPECT_EQ(size.width, info.surfaceWidth);
        EXPECT_EQ(size.height, info.surfaceHeight);
        EXPECT_EQ(ShadowPitch(size.width), info.surfacePitch);
        EXPECT_EQ(sim.driver.MapPitch(), info.mapPitch);
        EXPECT_EQ(sim.driver.BlockRows(), info.blockRows);

        HDC shadow = ShadowDc();
        ASSERT_NE((HDC)NULL, shadow) << "no shadow image held; live: " << sim.objects.Live().Describe();
        DIBSECTION section;
        ASSERT_EQ(static_cast<int>(sizeof(section)),
                  GetObjectA(GetCurrentObject(shadow, OBJ_BITMAP), sizeof(section), &section))
            << "the shadow device context holds no DIB section";
        ASSERT_EQ(info.pixels, section.dsBm.bmBits) << "pixels is not the shadow image";
        EXPECT_EQ(static_cast<LONG>(size.width), section.dsBm.bmWidth);
        EXPECT_EQ(static_cast<LONG>(size.height), section.dsBm.bmHeight);
        EXPECT_EQ(24, section.dsBm.bmBitsPixel);
        EXPECT_EQ(static_cast<DWORD>(BI_RGB), section.dsBmih.biCompression);
        // Copies from the screen land in 32-bit images of one band's memory,
        // not an image of the surface's size: one of whole lines, at most 64
        // of them and 1 MB, and narrower, taller shapes of the same bytes.
        std::vector<HDC> copyImages = ImageDcs(32);
        ASSERT_FALSE(copyImages.empty()) << "live: " << sim.objects.Live().Describe();
        bool wholeLines = false;
        HANDLE memory = NULL;
        for (HDC dc : copyImages) {
            DIBSECTION band;
            ASSERT_EQ(static_cast<int>(sizeof(band)), GetObjectA(GetCurrentObject(dc, OBJ_BITMAP), sizeof(band), &band));
            const LONG width = band.dsBm.bmWidth, lines = band.dsBm.bmHeight;
            wholeLines = wholeLines || (width == static_cast<LONG>(size.width) &&
                                        lines == std::min(static_cast<LONG>(size.height), std::min(64L, lines)) &&
                                        lines >= std::min(static_cast<LONG>(size.height), 8L));
            EXPECT_LE(4 * width * lines, 1 << 20) << "a 32-bit image of " << width << "x" << lines;
            if (copyImages.size() > 1) {
                memory = memory ? memory : band.dshSection;
                EXPECT_TRUE(band.dshSection != NULL && band.dshSection == memory)
                    << "the shapes show one memory; " << width << "x" << lines << " shows another";
            }
        }
        EXPECT_TRUE(wholeLines) << "no 32-bit image of whole lines";

        // Lines from the top down, surfacePitch bytes apart.
        const LONG x = size.width - 1, y = size.height - 1;
        SetPixel(shadow, x, y, RGB(1, 2, 3));
        GdiFlush();
        const BYTE *pixel = info.pixels + y * info.surfacePitch + 3 * x;
        EXPECT_EQ(3, pixel[0]);
        EXPECT_EQ(2, pixel[1]);
        EXPECT_EQ(1, pixel[2]) << "the bottom-right pixel is not where a top-down image keeps it";
    }
    EXPECT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
    EXPECT_EQ(NULL, ShadowDc());
    EXPECT_TRUE(ImageDcs(32).empty()) << "the 32-bit image outlived the surface";
}

// Words 7 to 14 of the driver's reply reach the host unchanged, also when
// the driver answers a size of its own.
TEST_F(SurfaceTest, SurfaceInfoPassesTheDriversGeometryOnInShadowMode)
{
    Start(Kind::Mirror);
    vsim::SurfaceReply &reply = sim.driver.reply;
    reply.width = 640, reply.height = 400;
    reply.originX = 1024, reply.originY = -400;
    reply.blockColumns = 81, reply.blockRows = 51, reply.mapPitch = 16;
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    SurfaceInfo info;
    ASSERT_EQ(Hr(S_OK), Hr(VorlixGetSurfaceInfo(handle, &info)));
    const UINT32 got[] = {info.surfaceWidth,
                          info.surfaceHeight,
                          info.surfacePitch,
                          static_cast<UINT32>(info.originX),
                          static_cast<UINT32>(info.originY),
                          info.blockColumns,
                          info.blockRows,
                          info.mapPitch};
    const UINT32 expected[] = {640, 400, ShadowPitch(640), 1024, static_cast<UINT32>(-400), 81, 51, 16};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], got[i]) << "SurfaceInfo word " << i;
    HDC shadow = ShadowDc();
    ASSERT_NE((HDC)NULL, shadow);
    BITMAP bitmap;
    ASSERT_NE(0, GetObjectA(GetCurrentObject(shadow, OBJ_BITMAP), sizeof(bitmap), &bitmap));
    EXPECT_EQ(640, bitmap.bmWidth) << "the shadow image has the requested size, not the surface's";
    EXPECT_EQ(400, bitmap.bmHeight);
}

// ------------------------------------------------ records and rectangles

TEST_F(SurfaceTest, ANullRecordIsRefusedWithEInvalidArgOnAnOpenSurfaceAndEFailOnAClosedOne)
{
    Start(Kind::Mirror);
    struct Call {
        const char *name;
        std::function<HRESULT(VorlixHandle)> call;
        bool needsMovieMode;
    };
    const Call calls[] = {
        {"VorlixGetSurfaceInfo", [](VorlixHandle h) { return VorlixGetSurfaceInfo(h, NULL); }, false},
        {"VorlixGetDirtyInfo", [](VorlixHandle h) { return VorlixGetDirtyInfo(h, NULL, 10); }, false},
        {"VorlixSetDirtyRect", [](VorlixHandle h) { return VorlixSetDirtyRect(h, NULL); }, false},
        {"VorlixGetMovieImage", [](VorlixHandle h) { return VorlixGetMovieImage(h, NULL, 10); }, true},
    };
    for (const Call &call : calls)
        EXPECT_EQ(Hr(E_FAIL), Hr(call.call(handle))) << call.name << " with no surface";
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    for (const Call &call : calls)
        if (call.needsMovieMode)
            EXPECT_EQ(Hr(E_FAIL), Hr(call.call(handle))) << call.name << " outside movie mode";
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnterFullMovieMode(handle)));
    size_t mark = Mark();
    for (const Call &call : calls)
        EXPECT_EQ(Hr(E_INVALIDARG), Hr(call.call(handle))) << call.name << " on an open surface";
    EXPECT_EQ("", Codes(mark)) << "a NULL record reached the driver";
    EXPECT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
    for (const Call &call : calls)
        EXPECT_EQ(Hr(E_FAIL), Hr(call.call(handle))) << call.name << " after the disable";
}

TEST_F(SurfaceTest, ADirtyRectangleReachesTheDriverUnchanged)
{
    const RECT rects[] = {
        {100, 50, 20, 60},        // left > right
        {10, 80, 30, 20},         // top > bottom
        {1000, 700, 1100, 800},   // reaching past the surface
        {-50, -40, 10, 10},       // starting before it
        {0, 0, 0, 0},             // empty
        {2000, 2000, 3000, 3000}, // wholly outside
    };
    Start(Kind::Mirror);
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    for (const RECT &rect : rects) {
        SCOPED_TRACE(testing::Message() << "{" << rect.left << ", " << rect.top << ", " << rect.right << ", "
                                        << rect.bottom << "}");
        size_t mark = Mark();
        EXPECT_EQ(Hr(S_OK), Hr(VorlixSetDirtyRect(handle, &rect)));
        ASSERT_EQ("DIRTY_RECT", Codes(mark));
        const EscapeRecord &record = sim.driver.log.back();
        ASSERT_EQ(sizeof(RECT), record.input.size());
        RECT sent;
        memcpy(&sent, record.input.data(), sizeof(sent));
        EXPECT_TRUE(EqualRect(&rect, &sent))
            << "sent {" << sent.left << ", " << sent.top << ", " << sent.right << ", " << sent.bottom << "}";
        EXPECT_EQ(0, record.outputSize);
    }
}

TEST_F(SurfaceTest, TheBlocksUnderADirtyRectangleAreReportedByTheNextPoll)
{
    Start(Kind::Mirror);
    sim.driver.reply.directSurface = true;
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    DirtyInfo info = {};
    ASSERT_EQ(Hr(S_OK), Hr(VorlixGetDirtyInfo(handle, &info, 0)));
    EXPECT_EQ(0u, info.dirty) << "a fresh surface reported a change";

    const RECT rect = {8, 8, 24, 16}; // block columns 1 and 2 of block row 1
    ASSERT_EQ(Hr(S_OK), Hr(VorlixSetDirtyRect(handle, &rect)));
    ASSERT_EQ(Hr(S_OK), Hr(VorlixGetDirtyInfo(handle, &info, 0)));
    ASSERT_EQ(1u, info.dirty);
    ASSERT_EQ(sim.driver.BlockMap(), info.map);
    for (UINT32 row = 0; row < 3; ++row)
        for (UINT32 column = 0; column < 4; ++column)
            EXPECT_EQ(row == 1 && (column == 1 || column == 2), sim.driver.BlockSet(column, row))
                << "block (" << column << ", " << row << ")";
}

// ------------------------------------------------------------- the pointer

std::vector<vsim::SystemParameterCall> ShadowCalls(const std::vector<vsim::SystemParameterCall> &calls)
{
    std::vector<vsim::SystemParameterCall> found;
    for (const vsim::SystemParameterCall &call : calls)
        if (call.action == SPI_GETCURSORSHADOW || call.action == SPI_SETCURSORSHADOW)
            found.push_back(call);
    return found;
}

TEST_F(SurfaceTest, ThePointerFlagOnAClosedSurfaceIsRefusedAndSendsNothing)
{
    Start(Kind::Mirror);
    EXPECT_EQ(Hr(E_FAIL), Hr(VorlixCursor(handle, TRUE))) << "before any enable";
    EXPECT_EQ("", Codes(0));
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, TRUE)));
    ASSERT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
    sim.pointer.parameterCalls.clear();
    size_t mark = Mark();
    EXPECT_EQ(Hr(E_FAIL), Hr(VorlixCursor(handle, FALSE))) << "after the disable";
    EXPECT_EQ("", Codes(mark));
    EXPECT_EQ(1u, sim.driver.cursorFlag) << "the driver got the flag given to a closed surface";
    EXPECT_TRUE(ShadowCalls(sim.pointer.parameterCalls).empty())
        << "the pointer shadow was re-applied for a closed surface";
}

TEST_F(SurfaceTest, ThePointerFlagReachesTheDriverUnchanged)
{
    const BOOL flags[] = {0, 1, 2, static_cast<BOOL>(0x80000000), static_cast<BOOL>(0xFFFFFFFF)};
    Start(Kind::Mirror);
    for (BOOL flag : flags) {
        SCOPED_TRACE(testing::Message() << "flag 0x" << std::hex << static_cast<DWORD>(flag));
        ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, flag)));
        const EscapeRecord *record = Last(ESC_SET_CURSOR);
        ASSERT_NE(nullptr, record);
        ASSERT_EQ(4u, record->input.size());
        EXPECT_EQ(static_cast<UINT32>(flag), Word(*record, 0)) << "from VorlixEnableSurface";
        EXPECT_EQ(0, record->outputSize);

        BOOL other = flag ? 0 : 7;
        ASSERT_EQ(Hr(S_OK), Hr(VorlixCursor(handle, other)));
        EXPECT_EQ(static_cast<UINT32>(other), Word(*Last(ESC_SET_CURSOR), 0)) << "from VorlixCursor";
        ASSERT_EQ(Hr(S_OK), Hr(VorlixCursor(handle, flag)));
        EXPECT_EQ(static_cast<UINT32>(flag), sim.driver.cursorFlag) << "from VorlixCursor";
    }
}

TEST_F(SurfaceTest, AnAcceptedPointerFlagReappliesThePointerShadowUnchangedAndARefusedOneDoesNot)
{
    Start(Kind::Mirror);
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    for (BOOL shadow : {TRUE, FALSE}) {
        SCOPED_TRACE(shadow ? "pointer shadow on" : "pointer shadow off");
        sim.pointer.cursorShadow = shadow;
        sim.pointer.parameterCalls.clear();
        ASSERT_EQ(Hr(S_OK), Hr(VorlixCursor(handle, TRUE)));
        std::vector<vsim::SystemParameterCall> calls = ShadowCalls(sim.pointer.parameterCalls);
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ(static_cast<UINT>(SPI_GETCURSORSHADOW), calls[0].action);
        EXPECT_EQ(0u, calls[0].uiParam);
        EXPECT_EQ(0u, calls[0].winIni);
        EXPECT_EQ(static_cast<UINT>(SPI_SETCURSORSHADOW), calls[1].action);
        EXPECT_EQ(0u, calls[1].uiParam);
        EXPECT_EQ(static_cast<UINT_PTR>(shadow), calls[1].pvParam) << "the setting was not written back as read";
        EXPECT_EQ(0u, calls[1].winIni) << "the re-apply is saved or broadcast";
        EXPECT_EQ(shadow, sim.pointer.cursorShadow);
    }
    for (int refusal : {0, -1}) {
        sim.driver.results[ESC_SET_CURSOR] = refusal;
        sim.pointer.parameterCalls.clear();
        EXPECT_EQ(Hr(E_FAIL), Hr(VorlixCursor(handle, TRUE)));
        EXPECT_TRUE(ShadowCalls(sim.pointer.parameterCalls).empty())
            << "the pointer shadow was re-applied after the driver refused " << refusal;
    }
}

// With no setting read there is nothing to write back: writing a guess would
// switch the user's pointer shadow off.
TEST_F(SurfaceTest, APointerShadowThatCannotBeReadIsNotWritten)
{
    Start(Kind::Mirror);
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    sim.pointer.cursorShadowReadable = false;
    sim.pointer.parameterCalls.clear();
    EXPECT_EQ(Hr(S_OK), Hr(VorlixCursor(handle, TRUE)));
    std::vector<vsim::SystemParameterCall> calls = ShadowCalls(sim.pointer.parameterCalls);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(static_cast<UINT>(SPI_GETCURSORSHADOW), calls[0].action);
    EXPECT_TRUE(sim.pointer.cursorShadow) << "the pointer shadow was switched off";
}

// The flag is the instance's from the moment it is given, refused or not:
// a repair that re-opens the surface hands the driver the last one.
TEST_F(SurfaceTest, ARefusedPointerFlagIsStillKeptForTheNextOpen)
{
    const struct {
        const char *how;
        std::function<HRESULT(VorlixHandle)> give; // gives the flag 1 while the driver refuses it
        HRESULT expected;
    } ways[] = {
        {"VorlixEnableSurface", [](VorlixHandle h) { return VorlixEnableSurface(h, 1024, 768, TRUE); }, S_OK},
        {"VorlixCursor", [](VorlixHandle h) { return VorlixCursor(h, TRUE); }, E_FAIL},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        Start(Kind::Extending);
        ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
        sim.driver.results[ESC_SET_CURSOR] = -1;
        EXPECT_EQ(Hr(way.expected), Hr(way.give(handle)));
        EXPECT_EQ(1, VorlixIsEnable(handle));
        sim.driver.results.clear();

        sim.driver.pingAnswers = false; // makes the repair re-open the surface
        size_t mark = Mark();
        ASSERT_EQ(Hr(S_OK), Hr(VorlixRepair(handle)));
        ASSERT_EQ("PING CLOSE CLOSE OPEN CURSOR", Codes(mark));
        EXPECT_EQ(1u, Word(*Last(ESC_SET_CURSOR), 0)) << "the re-open sent an older pointer flag";
    }
}

// -------------------------------------------------------- layered windows

// The overlay runs only on a mirror whose image the host reads directly,
// with a thread chosen; it shows in the enumeration of that thread's windows
// once the driver reports a change.
TEST_F(SurfaceTest, TheLayeredOverlayIsSetUpOnlyForAMirrorInDirectModeWithAThread)
{
    const struct {
        Kind kind;
        bool direct;
        DWORD thread;
        bool overlay;
    } cases[] = {
        {Kind::Mirror, true, LAYERED_THREAD, true},
        {Kind::Extending, true, LAYERED_THREAD, false},
        {Kind::Mirror, false, LAYERED_THREAD, false},
        {Kind::Mirror, true, NO_THREAD, false},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(testing::Message() << KindName(entry.kind) << (entry.direct ? ", direct" : ", shadow")
                                        << (entry.thread == NO_THREAD ? ", no thread" : ", a thread"));
        Start(entry.kind, entry.thread);
        int enumerations = 0;
        sim.windows.Add(LAYERED_THREAD, RECT{100, 100, 200, 180});
        sim.windows.afterEnumeration = [&enumerations] { ++enumerations; };
        sim.driver.reply.directSurface = entry.direct;
        ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
        const RECT rect = {96, 96, 208, 184};
        ASSERT_EQ(Hr(S_OK), Hr(VorlixSetDirtyRect(handle, &rect)));
        DirtyInfo info = {};
        ASSERT_EQ(Hr(S_OK), Hr(VorlixGetDirtyInfo(handle, &info, 0)));
        EXPECT_EQ(1u, info.dirty);
        EXPECT_EQ(entry.overlay, enumerations > 0) << enumerations << " enumerations of the thread's windows";
        VorlixDisableSurface(handle);
    }
}

// ------------------------------------------------------------- disabling

TEST_F(SurfaceTest, DisablingAMirrorSavesNoPosition)
{
    Start(Kind::Mirror);
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    EXPECT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
    EXPECT_FALSE(vtest::KeyExists(HKEY_CURRENT_USER, vtest::POSITION_KEY)) << "a mirror's position was saved";
    EXPECT_EQ("detached", DetachState());
}

TEST_F(SurfaceTest, DisablingAnExtendingDeviceSavesThePositionReadAtEnable)
{
    Start(Kind::Extending);
    WriteDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosX", 1600);
    WriteDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosY", static_cast<DWORD>(-200));
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    ASSERT_TRUE(Capture().current.has_value());
    ASSERT_EQ(1600, Capture().current->x);
    // The user moves the display after the enable; the disable keeps where
    // the enable found it.
    Capture().current->x = 2500;
    Capture().current->y = 40;
    vtest::DeleteTree(HKEY_CURRENT_USER, vtest::POSITION_KEY);

    EXPECT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
    EXPECT_EQ(1600, ReadDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosX"));
    EXPECT_EQ(static_cast<DWORD>(-200), ReadDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosY"));
    EXPECT_EQ("detached", DetachState());
}

TEST_F(SurfaceTest, DisablingAnExtendingDeviceBeforeAnyEnableKeepsTheStoredPosition)
{
    Start(Kind::Extending);
    WriteDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosX", 321);
    WriteDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosY", 654);
    EXPECT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
    EXPECT_EQ(321, ReadDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosX"));
    EXPECT_EQ(654, ReadDword(HKEY_CURRENT_USER, vtest::POSITION_KEY, "PosY"));
}

TEST_F(SurfaceTest, DisableReturnsTheResultOfTheDetachAlsoWithNoSurfaceOpen)
{
    enum class Before { Nothing, EnableAndDisable, Enable };
    const struct {
        Kind kind;
        Before before;
        bool detachRefused;
        HRESULT expected;
    } cases[] = {
        {Kind::Mirror, Before::EnableAndDisable, false, S_OK},
        {Kind::Mirror, Before::Nothing, true, E_FAIL},
        {Kind::Mirror, Before::Enable, true, E_FAIL},
        {Kind::Extending, Before::Nothing, false, S_OK},
        {Kind::Extending, Before::EnableAndDisable, false, S_OK},
        {Kind::Extending, Before::Nothing, true, E_INVALIDARG},
        {Kind::Extending, Before::Enable, true, E_INVALIDARG},
    };
    const char *const beforeNames[] = {"never enabled", "enabled and disabled", "enabled"};
    for (const auto &entry : cases) {
        SCOPED_TRACE(testing::Message() << KindName(entry.kind) << ", " << beforeNames[static_cast<int>(entry.before)]
                                        << (entry.detachRefused ? ", the system refuses the detach" : ""));
        Start(entry.kind);
        if (entry.before != Before::Nothing)
            ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
        if (entry.before == Before::EnableAndDisable)
            ASSERT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
        if (entry.detachRefused)
            sim.displays.changeResult = [](const vsim::SettingsChange &) { return DISP_CHANGE_FAILED; };
        size_t mark = Mark();
        EXPECT_EQ(Hr(entry.expected), Hr(VorlixDisableSurface(handle)));
        EXPECT_EQ(entry.before == Before::Enable ? "CLOSE" : "", Codes(mark));
        EXPECT_EQ(0, VorlixIsEnable(handle));
        EXPECT_EQ(0, sim.driver.OpenSurfaces());
    }
}

TEST_F(SurfaceTest, WhatTheDriverAnswersToACloseChangesNoResult)
{
    Start(Kind::Mirror);
    for (int answer : {0, -1, -2}) {
        SCOPED_TRACE(testing::Message() << "ESC_SURFACE_CLOSE answers " << answer);
        sim.driver.results[ESC_SURFACE_CLOSE] = answer;
        EXPECT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
        EXPECT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 800, 600, FALSE))) << "enabling an open surface";
        EXPECT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
        EXPECT_EQ(0, VorlixIsEnable(handle));
    }
}

// ------------------------------------------------------------ the flag

TEST_F(SurfaceTest, IsEnableReadsExactlyZeroOrOneAndSendsNothing)
{
    EXPECT_EQ(static_cast<LONG>(E_HANDLE), VorlixIsEnable(NULL));
    Start(Kind::Mirror);
    size_t mark = Mark();
    EXPECT_EQ(0, VorlixIsEnable(handle)) << "after construction";
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    EXPECT_EQ(1, VorlixIsEnable(handle)) << "after an enable";
    ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 800, 600, FALSE)));
    EXPECT_EQ(1, VorlixIsEnable(handle)) << "after a second enable";

    // A lost driver is not noticed until a command fails.
    sim.driver.pingAnswers = false;
    mark = Mark();
    EXPECT_EQ(1, VorlixIsEnable(handle)) << "with the driver silent";
    EXPECT_EQ("", Codes(mark));
    sim.driver.pingAnswers = true;

    ASSERT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle)));
    EXPECT_EQ(0, VorlixIsEnable(handle)) << "after the disable";
    sim.driver.results[ESC_SURFACE_OPEN] = -1;
    EXPECT_EQ(Hr(E_FAIL), Hr(VorlixEnableSurface(handle, 1024, 768, FALSE)));
    EXPECT_EQ(0, VorlixIsEnable(handle)) << "after a refused open";
}

// ------------------------------------------------------------- endurance

TEST_F(SurfaceTest, AThousandEnableDisableCyclesLeaveNothingBehind)
{
    const int CYCLES = 1000;
    for (Kind kind : {Kind::Mirror, Kind::Extending})
        for (bool direct : {true, false}) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << (direct ? ", direct" : ", shadow"));
            Start(kind);
            sim.driver.reply.directSurface = direct;
            vsim::LiveCounts before = sim.objects.Live();
            for (int cycle = 0; cycle < CYCLES; ++cycle) {
                ASSERT_EQ(Hr(S_OK), Hr(VorlixEnableSurface(handle, 1024, 768, cycle & 1))) << "cycle " << cycle;
                ASSERT_EQ(Hr(S_OK), Hr(VorlixDisableSurface(handle))) << "cycle " << cycle;
                ASSERT_EQ(before, sim.objects.Live())
                    << "after cycle " << cycle << ": " << sim.objects.Live().Describe() << "; at the start "
                    << before.Describe();
            }
            EXPECT_EQ(0, sim.objects.strayReleases);
            EXPECT_EQ(0, sim.driver.OpenSurfaces());
            EXPECT_EQ(0, sim.driver.DriverDcs());
            EXPECT_EQ(CYCLES, sim.driver.Count(ESC_SURFACE_OPEN));
            EXPECT_EQ(2 * CYCLES, sim.driver.Count(ESC_SURFACE_CLOSE)) << "one before each open, one at each disable";
        }
}

} // namespace
