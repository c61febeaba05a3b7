// Looks at the Wine desktop for the desktop-mode tests of vorlix-vnc: a
// window's text, an open menu, the keys held, the clipboard. Text goes in
// and out as hex of UTF-8, so no console code page comes between.
//
//   desktop_probe wait-window CLASS    the window shows (within 30 s), and is brought to the front
//   desktop_probe text CLASS           the text of the window's edit control
//   desktop_probe menu                 1 if a menu is open, else 0
//   desktop_probe keys                 the keys held down, by name
//   desktop_probe clipboard-get        the clipboard's text
//   desktop_probe clipboard-set HEX    puts the text on the clipboard
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

std::string Hex(const std::wstring &text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], size, NULL, NULL);
    std::string hex;
    char digits[3];
    for (unsigned char c : utf8) {
        snprintf(digits, sizeof(digits), "%02x", c);
        hex += digits;
    }
    return hex;
}

std::wstring FromHex(const char *hex)
{
    std::string utf8;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        unsigned value = 0;
        sscanf(hex + i, "%2x", &value);
        utf8 += static_cast<char>(value);
    }
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), NULL, 0);
    std::wstring text(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), &text[0], size);
    return text;
}

int WaitWindow(const char *windowClass)
{
    for (int tries = 0; tries < 300; ++tries) {
        HWND window = FindWindowA(windowClass, NULL);
        if (window != NULL && IsWindowVisible(window)) {
            SetForegroundWindow(window);
            puts("shown");
            return 0;
        }
        Sleep(100);
    }
    fprintf(stderr, "no window of class %s\n", windowClass);
    return 1;
}

int Text(const char *windowClass)
{
    HWND window = FindWindowA(windowClass, NULL);
    HWND edit = window ? FindWindowExA(window, NULL, "Edit", NULL) : NULL;
    if (edit == NULL) {
        fprintf(stderr, "no edit control in a window of class %s\n", windowClass);
        return 1;
    }
    int length = static_cast<int>(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    length = static_cast<int>(SendMessageW(edit, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0])));
    text.resize(length);
    puts(Hex(text).c_str());
    return 0;
}

BOOL CALLBACK FindMenu(HWND window, LPARAM found)
{
    char name[16];
    if (IsWindowVisible(window) && GetClassNameA(window, name, sizeof(name)) && strcmp(name, "#32768") == 0)
        *reinterpret_cast<bool *>(found) = true;
    return TRUE;
}

int Menu()
{
    bool found = false;
    EnumWindows(FindMenu, reinterpret_cast<LPARAM>(&found));
    puts(found ? "1" : "0");
    return 0;
}

int Keys()
{
    static const struct {
        int vk;
        const char *name;
    } KEYS[] = {{VK_SHIFT, "Shift"}, {VK_CONTROL, "Ctrl"}, {VK_MENU, "Alt"}, {VK_LWIN, "LWin"}, {VK_RWIN, "RWin"},
                {VK_LBUTTON, "LButton"}, {VK_RBUTTON, "RButton"}};
    std::string held;
    for (const auto &key : KEYS)
        if (GetAsyncKeyState(key.vk) & 0x8000)
            held += std::string(held.empty() ? "" : " ") + key.name;
    for (int vk = 'A'; vk <= 'Z'; ++vk)
        if (GetAsyncKeyState(vk) & 0x8000)
            held += std::string(held.empty() ? "" : " ") + static_cast<char>(vk);
    puts(held.empty() ? "none" : held.c_str());
    return 0;
}

int ClipboardGet()
{
    for (int tries = 0; tries < 50 && !OpenClipboard(NULL); ++tries)
        Sleep(100);
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t *text = data ? static_cast<const wchar_t *>(GlobalLock(data)) : NULL;
    puts(text ? Hex(text).c_str() : "");
    if (text)
        GlobalUnlock(data);
    CloseClipboard();
    return 0;
}

int ClipboardSet(const char *hex)
{
    std::wstring text = FromHex(hex);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    for (int tries = 0; tries < 50 && !OpenClipboard(NULL); ++tries)
        Sleep(100);
    bool set = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory) != NULL;
    CloseClipboard();
    return set ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "wait-window" && argc == 3)
        return WaitWindow(argv[2]);
    if (command == "text" && argc == 3)
        return Text(argv[2]);
    if (command == "menu")
        return Menu();
    if (command == "keys")
        return Keys();
    if (command == "clipboard-get")
        return ClipboardGet();
    if (command == "clipboard-set" && argc == 3)
        return ClipboardSet(argv[2]);
    fprintf(stderr, "usage: desktop_probe wait-window|text CLASS | menu | keys | clipboard-get | clipboard-set HEX\n");
    return 2;
}
