// The network loop against viewers on loopback: it waits while nothing
// happens, reads every connection however many there are, wakes when a
// blocked socket has room again or a viewer sent more than one read takes,
// and a viewer that stops reading holds no other back.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <memory>
#include <string>
#include <vector>

#include "server.h"
#include "wire.h"

using namespace rfb;

namespace {

const DWORD READ_TIMEOUT_MS = 10000;

// A viewer on a blocking socket whose reads give up after READ_TIMEOUT_MS.
class Viewer {
public:
    // receiveBuffer: the socket's, if not the system's (which grows as it is
    // filled).
    explicit Viewer(int port, int receiveBuffer = 0)
    {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        DWORD timeout = READ_TIMEOUT_MS;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof(timeout));
        if (receiveBuffer)
            setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBuffer),
                       sizeof(receiveBuffer));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(socket_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    }
    ~Viewer() { closesocket(socket_); }

    bool Read(void *data, size_t n)
    {
        for (size_t got = 0; got < n;) {
            int r = recv(socket_, static_cast<char *>(data) + got, static_cast<int>(n - got), 0);
            if (r <= 0)
                return false;
            got += r;
        }
        return true;
    }
    bool Send(const Bytes &m) { return send(socket_, reinterpret_cast<const char *>(m.data()), static_cast<int>(m.size()), 0) == static_cast<int>(m.size()); }

    bool SendVersion() { return Send(Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'}); }

    // Version 3.8 (sent already, before the greeting came, if versionSent),
    // no authentication, shared; then Raw updates only.
    bool Handshake(bool versionSent = false)
    {
        uint8_t buf[64];
        if (!connected_ || !Read(buf, 12) || (!versionSent && !SendVersion()) || !Read(buf, 2) || !Send(Bytes{1}) ||
            !Read(buf, 4) || Get32(buf) != 0 || !Send(Bytes{1}) || !Read(buf, 24))
            return false;
        width = Get16(buf);
        height = Get16(buf + 2);
        std::vector<char> name(Get32(buf + 20));
        Bytes encodings;
        Put8(encodings, 2);
        Put8(encodings, 0);
        Put16(encodings, 1);
        Put32(encodings, 0); // Raw
        return Read(name.data(), name.size()) && Send(encodings);
    }
    // incremental: only what changes from now on; else the whole screen,
    // changed or not.
    bool Request(bool incremental = false)
    {
        Bytes m;
        Put8(m, 3);
        Put8(m, incremental);
        Put16(m, 0);
        Put16(m, 0);
        Put16(m, width);
        Put16(m, height);
        return Send(m);
    }
    // One update of Raw rectangles in the server's 32-bit format: whether
    // it came whole, and its pixel bytes (kept in kept, if given).
    bool ReadUpdate(size_t &pixelBytes, std::vector<char> *kept = nullptr)
    {
        uint8_t head[12];
        if (!Read(head, 4) || head[0] != 0)
            return false;
        pixelBytes = 0;
        std::vector<char> pixels;
        for (int i = Get16(head + 2); i > 0; --i) {
            // A rectangle past the desktop is garbage: not read on.
            if (!Read(head, 12) || Get32(head + 8) != 0 || Get16(head) + Get16(head + 4) > width ||
                Get16(head + 2) + Get16(head + 6) > height)
                return false;
            pixels.resize(size_t(Get16(head + 4)) * Get16(head + 6) * 4);
            if (!Read(pixels.data(), pixels.size()))
                return false;
            pixelBytes += pixels.size();
            if (kept)
                kept->insert(kept->end(), pixels.begin(), pixels.end());
        }
        return true;
    }
    bool SendCutText(const std::string &text)
    {
        Bytes m = {6, 0, 0, 0};
        Put32(m, static_cast<uint32_t>(text.size()));
        m.insert(m.end(), text.begin(), text.end());
        return Send(m);
    }
    // Reads until the server ends the connection: false if it did not
    // within the read time-out.
    bool ReadUntilClosed()
    {
        std::vector<char> drop(1 << 16);
        for (;;) {
            int r = recv(socket_, drop.data(), static_cast<int>(drop.size()), 0);
            if (r == 0 || (r < 0 && WSAGetLastError() != WSAETIMEDOUT))
                return true;
            if (r < 0)
                return false;
        }
    }

    int width = 0, height = 0;

private:
    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false;
};

class Clipboard : public DesktopClipboard {
public:
    Clipboard() : put_(CreateEventA(NULL, TRUE, FALSE, NULL)) {}
    ~Clipboard() { CloseHandle(put_); }
    void Put(const std::string &text) override
    {
        size = text.size();
        SetEvent(put_);
    }
    bool TakeChange(std::string &) override { return false; }
    bool WaitForPut(DWORD ms) { return WaitForSingleObject(put_, ms) == WAIT_OBJECT_0; }
    volatile size_t size = 0;

private:
    HANDLE put_;
};

class ServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
        config.port = 0;
    }
    void TearDown() override
    {
        if (thread_) {
            InterlockedExchange(&stop_, 1);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        server_.reset();
        WSACleanup();
    }

    // A desktop of width x height, its server listening; the loop turns
    // only when the test turns it.
    void Listen(int width, int height)
    {
        auto pixels = std::make_shared<std::vector<uint32_t>>(size_t(width) * height, 0x00336699);
        desktop.PublishResize(Image::View(pixels->data(), width, height, width, pixels));
        server_.reset(new Server(config, desktop, nullptr, &clipboard));
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        port = server_->Port();
    }
    void TurnOnce(DWORD waitMs) { server_->Turn(waitMs); }
    // From now on the loop turns on its own thread, each turn waiting at
    // most waitMs.
    void RunLoop(DWORD waitMs)
    {
        waitMs_ = waitMs;
        thread_ = CreateThread(NULL, 0, Run, this, 0, NULL);
    }
    void Serve(int width, int height, DWORD waitMs)
    {
        Listen(width, height);
        RunLoop(waitMs);
    }
    LONG Turns() { return InterlockedCompareExchange(&turns_, 0, 0); }

    ServerConfig config;
    SharedDesktop desktop;
    Clipboard clipboard;
    int port = 0;

private:
    static DWORD WINAPI Run(void *p)
    {
        ServerTest &t = *static_cast<ServerTest *>(p);
        while (!InterlockedCompareExchange(&t.stop_, 0, 0)) {
            t.server_->Turn(t.waitMs_);
            InterlockedIncrement(&t.turns_);
        }
        return 0;
    }

    std::unique_ptr<Server> server_;
    HANDLE thread_ = NULL;
    DWORD waitMs_ = 0;
    volatile LONG stop_ = 0, turns_ = 0;
};

} // namespace

