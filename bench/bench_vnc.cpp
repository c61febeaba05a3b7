// vorlix-vnc's figures: bytes on the wire against Raw, CopyRect against
// resending a dragged window, change-to-viewer latency against a loopback
// transfer of the same bytes, and the cost of four viewers against one.
// Each figure is a ratio to a reference measured in the same run.
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder.h"
#include "encodings.h"
#include "moves.h"
#include "scene.h"
#include "server.h"
#include "shared_desktop.h"
#include "update_writer.h"
#include "wire.h"
#include "zlib_stream.h"

using namespace rfb;

namespace {

double Now()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Image SceneImage(unsigned step, int width, int height)
{
    vsim::SceneOptions options;
    options.width = width;
    options.height = height;
    std::vector<uint32_t> pixels;
    vsim::SceneScript::Render(step, options, pixels);
    Image image;
    image.Resize(width, height);
    memcpy(image.Row(0), pixels.data(), pixels.size() * sizeof(uint32_t));
    return image;
}

// The image as the capture loop publishes a frame: a view of pixels held
// in a pool, as the host library's are, so publishing copies no pixel and
// letting go of a frame frees no memory (the pool keeps its images).
Image Held(const Image &image)
{
    static std::vector<std::shared_ptr<Image>> pool;
    std::shared_ptr<Image> free;
    for (const auto &slot : pool)
        if (slot.use_count() == 1 && slot->width == image.width && slot->height == image.height)
            free = slot;
    if (!free) {
        free = std::make_shared<Image>();
        free->Resize(image.width, image.height);
        pool.push_back(free);
    }
    memcpy(free->Row(0), image.Row(0), static_cast<size_t>(image.width) * image.height * 4);
    return Image::View(free->Row(0), free->width, free->height, free->width, free);
}

// The blocks of region (8 x 8 aligned, as Blocks gives) as a block map.
struct BlockBits {
    std::vector<BYTE> bits;
    vorlix::BlockMap map;
    BlockBits(const Image &image, const Region &region)
    {
        map.columns = static_cast<UINT32>((image.width + 7) / 8);
        map.rows = static_cast<UINT32>((image.height + 7) / 8);
        map.pitch = (map.columns + 7) / 8;
        bits.assign(static_cast<size_t>(map.pitch) * map.rows, 0);
        for (const Rect &r : region.Rects())
            for (int row = r.top / 8; row < (r.bottom + 7) / 8; ++row)
                for (int column = r.left / 8; column < (r.right + 7) / 8; ++column)
                    bits[row * map.pitch + column / 8] |= static_cast<BYTE>(0x80 >> (column % 8));
        map.bits = bits.data();
    }
};

vorlix::engine::PixelView ViewOf(const Image &image)
{
    vorlix::engine::PixelView view;
    view.pixels = reinterpret_cast<const BYTE *>(image.Row(0));
    view.pitch = image.width * 4;
    view.size.width = image.width;
    view.size.height = image.height;
    view.bytes = 4;
    return view;
}

// The host library's moves from previous to current over the changed blocks.
std::vector<vorlix::Move> FindMoves(const Image &previous, const Image &current, const Region &changed)
{
    BlockBits blocks(current, changed);
    std::vector<vorlix::Move> moves;
    static vorlix::engine::MoveFinder finder; // keeps its tables, as the capturer's does
    finder.Find(ViewOf(previous), ViewOf(current), blocks.map, moves);
    return moves;
}

Rect DestOf(const vorlix::Move &move)
{
    return Rect(move.destination.left, move.destination.top, move.destination.right, move.destination.bottom);
}

// ZRLE bytes of a region as one update through a stream, with rectangle headers.
size_t ZrleBytes(const Image &image, const Region &region, ZlibStream &zlib)
{
    PixelConverter converter(ServerPixelFormat());
    static RectDeflater deflater;
    deflater.StartRun();
    Bytes out;
    for (const Rect &rect : region.Rects()) {
        Bytes tiles, deflated;
        FindEncoder(ENCODING_ZRLE)->encode(image, rect, converter, tiles);
        PutRectHeader(out, rect, ENCODING_ZRLE);
        deflater.Deflate(tiles, deflated);
        zlib.PutRect(deflated.data(), deflated.size(), out);
    }
    return out.size() + 4;
}

Region Blocks(const Image &a, const Image &b)
{
    Region region;
    for (int y = 0; y < a.height; y += 8)
        for (int x = 0; x < a.width; x += 8) {
            Rect block = Rect(x, y, std::min(x + 8, a.width), std::min(y + 8, a.height));
            for (int yy = block.top; yy < block.bottom; ++yy)
                if (memcmp(a.Row(yy) + x, b.Row(yy) + x, block.Width() * 4) != 0) {
                    region.Add(block);
                    break;
                }
        }
    return region;
}

void Row(const char *figure, double value, const char *unit, double reference, const char *refText, double ratio,
         const char *goal)
{
    printf("| %s | %.0f %s | %s: %.0f %s | %.4f | %s |\n", figure, value, unit, refText, reference, unit, ratio, goal);
}

void WireFigures()
{
    const int W = 1920, H = 1080;
    Image before = SceneImage(10, W, H), after = before;
    // The typical change: a 400 x 300 window's content redrawn, and a caret.
    Image window = SceneImage(500, W, H);
    Rect changedWindow = Rect::Sized(700, 300, 400, 300);
    for (int y = changedWindow.top; y < changedWindow.bottom; ++y)
        memcpy(after.Row(y) + changedWindow.left, window.Row(y - 200) + changedWindow.left - 600, 400 * 4);
    Rect caret = Rect::Sized(300, 900, 2, 18);
    for (int y = caret.top; y < caret.bottom; ++y)
        for (int x = caret.left; x < caret.right; ++x)
            after.Row(y)[x] = 0x000000;
    Region typical(changedWindow);
    typical.Add(caret);
    double rawFrame = double(W) * H * 4 + 16;
    ZlibStream zlib;
    double zrle = double(ZrleBytes(after, typical, zlib));
    double raw = 0;
    for (const Rect &r : typical.Rects())
        raw += 12 + double(r.Area()) * 4;
    printf("\n### vorlix-vnc: bytes on the wire\n\n| figure | value | reference | ratio | goal |\n|---|---|---|---|---|\n");
    Row("typical change (400x300 window + caret at 1920x1080), ZRLE", zrle, "B", rawFrame, "one Raw full frame",
        zrle / rawFrame, "<= 0.05");
    Row("typical change, Raw rectangles", raw, "B", rawFrame, "one Raw full frame", raw / rawFrame, "<= 0.05");

    ZlibStream fresh;
    Image scene = SceneImage(100, 1024, 768);
    double sceneZrle = double(ZrleBytes(scene, Region(scene.Bounds()), fresh));
    double sceneRaw = 1024.0 * 768 * 4;
    Row("ZRLE, whole scene frame (1024x768)", sceneZrle, "B", sceneRaw, "Raw", sceneZrle / sceneRaw,
        "(compression, smaller is better)");

    // The dragged window: step to step the scene moves it by (6, 2).
    double with = 0, without = 0, withRaw = 0, withoutRaw = 0;
    ZlibStream a, b;
    int frames = 0, found = 0;
    for (unsigned step = 200; step < 230; ++step) {
        Image prev = SceneImage(step, 1024, 768), cur = SceneImage(step + 1, 1024, 768);
        RECT w0 = vsim::SceneScript::DraggedWindow(step, vsim::SceneOptions()),
             w1 = vsim::SceneScript::DraggedWindow(step + 1, vsim::SceneOptions());
        Region windowChange = Blocks(prev, cur).Intersect(Rect(std::min(w0.left, w1.left) - 8,
                                                               std::min(w0.top, w1.top) - 8,
                                                               std::max(w0.right, w1.right) + 8,
                                                               std::max(w0.bottom, w1.bottom) + 8));
        without += double(ZrleBytes(cur, windowChange, a));
        Region rest = windowChange;
        double copy = 0;
        std::vector<vorlix::Move> moves = FindMoves(prev, cur, windowChange);
        found += !moves.empty();
        for (const vorlix::Move &move : moves) {
            rest.Subtract(DestOf(move));
            copy += 16;
        }
        with += copy + double(ZrleBytes(cur, rest, b));
        withoutRaw += double(windowChange.Area()) * 4 + 12.0 * windowChange.Rects().size();
        withRaw += copy + double(rest.Area()) * 4 + 12.0 * rest.Rects().size();
        ++frames;
    }
    char label[128];
    snprintf(label, sizeof(label), "dragged window with CopyRect (%d of %d moves found)", found, frames);
    Row(label, with / frames, "B", without / frames, "without CopyRect (ZRLE)", with / without, "<= 0.2");
    Row("dragged window with CopyRect, the rest as Raw", withRaw / frames, "B", withoutRaw / frames,
        "without CopyRect (Raw)", withRaw / withoutRaw, "<= 0.2");
}

// The time to find a 400 x 300 window that jumped, against the time to
// encode what it covers as ZRLE, which the copy saves.
void MoveFigures()
{
    const int W = 1920, H = 1080;
    Image desktop = SceneImage(10, W, H), content = SceneImage(500, W, H);
    printf("\n### vorlix-vnc: move detection time (1920x1080)\n\n| figure | value | reference | ratio | goal |\n"
           "|---|---|---|---|---|\n");
    struct Case {
        const char *what;
        int dx, dy;
    } cases[] = {{"12 px", 12, 0}, {"260 px", 260, 0}, {"half the screen", W / 2, 0}, {"diagonal 700,500", 700, 500}};
    for (const Case &c : cases) {
        Rect from = Rect::Sized(200, 200, 400, 300), to = from.Translated(c.dx, c.dy);
        Image before = desktop, after = desktop;
        for (int y = 0; y < from.Height(); ++y) {
            memcpy(before.Row(from.top + y) + from.left, content.Row(300 + y) + 700, 400 * 4);
            memcpy(after.Row(to.top + y) + to.left, content.Row(300 + y) + 700, 400 * 4);
        }
        Region changed(from);
        changed.Add(to);
        std::vector<double> find, encode;
        bool found = true;
        vorlix::engine::MoveFinder finder;
        for (int run = 0; run < 15; ++run) {
            BlockBits blocks(after, changed);
            std::vector<vorlix::Move> moves;
            double t0 = Now();
            finder.Find(ViewOf(before), ViewOf(after), blocks.map, moves);
            double t1 = Now();
            found = found && !moves.empty() && moves[0].destination.left - moves[0].source.x == c.dx &&
                    moves[0].destination.top - moves[0].source.y == c.dy;
            ZlibStream zlib;
            ZrleBytes(after, Region(to), zlib);
            double t2 = Now();
            find.push_back((t1 - t0) * 1e6);
            encode.push_back((t2 - t1) * 1e6);
        }
        char label[128];
        snprintf(label, sizeof(label), "window jumping %s, found %s", c.what, found ? "every time" : "NOT every time");
        Row(label, Median(find), "us", Median(encode), "ZRLE of the window", Median(find) / Median(encode), "<= 1");
    }
}

// Move detection over a whole 1920 x 1080 frame changed, where the probe
// stage reads the most: new content everywhere (no move to find), and the
// whole screen scrolled by 40 lines. The reference is one copy of the frame.
void FullScreenMoveFigures()
{
    const int W = 1920, H = 1080;
    Image desktop = SceneImage(10, W, H), content = SceneImage(500, W, H);
    Image scrolled = desktop;
    for (int y = 0; y < H; ++y)
        memcpy(scrolled.Row(y), content.Row((y + 40) % H), W * 4);
    Image previous = desktop;
    for (int y = 0; y < H; ++y)
        memcpy(previous.Row(y), content.Row(y), W * 4);
    struct Case {
        const char *what;
        const Image &before, &after;
        bool move;
    } cases[] = {{"new content everywhere", desktop, content, false},
                 {"the whole screen scrolled by 40 lines", previous, scrolled, true}};
    Image copy = desktop;
    for (const Case &c : cases) {
        BlockBits blocks(c.after, Blocks(c.before, c.after));
        vorlix::engine::MoveFinder finder;
        std::vector<vorlix::Move> moves;
        std::vector<double> find, pass;
        for (int run = 0; run < 15; ++run) {
            double t0 = Now();
            finder.Find(ViewOf(c.before), ViewOf(c.after), blocks.map, moves);
            double t1 = Now();
            memcpy(copy.Row(0), c.after.Row(0), static_cast<size_t>(W) * H * 4);
            double t2 = Now();
            find.push_back((t1 - t0) * 1e6);
            pass.push_back((t2 - t1) * 1e6);
        }
        bool found = !moves.empty() && moves[0].destination.top - moves[0].source.y == -40;
        char label[160];
        snprintf(label, sizeof(label), "whole frame changed, %s: %s", c.what,
                 c.move ? (found ? "the scroll found" : "the scroll NOT found")
                        : (moves.empty() ? "no move reported" : "a move reported"));
        Row(label, Median(find), "us", Median(pass), "one copy of the frame", Median(find) / Median(pass),
            "(the probe stage's cost)");
    }
}

// ---------------------------------------------------------------- network

struct Loop {
    SharedDesktop desktop;
    Server *server = nullptr;
    volatile LONG stop = 0;
    HANDLE thread = NULL;

