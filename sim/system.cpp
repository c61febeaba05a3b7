// The simulated system as a whole: attaching to Vorlix.dll, the live-object
// ledger, and the operating-system version and optional modules.
#include <stdio.h>
#include <string.h>

#include "hooks.h"
#include "vorlix_sim.h"

namespace vsim {

namespace {

const char *const KIND_NAMES[OBJECT_KIND_COUNT] = {"Event", "Mutex", "DeviceContext", "Bitmap",
                                                   "Module", "File",  "Mapping",       "View"};

HMODULE const DWM_MODULE = reinterpret_cast<HMODULE>(0x7E510000);
HMODULE const D3D9_MODULE = reinterpret_cast<HMODULE>(0x7E520000);

BOOL(WINAPI *RealVerifyVersionInfoA)(LPOSVERSIONINFOEXA, DWORD, DWORDLONG);
HMODULE(WINAPI *RealLoadLibraryA)(LPCSTR);
FARPROC(WINAPI *RealGetProcAddress)(HMODULE, LPCSTR);
BOOL(WINAPI *RealFreeLibrary)(HMODULE);

// The part of IDirect3D9Ex that the probe touches: IUnknown.
struct FakeDirect3D {
    void *const *table;
};

ULONG STDMETHODCALLTYPE FakeAddRef(FakeDirect3D *) { return 1; }
ULONG STDMETHODCALLTYPE FakeRelease(FakeDirect3D *)
{
    ++Sim().modules.d3d9Releases;
    return 0;
}
HRESULT STDMETHODCALLTYPE FakeQueryInterface(FakeDirect3D *, REFIID, void **) { return E_NOINTERFACE; }
void *const FAKE_TABLE[3] = {reinterpret_cast<void *>(FakeQueryInterface), reinterpret_cast<void *>(FakeAddRef),
                             reinterpret_cast<void *>(FakeRelease)};
FakeDirect3D fakeDirect3D = {FAKE_TABLE};

HRESULT WINAPI SimDwmEnableComposition(UINT enable)
{
    Modules &modules = Sim().modules;
    modules.compositionCalls.push_back(enable);
    return modules.dwmResult;
}

HRESULT WINAPI SimDirect3DCreate9Ex(UINT sdkVersion, void **object)
{
    Modules &modules = Sim().modules;
    modules.d3d9SdkVersion = sdkVersion;
    if (modules.d3d9Result != S_OK)
        return modules.d3d9Result;
    *object = &fakeDirect3D;
    return S_OK;
}

BOOL WINAPI SimVerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask, DWORDLONG)
{
    Version &version = Sim().version;
    ++version.checks;
    if (typeMask != VER_MAJORVERSION) {
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    if (version.major >= info->dwMajorVersion)
        return TRUE;
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
}

BOOL(WINAPI *RealIsProcessorFeaturePresent)(DWORD);

BOOL WINAPI SimIsProcessorFeaturePresent(DWORD feature)
{
    Processor &processor = Sim().processor;
    processor.queries.push_back(feature);
    if (processor.withheld.count(feature))
        return FALSE;
    return RealIsProcessorFeaturePresent(feature);
}

HMODULE WINAPI SimLoadLibraryA(LPCSTR name)
{
    System &sim = Sim();
    sim.modules.loads.push_back(name ? name : "");
    HMODULE module = NULL;
    if (name && _stricmp(name, "dwmapi.dll") == 0)
        module = sim.modules.dwmPresent ? DWM_MODULE : NULL;
    else if (name && _stricmp(name, "d3d9.dll") == 0)
        module = sim.modules.d3d9Present ? D3D9_MODULE : NULL;
    else
        module = RealLoadLibraryA(name);
    if (module == NULL)
        SetLastError(ERROR_MOD_NOT_FOUND);
    else
        sim.objects.Created(ObjectKind::Module, module);
    return module;
}

FARPROC WINAPI SimGetProcAddress(HMODULE module, LPCSTR name)
{
    System &sim = Sim();
    Modules &modules = sim.modules;
    bool byName = reinterpret_cast<UINT_PTR>(name) > 0xFFFF;
    // A module that is no longer loaded has no entry points.
    if ((module == DWM_MODULE || module == D3D9_MODULE) && !sim.objects.Tracked(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    if (module == DWM_MODULE)
        return byName && modules.dwmHasEntry && strcmp(name, "DwmEnableComposition") == 0
                   ? reinterpret_cast<FARPROC>(SimDwmEnableComposition)
                   : NULL;
    if (module == D3D9_MODULE)
        return byName && modules.d3d9HasEntry && strcmp(name, "Direct3DCreate9Ex") == 0
                   ? reinterpret_cast<FARPROC>(SimDirect3DCreate9Ex)
                   : NULL;
    return RealGetProcAddress(module, name);
}

BOOL WINAPI SimFreeLibrary(HMODULE module)
{
    System &sim = Sim();
    if (!sim.objects.Released(module))
        ++sim.objects.strayReleases;
    if (module == DWM_MODULE || module == D3D9_MODULE)
        return TRUE;
    return RealFreeLibrary(module);
}

} // namespace

const char *ObjectKindName(ObjectKind kind)
{
    return KIND_NAMES[static_cast<int>(kind)];
}

int LiveCounts::Total() const
{
    int total = 0;
    for (int count : counts)
        total += count;
    return total;
}

bool LiveCounts::operator==(const LiveCounts &other) const
{
    return memcmp(counts, other.counts, sizeof(counts)) == 0;
}

std::string LiveCounts::Describe() const
{
    std::string text;
    for (int i = 0; i < OBJECT_KIND_COUNT; ++i) {
        char part[48];
        snprintf(part, sizeof(part), "%s%s %d", i ? ", " : "", KIND_NAMES[i], counts[i]);
        text += part;
    }
    return text;
}

void Objects::Created(ObjectKind kind, const void *handle)
{
    if (handle == NULL || handle == INVALID_HANDLE_VALUE)
        return;
    handles_[handle] = kind;
    ++references_[handle];
    ++live_.counts[static_cast<int>(kind)];
}

bool Objects::Released(const void *handle)
{
    auto found = handles_.find(handle);
    if (found == handles_.end())
        return false;
    --live_.counts[static_cast<int>(found->second)];
    if (--references_[handle] == 0) {
        references_.erase(handle);
        handles_.erase(found);
    }
    return true;
}

bool Objects::Tracked(const void *handle) const
{
    return handles_.count(handle) != 0;
}

void Objects::FailCalls(const std::string &function, int count, int after)
{
    failures_[function] = Failure{after, count};
}

bool Objects::ShouldFail(const char *function)
{
    auto found = failures_.find(function);
    if (found == failures_.end())
        return false;
    Failure &failure = found->second;
    if (failure.after > 0) {
        --failure.after;
        return false;
    }
    if (failure.count <= 0)
        return false;
    --failure.count;
    return true;
}

void Objects::Clear()
{
    failures_.clear();
    handles_.clear();
    references_.clear();
    live_ = LiveCounts();
    strayReleases = 0;
    selectedDeletes = 0;
}

void AddSystemHooks(std::vector<Hook> &hooks)
{
    hooks.push_back({"KERNEL32.dll", "VerifyVersionInfoA", reinterpret_cast<void *>(SimVerifyVersionInfoA),
                     reinterpret_cast<void **>(&RealVerifyVersionInfoA)});
    hooks.push_back({"KERNEL32.dll", "LoadLibraryA", reinterpret_cast<void *>(SimLoadLibraryA),
                     reinterpret_cast<void **>(&RealLoadLibraryA)});
    hooks.push_back({"KERNEL32.dll", "GetProcAddress", reinterpret_cast<void *>(SimGetProcAddress),
                     reinterpret_cast<void **>(&RealGetProcAddress)});
    hooks.push_back({"KERNEL32.dll", "FreeLibrary", reinterpret_cast<void *>(SimFreeLibrary),
                     reinterpret_cast<void **>(&RealFreeLibrary)});
    hooks.push_back({"KERNEL32.dll", "IsProcessorFeaturePresent", reinterpret_cast<void *>(SimIsProcessorFeaturePresent),
                     reinterpret_cast<void **>(&RealIsProcessorFeaturePresent)});
}

System &Sim()
{
    static System system;
    return system;
}

namespace {

// The real function of each hook, from the system module itself.
void FindReal(const Hook &hook)
{
    HMODULE real = GetModuleHandleA(hook.dll);
    if (real == NULL)
        real = ::LoadLibraryA(hook.dll);
    *hook.real = real ? reinterpret_cast<void *>(::GetProcAddress(real, hook.function)) : NULL;
    if (*hook.real == NULL)
        Fatal("the system has no %s!%s", hook.dll, hook.function);
}

} // namespace

void System::AttachHost(HMODULE host)
{
    std::vector<Hook> hooks;
    AddHostDisplayHooks(hooks);
    AddHostPointerHooks(hooks);
    AddHostClockHooks(hooks);
    for (const Hook &hook : hooks) {
        if (*hook.real == NULL)
            FindReal(hook);
        RebindImport(host, hook.dll, hook.function, hook.replacement);
    }
}

void System::Attach(HMODULE vorlix)
{
    std::vector<Hook> hooks;
    AddSystemHooks(hooks);
    AddObjectHooks(hooks);
    AddDisplayHooks(hooks);
    AddPointerHooks(hooks);
    AddWindowHooks(hooks);
    AddClockHooks(hooks);
    AddScreenHooks(hooks);
    AddDriverHooks(hooks);
    for (const Hook &hook : hooks) {
        FindReal(hook);
        if (!RebindImport(vorlix, hook.dll, hook.function, hook.replacement) && !hook.optional)
            Fatal("Vorlix.dll does not import %s!%s, which the simulator must take over", hook.dll, hook.function);
    }
    attached_ = true;
    Reset();
}

void System::Reset()
{
    driver.Clear();
    objects.Clear();
    displays.Clear();
    pointer.Clear();
    windows.Clear();
    clock.Clear();
    screen.Clear();
    version = Version();
    modules = Modules();
    processor = Processor();
}

HMODULE LoadVorlix(const char *path)
{
    HMODULE module = ::LoadLibraryA(path);
    if (module == NULL)
        Fatal("cannot load %s (error %lu)", path, GetLastError());
    Sim().Attach(module);
    return module;
}

} // namespace vsim