TEST_F(ServerTest, AnIdleViewerLetsTheLoopWait)
{
    Serve(64, 48, 100);
    Viewer viewer(port);
    ASSERT_TRUE(viewer.Handshake());
    size_t bytes = 0;
    ASSERT_TRUE(viewer.Request() && viewer.ReadUpdate(bytes));
    ASSERT_EQ(64u * 48 * 4, bytes);
    Sleep(100);
    LONG before = Turns();
    Sleep(500);
    // About five turns of 100 ms each; a loop that does not wait turns
    // hundreds of times.
    EXPECT_LE(Turns() - before, 15) << "the network loop turned without waiting";
}

TEST_F(ServerTest, EveryViewerOfManyIsServed)
{
    // More sockets than one select takes.
    const int VIEWERS = 70;
    config.maxViewers = config.maxHandshakes = config.maxHandshakesPerSource = VIEWERS + 1;
    Serve(32, 16, 50);
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < VIEWERS; ++i) {
        viewers.emplace_back(new Viewer(port));
        ASSERT_TRUE(viewers.back()->Handshake()) << "viewer " << i << " of " << VIEWERS;
    }
    for (auto &v : viewers)
        ASSERT_TRUE(v->Request());
    for (int i = 0; i < VIEWERS; ++i) {
        size_t bytes = 0;
        ASSERT_TRUE(viewers[i]->ReadUpdate(bytes)) << "viewer " << i << " of " << VIEWERS;
        EXPECT_EQ(32u * 16 * 4, bytes);
    }
}