    static DWORD WINAPI Run(void *p)
    {
        Loop &l = *static_cast<Loop *>(p);
        while (!InterlockedCompareExchange(&l.stop, 0, 0))
            l.server->Turn(20);
        return 0;
    }
};

SOCKET Connect(int port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof(on));
    return s;
}

bool ReadN(SOCKET s, char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        int r = recv(s, buf + got, static_cast<int>(n - got), 0);
        if (r <= 0)
            return false;
        got += r;
    }
    return true;
}

void SendAll(SOCKET s, const void *data, size_t n)
{
    send(s, static_cast<const char *>(data), static_cast<int>(n), 0);
}

// A viewer's transport: RFB bytes straight on the socket, or inside
// WebSocket frames as a browser sends and receives them.
class Link {
public:
    explicit Link(SOCKET s) : socket(s) {}
    virtual ~Link() = default;
    virtual void Read(char *buf, size_t n) { ReadN(socket, buf, n); received += n; }
    virtual void Send(const void *data, size_t n) { SendAll(socket, data, n); }
    SOCKET socket;
    size_t received = 0; // bytes off the socket, framing included
};

// Reads as a viewer does, into a buffer of what has come, so that an
// update's headers cost no calls of their own beside its pixels.
class BufferedLink : public Link {
public:
    explicit BufferedLink(SOCKET s) : Link(s) {}
    void Read(char *buf, size_t n) override
    {
        while (data_.size() - at_ < n) {
            size_t want = std::max<size_t>(n - (data_.size() - at_), 64 * 1024), old = data_.size();
            data_.resize(old + want);
            int r = recv(socket, reinterpret_cast<char *>(data_.data() + old), static_cast<int>(want), 0);
            data_.resize(old + (r > 0 ? r : 0));
            if (r <= 0)
                return;
            received += r;
        }
        memcpy(buf, data_.data() + at_, n);
        at_ += n;
        if (at_ == data_.size())
            data_.clear(), at_ = 0;
    }

private:
    Bytes data_;
    size_t at_ = 0;
};

