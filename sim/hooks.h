// Internal to the simulator: the table of imports it takes over and the
// real functions behind them.
#pragma once

#include <windows.h>

#include <vector>

namespace vsim {

struct Hook {
    const char *dll;
    const char *function;
    void *replacement;
    void **real; // receives the real function
    // Taken over where Vorlix.dll imports it; a library that no longer
    // calls it may leave it out (the screen's GetDC, say).
    bool optional = false;
};

// Each area of the simulator adds the imports it takes over.
void AddObjectHooks(std::vector<Hook> &hooks);
void AddDisplayHooks(std::vector<Hook> &hooks);
void AddPointerHooks(std::vector<Hook> &hooks);
void AddWindowHooks(std::vector<Hook> &hooks);
void AddClockHooks(std::vector<Hook> &hooks);
void AddScreenHooks(std::vector<Hook> &hooks);
void AddDriverHooks(std::vector<Hook> &hooks);
void AddSystemHooks(std::vector<Hook> &hooks);
// The calls of a host module that the simulator takes over.
void AddHostDisplayHooks(std::vector<Hook> &hooks);
void AddHostPointerHooks(std::vector<Hook> &hooks);
void AddHostClockHooks(std::vector<Hook> &hooks);

// The system's own GetSystemMetrics, whatever a module's imports were bound to.
int SystemMetric(int index);
// The system's own GetCursorPos: where the real pointer is.
BOOL SystemCursorPos(POINT *point);

// Something happened besides polling: resets the clock's hang detection.
void NoteActivity();

// Rebinds one import of module; false when the module does not import it.
bool RebindImport(HMODULE module, const char *dll, const char *function, void *replacement);

// Adds the hook of a Win32 function name whose replacement is Sim<name> and
// whose real function lands in Real<name>.
#define VSIM_HOOK(dll, name)                                                                           \
    hooks.push_back({dll, #name, reinterpret_cast<void *>(Sim##name), reinterpret_cast<void **>(&Real##name)})
#define VSIM_OPTIONAL_HOOK(dll, name)                                                                  \
    hooks.push_back(                                                                                   \
        {dll, #name, reinterpret_cast<void *>(Sim##name), reinterpret_cast<void **>(&Real##name), true})

[[noreturn]] void Fatal(const char *format, ...);

} // namespace vsim
