// The real desktop as the simulated screen: grabbed from the screen that
// Wine (or Windows) shows when the library polls the driver, with the
// simulated pointer following the real one. A still desktop costs little:
// the grabs space out while nothing changes, and a grab that finds the
// same pixels as the one before goes no further.
#include <string.h>

#include <vector>

#include "hooks.h"
#include "scene.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

// After a change the desktop is grabbed about every 15 ms; each grab that
// finds nothing new doubles the pause, up to 200 ms. A grab of a 1024x768
// screen under Wine costs about 6 ms of processor time, so a still desktop
// costs some 3% of a core in grabs, and the first change after a quiet time
// is seen within a fifth of a second.
const DWORD BUSY_INTERVAL_MS = 15, QUIET_INTERVAL_MS = 200;

class DesktopGrabber {
public:
    ~DesktopGrabber() { Release(); }
    void Grab();
    void Reset()
    {
        Release();
        frame_.clear();
        interval_ = BUSY_INTERVAL_MS;
    }

private:
    bool Prepare(LONG width, LONG height);
    void Release();

    DWORD last_ = 0;
    DWORD interval_ = BUSY_INTERVAL_MS;
    HDC memory_ = NULL;
    HBITMAP bitmap_ = NULL;
    HGDIOBJ previous_ = NULL;
    uint32_t *bits_ = NULL;
    LONG width_ = 0, height_ = 0;
    std::vector<uint32_t> frame_; // the last grab, as the screen was shown
};

DesktopGrabber grabber;

// One 32-bit bitmap kept from grab to grab: a still desktop costs a copy
// from the screen and a compare, and nothing is allocated.
bool DesktopGrabber::Prepare(LONG width, LONG height)
{
    if (bitmap_ != NULL && width == width_ && height == height_)
        return true;
    Release();
    HDC screen = GetDC(NULL);
    memory_ = CreateCompatibleDC(screen);
    ReleaseDC(NULL, screen);
    BITMAPINFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = NULL;
    bitmap_ = memory_ != NULL ? CreateDIBSection(memory_, &info, DIB_RGB_COLORS, &bits, NULL, 0) : NULL;
    if (bitmap_ == NULL) {
        Release();
        return false;
    }
    previous_ = SelectObject(memory_, bitmap_);
    bits_ = static_cast<uint32_t *>(bits);
    width_ = width;
    height_ = height;
    frame_.clear();
    return true;
}

void DesktopGrabber::Release()
{
    if (memory_ != NULL && previous_ != NULL)
        SelectObject(memory_, previous_);
    if (bitmap_ != NULL)
        DeleteObject(bitmap_);
    if (memory_ != NULL)
        DeleteDC(memory_);
    memory_ = NULL;
    bitmap_ = NULL;
    previous_ = NULL;
    bits_ = NULL;
    width_ = height_ = 0;
}

void DesktopGrabber::Grab()
{
    DWORD now = GetTickCount();
    if (!frame_.empty() && now - last_ < interval_)
        return;
    last_ = now;
    // The simulated pointer is where the real one is; the library reads it
    // through the simulated GetCursorPos. Read with each grab, not each
    // poll: under Wine it asks the X server.
    POINT real;
    Pointer &pointer = Sim().pointer;
    if (SystemCursorPos(&real) && (real.x != pointer.position.x || real.y != pointer.position.y)) {
        pointer.MoveTo(real.x, real.y);
        interval_ = BUSY_INTERVAL_MS;
    }
    LONG left = SystemMetric(SM_XVIRTUALSCREEN), top = SystemMetric(SM_YVIRTUALSCREEN);
    LONG width = SystemMetric(SM_CXVIRTUALSCREEN), height = SystemMetric(SM_CYVIRTUALSCREEN);
    if (width <= 0 || height <= 0)
        width = SystemMetric(SM_CXSCREEN), height = SystemMetric(SM_CYSCREEN);
    if (width <= 0 || height <= 0 || !Prepare(width, height))
        return;
    HDC screen = GetDC(NULL);
    BitBlt(memory_, 0, 0, width, height, screen, left, top, SRCCOPY);
    ReleaseDC(NULL, screen);
    GdiFlush();
    size_t count = static_cast<size_t>(width) * height;
    if (frame_.size() != count)
        frame_.assign(count, 0xFF000000); // no pixel matches it
    // One pass: the fourth byte of a screen copy is no part of the picture.
    bool changed = false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t pixel = bits_[i] & 0x00FFFFFF;
        changed |= pixel != frame_[i];
        frame_[i] = pixel;
    }
    if (!changed) {
        interval_ = interval_ * 2 < QUIET_INTERVAL_MS ? interval_ * 2 : QUIET_INTERVAL_MS;
        return;
    }
    interval_ = BUSY_INTERVAL_MS;
    PresentFrame(frame_, width, height, POINT{left, top});
}

void GrabRealDesktop()
{
    grabber.Grab();
}

} // namespace

void ShowRealDesktop()
{
    grabber.Reset();
    Sim().clock.simulated = false;
    Sim().driver.beforePoll = GrabRealDesktop;
    GrabRealDesktop();
}

} // namespace vsim