class WebSocketLink : public Link {
public:
    explicit WebSocketLink(SOCKET s) : Link(s)
    {
        const char request[] = "GET /websockify HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: binary\r\n\r\n";
        SendAll(socket, request, sizeof(request) - 1);
        std::string head;
        char c;
        while (head.size() < 4096 && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
            ReadN(socket, &c, 1);
            head += c;
        }
    }
    void Read(char *buf, size_t n) override
    {
        while (data_.size() - at_ < n)
            ReadFrame();
        memcpy(buf, data_.data() + at_, n);
        at_ += n;
        if (at_ == data_.size())
            data_.clear(), at_ = 0;
    }
    void Send(const void *data, size_t n) override
    {
        const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
        Bytes frame = {0x82, static_cast<uint8_t>(0x80 | n)}; // the viewer's messages are short
        frame.insert(frame.end(), key, key + 4);
        for (size_t i = 0; i < n; ++i)
            frame.push_back(static_cast<const uint8_t *>(data)[i] ^ key[i & 3]);
        SendAll(socket, frame.data(), frame.size());
    }

private:
    void ReadFrame()
    {
        uint8_t head[10];
        ReadN(socket, reinterpret_cast<char *>(head), 2);
        uint64_t length = head[1] & 0x7F;
        int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        ReadN(socket, reinterpret_cast<char *>(head) + 2, extra);
        if (extra)
            length = 0;
        for (int i = 0; i < extra; ++i)
            length = length << 8 | head[2 + i];
        size_t old = data_.size();
        data_.resize(old + length);
        ReadN(socket, reinterpret_cast<char *>(data_.data() + old), length);
        received += 2 + extra + length;
    }
    Bytes data_;
    size_t at_ = 0;
};