// Publications while the loop waits, each published in turn: each goes to
// the viewer that asked without ending the loop's wait, the first an empty
// change (nothing to send, the request still waiting), the second a change.
TEST_F(ServerTest, AChangeWhileTheLoopWaitsReachesTheViewerWithoutEndingTheWait)
{
    const DWORD WAIT_MS = 5000;
    Serve(64, 48, WAIT_MS);
    Viewer viewer(port);
    ASSERT_TRUE(viewer.Handshake());
    size_t bytes = 0;
    ASSERT_TRUE(viewer.Request() && viewer.ReadUpdate(bytes));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_TRUE(viewer.Request(true));
        Sleep(300); // the loop has read the request and waits again
        LONG turns = Turns();
        auto pixels = std::make_shared<std::vector<uint32_t>>(64 * 48, 0x00112233 * (round + 1));
        Image frame = Image::View(pixels->data(), 64, 48, 64, pixels);
        desktop.Publish(frame, Region(), {});
        desktop.Publish(frame, Region(Rect(8, 8, 24, 16)), {});
        DWORD start = GetTickCount();
        ASSERT_TRUE(viewer.ReadUpdate(bytes));
        EXPECT_EQ(16u * 8 * 4, bytes);
        EXPECT_LT(GetTickCount() - start, WAIT_MS / 2) << "the change waited for the loop's time-out";
        EXPECT_EQ(turns, Turns()) << "the loop was woken to serve the change";
    }
}

// The loop waits far longer than these take: what ends its wait is the
// socket's event, for room after a blocked send and for bytes past one read.
TEST_F(ServerTest, AWaitEndsForRoomAfterABlockedSendAndForInputPastOneRead)
{
    config.allowInput = true;
    const DWORD WAIT_MS = 20000;
    Serve(2048, 2048, WAIT_MS); // 16 MB a whole update: more than the sockets hold
    Viewer viewer(port);
    ASSERT_TRUE(viewer.Handshake() && viewer.Request());
    Sleep(300); // the send blocks
    DWORD start = GetTickCount();
    size_t bytes = 0;
    ASSERT_TRUE(viewer.ReadUpdate(bytes));
    EXPECT_EQ(2048u * 2048 * 4, bytes);
    EXPECT_LT(GetTickCount() - start, WAIT_MS / 2) << "the update waited for the loop's time-out";

    std::string text(300000, 'x');
    start = GetTickCount();
    ASSERT_TRUE(viewer.SendCutText(text));
    EXPECT_TRUE(clipboard.WaitForPut(WAIT_MS / 2)) << "the cut text waited for the loop's time-out";
    EXPECT_EQ(text.size(), clipboard.size);
}

TEST_F(ServerTest, AViewerThatStopsReadingHoldsNoOtherBack)
{
    config.stalledWriteMs = 1000;
    Serve(1024, 768, 50);
    Viewer stalled(port), reader(port);
    ASSERT_TRUE(stalled.Handshake() && reader.Handshake());
    // Each request the stalled viewer sends is answered until its socket
    // is full; the reader meanwhile has every update it asks for.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(stalled.Request() && reader.Request());
        size_t bytes = 0;
        ASSERT_TRUE(reader.ReadUpdate(bytes)) << "update " << i;
        EXPECT_EQ(1024u * 768 * 4, bytes);
    }
    Sleep(config.stalledWriteMs + 1000);
    EXPECT_TRUE(stalled.ReadUntilClosed()) << "the viewer that stopped reading was not closed";
    size_t bytes = 0;
    ASSERT_TRUE(reader.Request() && reader.ReadUpdate(bytes));
    EXPECT_EQ(1024u * 768 * 4, bytes);
}

