// A window that keeps changing, for the test of vorlix-record --simulate
// desktop: a borderless window at a given place whose rectangle moves on
// every 30 ms.
//
//   moving_window X Y WIDTH HEIGHT SECONDS READY_EVENT
//
// Sets the named event READY_EVENT once the window is shown and painted,
// and closes after SECONDS.
#include <windows.h>

#include <stdlib.h>

namespace {

const UINT_PTR MOVE_TIMER = 1, END_TIMER = 2;
const UINT MOVE_INTERVAL_MS = 30;
int step = 0;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        if (wParam == END_TIMER) {
            DestroyWindow(window);
            return 0;
        }
        ++step;
        InvalidateRect(window, NULL, FALSE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        HBRUSH background = CreateSolidBrush(RGB(20, 40, 90));
        FillRect(dc, &client, background);
        DeleteObject(background);
        int size = (client.bottom - client.top) / 3;
        int span = client.right - client.left - size;
        int x = span > 0 ? (step * 7) % (2 * span) : 0;
        if (x > span)
            x = 2 * span - x;
        RECT box = {x, size, x + size, 2 * size};
        HBRUSH brush = CreateSolidBrush(RGB(255, 200, 40));
        FillRect(dc, &box, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    if (__argc != 7)
        return 2;
    int x = atoi(__argv[1]), y = atoi(__argv[2]), width = atoi(__argv[3]), height = atoi(__argv[4]);
    int seconds = atoi(__argv[5]);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, __argv[6]);

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.lpszClassName = "VorlixMovingWindow";
    if (!RegisterClassA(&windowClass))
        return 3;
    HWND window = CreateWindowExA(WS_EX_TOPMOST, windowClass.lpszClassName, "moving", WS_POPUP | WS_VISIBLE, x, y,
                                  width, height, NULL, NULL, instance, NULL);
    if (window == NULL)
        return 4;
    UpdateWindow(window);
    SetTimer(window, MOVE_TIMER, MOVE_INTERVAL_MS, NULL);
    SetTimer(window, END_TIMER, static_cast<UINT>(seconds) * 1000, NULL);
    if (ready != NULL)
        SetEvent(ready);

    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