// Past initialisation, asking for one encoding.
void Greet(Link &link, int32_t encoding)
{
    char buf[64];
    link.Read(buf, 12);
    link.Send("RFB 003.008\n", 12);
    link.Read(buf, 2);
    link.Send("\x01", 1);
    link.Read(buf, 4);
    link.Send("\x01", 1);
    link.Read(buf, 24);
    uint32_t nameLength = Get32(reinterpret_cast<uint8_t *>(buf) + 20);
    std::vector<char> name(nameLength);
    link.Read(name.data(), nameLength);
    Bytes m;
    Put8(m, 2);
    Put8(m, 0);
    Put16(m, 1);
    Put32(m, static_cast<uint32_t>(encoding));
    link.Send(m.data(), m.size());
}

// A viewer past initialisation that asks for Raw updates; returns its socket.
SOCKET RawViewer(int port, int32_t encoding)
{
    Link link(Connect(port));
    Greet(link, encoding);
    return link.socket;
}

// Reads one Raw update as the reference's reader reads its bytes: the
// headers on their own, the pixels straight into a buffer kept from update
// to update, so the viewer's own copies and allocations are not timed.
size_t ReadRawUpdateStraight(SOCKET s, std::vector<char> &pixels)
{
    uint8_t head[12];
    ReadN(s, reinterpret_cast<char *>(head), 4);
    size_t total = 4;
    for (int count = Get16(head + 2); count > 0; --count) {
        ReadN(s, reinterpret_cast<char *>(head), 12);
        size_t bytes = size_t(Get16(head + 4)) * Get16(head + 6) * 4;
        if (pixels.size() < bytes)
            pixels.resize(bytes);
        ReadN(s, pixels.data(), bytes);
        total += 12 + bytes;
    }
    return total;
}