// Connections waiting to be accepted are accepted in one go, before any of
// them is read: a viewer among them whose answer is already in its socket
// is heard before the limit judges it silent, however many come with it.
TEST_F(ServerTest, AViewerWhoseAnswerWaitsOutlastsTheBurstAcceptedWithIt)
{
    config.maxHandshakes = config.maxHandshakesPerSource = 2;
    Listen(32, 16);
    Viewer viewer(port);
    ASSERT_TRUE(viewer.SendVersion());
    std::vector<std::unique_ptr<Viewer>> burst;
    for (int i = 0; i < 4; ++i)
        burst.emplace_back(new Viewer(port));
    Sleep(50); // loopback has delivered the version by now
    TurnOnce(0);
    RunLoop(50);
    EXPECT_TRUE(viewer.Handshake(true)) << "the viewer was closed to make room for the burst";
}

namespace {

// Pixels the capturer lends: when the last holder lets go, the pool takes
// them back and the capturer writes the next frame there.
struct LentPixels {
    std::vector<uint32_t> pixels;
    std::shared_ptr<volatile LONG> returned; // outlives a test that ends with the frame still held
    ~LentPixels()
    {
        std::fill(pixels.begin(), pixels.end(), 0xAAAAAAAAu);
        InterlockedExchange(returned.get(), 1);
    }
};

} // namespace

// A whole Raw update of a held frame is more than a small socket holds: it
// goes out in many sends, each from where the last stopped. When the next
// frame comes, the one before goes back to the capturer's pool at once, as
// it would without a viewer, and the viewer still gets its pixels as they
// were.
TEST_F(ServerTest, ARawUpdateFromAHeldFrameResumesAfterAFullSocketAndOutlastsTheFrame)
{
    const int W = 2000, H = 1500, STRIDE = 2016; // 12 MB: more than the sockets hold
    Serve(W, H, 50);
    Viewer viewer(port, 8192);
    ASSERT_TRUE(viewer.Handshake());
    auto returned = std::make_shared<volatile LONG>(0);
    std::vector<char> expected;
    {
        auto lent = std::make_shared<LentPixels>();
        lent->returned = returned;
        lent->pixels.assign(size_t(STRIDE) * H, 0x5A5A5A5Au);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t pixel = 0xFF000000u | ((x * 0x9E3779B9u + y * 0x7F4A7C15u) & 0xFFFFFF);
                lent->pixels[y * STRIDE + x] = pixel;
                expected.insert(expected.end(), reinterpret_cast<char *>(&pixel), reinterpret_cast<char *>(&pixel) + 4);
            }
        desktop.Publish(Image::View(lent->pixels.data(), W, H, STRIDE, lent), Region(Rect(0, 0, W, H)), {});
    }
    ASSERT_TRUE(viewer.Request());
    Sleep(500); // the update fills the socket and waits for room
    EXPECT_EQ(0, *returned) << "the frame was let go while it was the newest";
    auto next = std::make_shared<std::vector<uint32_t>>(size_t(W) * H, 0x00112233);
    desktop.Publish(Image::View(next->data(), W, H, W, next), Region(Rect(0, 0, 8, 8)), {});
    for (int i = 0; i < 100 && !*returned; ++i)
        Sleep(20);
    EXPECT_EQ(1, *returned) << "the frame before the newest is kept from the capturer's pool";
    size_t bytes = 0;
    std::vector<char> pixels;
    ASSERT_TRUE(viewer.ReadUpdate(bytes, &pixels));
    ASSERT_EQ(expected.size(), pixels.size());
    EXPECT_TRUE(expected == pixels) << "the update is not the frame's pixels as they were";
}