// Reads one update whose rectangles are Raw (their size says their bytes)
// or ZRLE (a length before the data).
size_t ReadUpdate(Link &link, int bpp)
{
    char head[4] = {};
    link.Read(head, 4);
    int count = Get16(reinterpret_cast<uint8_t *>(head) + 2);
    size_t total = 4;
    std::vector<char> data;
    for (int i = 0; i < count; ++i) {
        char r[12] = {};
        link.Read(r, 12);
        const uint8_t *u = reinterpret_cast<uint8_t *>(r);
        size_t bytes = size_t(Get16(u + 4)) * Get16(u + 6) * bpp;
        if (static_cast<int32_t>(Get32(u + 8)) == ENCODING_ZRLE) {
            char length[4];
            link.Read(length, 4);
            bytes = Get32(reinterpret_cast<uint8_t *>(length));
            total += 4;
        }
        data.resize(bytes);
        link.Read(data.data(), bytes);
        total += 12 + bytes;
    }
    return total;
}

Bytes RequestMessage(bool incremental, int w, int h)
{
    Bytes m;
    Put8(m, 3);
    Put8(m, incremental);
    Put16(m, 0);
    Put16(m, 0);
    Put16(m, w);
    Put16(m, h);
    return m;
}

void Request(Link &link, bool incremental, int w, int h)
{
    Bytes m = RequestMessage(incremental, w, h);
    link.Send(m.data(), m.size());
}

void Request(SOCKET s, bool incremental, int w, int h)
{
    Link link(s);
    Request(link, incremental, w, h);
}

void StartLoop(Loop &loop)
{
    InterlockedExchange(&loop.stop, 0);
    loop.thread = CreateThread(NULL, 0, Loop::Run, &loop, 0, NULL);
}

void StopLoop(Loop &loop)
{
    InterlockedExchange(&loop.stop, 1);
    WaitForSingleObject(loop.thread, INFINITE);
    CloseHandle(loop.thread);
    loop.thread = NULL;
}

// Starts the server and its loop; false, said why, if it cannot listen.
bool Serve(Loop &loop, Server &server)
{
    std::string error;
    if (!server.Start(error)) {
        printf("cannot listen: %s\n", error.c_str());
        return false;
    }
    loop.server = &server;
    StartLoop(loop);
    return true;
}

double TimedTurn(Server &server)
{
    double t0 = Now();
    server.Turn(0);
    return Now() - t0;
}

// Reads and drops whatever the viewers have been sent; whether there was any.
bool Drain(const std::vector<SOCKET> &socks)
{
    bool any = false;
    std::vector<char> drop(1 << 16);
    for (SOCKET s : socks) {
        u_long pending = 0;
        do {
            ioctlsocket(s, FIONREAD, &pending);
            if (pending) {
                any = true;
                recv(s, drop.data(), static_cast<int>(std::min<u_long>(pending, drop.size())), 0);
            }
        } while (pending);
    }
    return any;
}

// A peer on a thread of its own that waits for a question (how many bytes)
// and answers with that many: a round trip between two parties, each woken
// by the other, as the viewer is by the server and the server by the change.
class AnsweringPeer {
public:
    explicit AnsweringPeer(SOCKET s) : socket_(s) { thread_ = CreateThread(NULL, 0, Run, this, 0, NULL); }
    // After the asking end is shut: the peer has read to the end.
    ~AnsweringPeer()
    {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }

private:
    static DWORD WINAPI Run(void *p)
    {
        AnsweringPeer &peer = *static_cast<AnsweringPeer *>(p);
        uint8_t question[4];
        std::vector<char> answer;
        for (;;) {
            if (!ReadN(peer.socket_, reinterpret_cast<char *>(question), 4))
                return 0;
            answer.resize(Get32(question));
            SendAll(peer.socket_, answer.data(), answer.size());
        }
    }
    SOCKET socket_;
    HANDLE thread_;
};

// A server of its own with its viewers, the bench driving its turns so the
// clock is the performance counter, not the coarse thread-time one.
struct ViewerRig {
    Loop loop;
    std::unique_ptr<Server> server;
    std::vector<SOCKET> socks;
    std::vector<double> perChange;

    ViewerRig(const Image &image, int viewers, int32_t encoding)
    {
        loop.desktop.PublishResize(Held(image));
        ServerConfig config;
        config.port = 0;
        server.reset(new Server(config, loop.desktop, nullptr));
        if (!Serve(loop, *server))
            return;
        for (int i = 0; i < viewers; ++i)
            socks.push_back(RawViewer(server->Port(), encoding));
        Sleep(200);
        StopLoop(loop);
        Drain(socks);
    }
    ~ViewerRig()
    {
        for (SOCKET s : socks)
            closesocket(s);
        if (!loop.server)
            return;
        StartLoop(loop);
        Sleep(200);
        StopLoop(loop);
    }

    // The time in the server's turns until every viewer has the change as
    // an update, and what is still queued has gone out while they read.
    void ServeChange(const Image &image, const Region &changed, int W, int H)
    {
        for (SOCKET s : socks)
            Request(s, true, W, H);
        Sleep(2); // the requests are in before the change
        loop.desktop.Publish(Held(image), changed, {});
        uint64_t want = server->Totals().updates.updates + socks.size();
        double spent = 0;
        for (int turns = 0; turns < 1000 && server->Totals().updates.updates < want; ++turns)
            spent += TimedTurn(*server);
        for (int turns = 0; turns < 100 && Drain(socks); ++turns)
            spent += TimedTurn(*server);
        perChange.push_back(spent);
    }
};

// Four viewers against one, each with a server of its own, change by change
// in turns (which goes first alternating), so that a swing of the machine's
// load falls on both alike; the median change, as a turn the machine
// preempted is not the server's cost.
void ViewerFigures(Image image)
{
    const int W = image.width, H = image.height;
    for (int32_t encoding : {ENCODING_HEXTILE, ENCODING_ZRLE}) {
        ViewerRig one(image, 1, encoding), four(image, 4, encoding);
        if (!one.loop.server || !four.loop.server)
            return;
        for (int i = 0; i < 60; ++i) {
            Image next = SceneImage(100 + i, W, H);
            Region changed = Blocks(image, next);
            image = next;
            ViewerRig &first = i & 1 ? four : one, &second = i & 1 ? one : four;
            first.ServeChange(image, changed, W, H);
            second.ServeChange(image, changed, W, H);
        }
        double cost1 = Median(one.perChange), cost4 = Median(four.perChange);
        printf("| four viewers, %s, time in the server's turns a change (median of 60, interleaved with one "
               "viewer's) | %.3f ms | one viewer: %.3f ms | %.2f | <= 1.3 |\n",
               FindEncoder(encoding)->name, cost4 * 1e3, cost1 * 1e3, cost4 / cost1);
    }
}

void NetworkFigures()
{
    const int W = 1024, H = 768;
    Loop loop;
    Image image = SceneImage(0, W, H);
    loop.desktop.PublishResize(Held(image));
    ServerConfig config;
    config.port = 0;
    Server server(config, loop.desktop, nullptr);
    if (!Serve(loop, server))
        return;

    // Latency: a 400 x 300 change published; the viewer, with its request
    // waiting, has the whole update.
    BufferedLink v(RawViewer(server.Port(), ENCODING_RAW));
    Request(v, false, W, H);
    ReadUpdate(v, 4);
    // Reference: the same bytes through a loopback connection, sample by
    // sample in turns with the change, so that both see the same load.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(listener, 1);
    int len = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    SOCKET c = Connect(ntohs(a.sin_port));
    SOCKET sv = accept(listener, NULL, NULL);
    SOCKET asking = Connect(ntohs(a.sin_port));
    SOCKET answering = accept(listener, NULL, NULL);
    std::vector<double> latency, straight, transfer, answered;
    std::vector<char> framebuffer;
    std::unique_ptr<AnsweringPeer> peer(new AnsweringPeer(answering));
    size_t updateBytes = 0;
    std::vector<char> payload, sink;
    for (int i = 0; i < 31; ++i) {
        Request(v, true, W, H);
        Sleep(30);
        Image next = SceneImage(1 + i, W, H);
        Rect change = Rect::Sized(300, 200, 400, 300);
        for (int y = change.top; y < change.bottom; ++y)
            for (int x = change.left; x < change.right; ++x)
                next.Row(y)[x] ^= 0x00FFFFFF * (i & 1);
        Image frame = Held(next);
        double t0 = Now();
        loop.desktop.Publish(frame, Region(change), {});
        updateBytes = ReadUpdate(v, 4);
        latency.push_back(Now() - t0);

        // The same change again, to a viewer that reads it as the reference
        // reads its bytes (v's buffer is empty between updates).
        Request(v, true, W, H);
        Sleep(30);
        frame = Held(next);
        t0 = Now();
        loop.desktop.Publish(frame, Region(change), {});
        ReadRawUpdateStraight(v.socket, framebuffer);
        straight.push_back(Now() - t0);

        payload.resize(updateBytes);
        sink.resize(updateBytes);
        t0 = Now();
        SendAll(sv, "x", 1);
        char one;
        ReadN(c, &one, 1);
        SendAll(sv, payload.data(), payload.size());
        ReadN(c, sink.data(), sink.size());
        transfer.push_back(Now() - t0);

        Bytes question;
        Put32(question, static_cast<uint32_t>(updateBytes));
        t0 = Now();
        SendAll(asking, question.data(), question.size());
        ReadN(asking, sink.data(), sink.size());
        answered.push_back(Now() - t0);
    }
    shutdown(asking, SD_SEND);
    peer.reset();
    closesocket(asking);
    closesocket(answering);
    closesocket(c);
    closesocket(sv);
    closesocket(listener);
    printf("\n### vorlix-vnc: latency and viewers\n\n| figure | value | reference | ratio | goal |\n|---|---|---|---|---|\n");
    // The goal's row: the viewer reads as the reference's reader does, so
    // that the ratio is the server's and the wire's, not the viewer's copies.
    printf("| change to viewer's receipt (400x300 Raw, %u B; the viewer reading the pixels straight into a buffer it "
           "keeps, as the reference's reader does) | %.3f ms | loopback round trip + the same bytes: %.3f ms (poll "
           "pause 0: the change is published directly) | %.2f | <= 1.5 |\n",
           static_cast<unsigned>(updateBytes), Median(straight) * 1e3, Median(transfer) * 1e3,
           Median(straight) / Median(transfer));
    printf("| the same change to a viewer that copies each update through buffers of its own | %.3f ms | loopback "
           "round trip + the same bytes: %.3f ms | %.2f | (the row above plus the viewer's own zero fill, two copies "
           "and an allocation of the update) |\n",
           Median(latency) * 1e3, Median(transfer) * 1e3, Median(latency) / Median(transfer));
    printf("| against a round trip to a peer thread: change to the copying viewer's receipt | %.3f ms | the same bytes "
           "as a waiting peer's answer: %.3f ms | %.2f | (each side woken by the other, as the viewer and the server "
           "are) |\n",
           Median(latency) * 1e3, Median(answered) * 1e3, Median(latency) / Median(answered));

    StartLoop(loop);
    closesocket(v.socket);
    StopLoop(loop);
    ViewerFigures(image);
}

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof(path));
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/"));
}

struct Transfer {
    double bytes = 0, latency = 0; // medians per change
};

// Typical changes (a 400 x 300 window's content redrawn and a caret, as
// ZRLE) to one viewer, each published while its request waits: the bytes
// off its socket and the time until the whole update is in.
Transfer TypicalChanges(Loop &loop, Link &viewer, int W, int H)
{
    Image base = SceneImage(10, W, H);
    Image contents[2] = {SceneImage(500, W, H), SceneImage(600, W, H)};
    Rect window = Rect::Sized(300, 200, 400, 300), caret = Rect::Sized(100, 600, 2, 18);
    Region changed(window);
    changed.Add(caret);
    Request(viewer, false, W, H);
    ReadUpdate(viewer, 4);
    std::vector<double> bytes, latency;
    for (int i = 0; i < 41; ++i) {
        Request(viewer, true, W, H);
        Sleep(20);
        Image next = base;
        for (int y = window.top; y < window.bottom; ++y)
            memcpy(next.Row(y) + window.left, contents[i & 1].Row(y) + window.left, window.Width() * 4);
        for (int y = caret.top; y < caret.bottom; ++y)
            for (int x = caret.left; x < caret.right; ++x)
                next.Row(y)[x] = (i & 1) ? 0 : 0xFFFFFF;
        size_t before = viewer.received;
        double t0 = Now();
        loop.desktop.Publish(Held(next), changed, {});
        ReadUpdate(viewer, 4);
        latency.push_back(Now() - t0);
        bytes.push_back(double(viewer.received - before));
    }
    return {Median(bytes), Median(latency)};
}

// The browser's path against plain RFB, from the same server in one run.
void WebFigures()
{
    const int W = 1024, H = 768;
    Loop loop;
    loop.desktop.PublishResize(SceneImage(10, W, H));
    ServerConfig config;
    config.port = 0;
    config.http = true;
    config.httpPort = 0;
    config.webFolder = ProgramFolder() + "\\web";
    Server server(config, loop.desktop, nullptr);
    if (!Serve(loop, server))
        return;
    // Alternating blocks, so that drift in the machine's speed falls on both.
    std::vector<double> plainBytes, webBytes, plainLatency, webLatency;
    for (int block = 0; block < 3; ++block) {
        Link plain(Connect(server.Port()));
        Greet(plain, ENCODING_ZRLE);
        Transfer p = TypicalChanges(loop, plain, W, H);
        closesocket(plain.socket);
        WebSocketLink web(Connect(server.HttpPort()));
        Greet(web, ENCODING_ZRLE);
        Transfer w = TypicalChanges(loop, web, W, H);
        closesocket(web.socket);
        plainBytes.push_back(p.bytes);
        webBytes.push_back(w.bytes);
        plainLatency.push_back(p.latency);
        webLatency.push_back(w.latency);
    }
    StopLoop(loop);
    double pb = Median(plainBytes), wb = Median(webBytes), pl = Median(plainLatency), wl = Median(webLatency);
    printf("\n### vorlix-vnc: the browser's path (RFB over WebSocket)\n\n| figure | value | reference | ratio | goal |\n"
           "|---|---|---|---|---|\n");
    Row("typical change (400x300 window + caret at 1024x768, ZRLE) over WebSocket", wb, "B", pb, "plain RFB", wb / pb,
        "<= 1.05");
    printf("| change to a WebSocket viewer's receipt, same change | %.3f ms | plain RFB viewer: %.3f ms | %.2f | "
           "<= 1.2 |\n",
           wl * 1e3, pl * 1e3, wl / pl);
}

} // namespace

int main()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    WireFigures();
    MoveFigures();
    FullScreenMoveFigures();
    NetworkFigures();
    WebFigures();
    WSACleanup();
    return 0;
}
