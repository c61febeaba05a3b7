// The library's outside face and the capture instance: the export table, the
// handle check, the initialisers and their last-error protocol, the claim of
// a device name across the system, the device search, and what construction
// and teardown leave behind.
#include <functional>
#include <string>
#include <vector>

#include "sim_test.h"

namespace {

using vtest::DeviceKeyPath;
using vtest::DIRECTDRAW_KEY;
using vtest::ReadDword;
using vtest::WriteDword;

const char MUTEX_PREFIX[] = "Global\\{3C9E52A7-41D0-4B86-9F1E-7A20D64B8C15}";
const LONG DISP_CHANGE_FAILED_RESULT = DISP_CHANGE_FAILED;

// Whether another instance holds the name: probing creates the mutex only
// when nobody has it, and closes it again at once.
bool NameClaimed(const std::string &name)
{
    HANDLE probe = CreateMutexA(NULL, FALSE, (MUTEX_PREFIX + name).c_str());
    DWORD error = GetLastError();
    if (probe != NULL)
        CloseHandle(probe);
    return probe != NULL && error == ERROR_ALREADY_EXISTS;
}

// The temporary file name that movie mode uses with unique number n.
std::string MovieFileName(UINT number)
{
    char folder[MAX_PATH], name[MAX_PATH];
    GetTempPathA(sizeof(folder), folder);
    GetTempFileNameA(folder, "CAP", number, name);
    return name;
}

bool FileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Touch(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    CloseHandle(file);
}

// A key's owner and access list as bytes, to show they did not change;
// empty when they cannot be read.
std::vector<BYTE> KeySecurity(HKEY root, const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS)
        return {};
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    RegGetKeySecurity(key, what, NULL, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || RegGetKeySecurity(key, what, buffer.data(), &size) != ERROR_SUCCESS)
        buffer.clear();
    RegCloseKey(key);
    return buffer;
}

std::string ProgramFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, sizeof(path));
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Starts second_host (a host of its own, in this Wine prefix) with arguments.
PROCESS_INFORMATION StartSecondHost(const std::string &arguments)
{
    std::string command = "\"" + ProgramFolder() + "second_host.exe\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        ADD_FAILURE() << "cannot start " << command << " (error " << GetLastError() << ")";
    return process;
}

// Waits for the second host and returns its exit code: 0 when its instance
// opened, else its initialiser's last-error value.
DWORD FinishSecondHost(PROCESS_INFORMATION &process)
{
    if (process.hProcess == NULL)
        return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        ADD_FAILURE() << "second_host did not finish";
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

DWORD RunSecondHost(const std::string &arguments)
{
    PROCESS_INFORMATION process = StartSecondHost(arguments);
    return FinishSecondHost(process);
}

// A second host that holds an instance on a name until released.
class SecondHostHolding {
public:
    explicit SecondHostHolding(const std::string &name)
    {
        ready_ = CreateEventA(NULL, TRUE, FALSE, "vorlix-instance-test-ready");
        release_ = CreateEventA(NULL, TRUE, FALSE, "vorlix-instance-test-release");
        process_ = StartSecondHost("hold \"" + name + "\" vorlix-instance-test-ready vorlix-instance-test-release");
    }
    ~SecondHostHolding()
    {
        if (process_.hProcess != NULL)
            Release();
        CloseHandle(ready_);
        CloseHandle(release_);
    }
    // Whether the host opened its instance (within 60 s).
    bool Holding()
    {
        HANDLE waits[] = {ready_, process_.hProcess};
        return process_.hProcess != NULL && WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0;
    }
    // Lets the host close its instance and end; its exit code.
    DWORD Release()
    {
        SetEvent(release_);
        DWORD code = FinishSecondHost(process_);
        process_ = PROCESS_INFORMATION();
        return code;
    }

private:
    HANDLE ready_, release_;
    PROCESS_INFORMATION process_;
};

class InstanceTest : public vtest::SimTest {
protected:
    // An extending capture device that a crashed run left on the desktop:
    // a construction that detaches it shows in the settings calls.
    vsim::DisplayDevice &AddAttachedExtending()
    {
        vsim::DisplayDevice &device = AddExtending();
        device.current = vsim::DisplayMode{800, 600, 32, 1024, 0};
        device.stateFlags |= DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
        return device;
    }

    void ExpectNothingLive()
    {
        EXPECT_EQ(startCounts, sim.objects.Live()) << "still live: " << sim.objects.Live().Describe();
        EXPECT_EQ(0, sim.objects.strayReleases) << "releases of handles the library never created";
    }
};

// ------------------------------------------------------------- exports

TEST_F(InstanceTest, ExportTableHasTheSixteenNamesAtTheirOrdinalsAndEmptySlotsElsewhere)
{
    const struct {
        const char *name;
        DWORD ordinal;
    } expected[] = {
        {"VorlixInitialize", 1},          {"VorlixUninitialize", 2},         {"VorlixInitialize2", 3},
        {"VorlixEnableSurface", 10},      {"VorlixDisableSurface", 11},      {"VorlixSetComposition", 12},
        {"VorlixSetTransparentThread", 13}, {"VorlixGetSurfaceInfo", 20},    {"VorlixGetDirtyInfo", 21},
        {"VorlixIsEnable", 22},           {"VorlixCursor", 30},              {"VorlixRepair", 31},
        {"VorlixSetDirtyRect", 32},       {"VorlixEnterFullMovieMode", 40},  {"VorlixGetMovieImage", 41},
        {"VorlixExitFullMovieMode", 42},
    };
    BYTE *base = reinterpret_cast<BYTE *>(GetModuleHandleA("Vorlix.dll"));
    ASSERT_NE(base, nullptr);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto *exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY *>(base + directory.VirtualAddress);
    ASSERT_EQ(1u, exports->Base);
    ASSERT_EQ(42u, exports->NumberOfFunctions) << "slots in the export table";
    ASSERT_EQ(16u, exports->NumberOfNames);

    const DWORD *functions = reinterpret_cast<DWORD *>(base + exports->AddressOfFunctions);
    const DWORD *names = reinterpret_cast<DWORD *>(base + exports->AddressOfNames);
    const WORD *nameOrdinals = reinterpret_cast<WORD *>(base + exports->AddressOfNameOrdinals);
    std::vector<bool> named(42, false);
    for (const auto &entry : expected) {
        DWORD found = 0;
        for (DWORD i = 0; i < exports->NumberOfNames; ++i)
            if (strcmp(reinterpret_cast<const char *>(base + names[i]), entry.name) == 0)
                found = nameOrdinals[i] + exports->Base;
        EXPECT_EQ(entry.ordinal, found) << entry.name << " is exported at the wrong ordinal (0: not by this name)";
        if (entry.ordinal >= 1 && entry.ordinal <= 42)
            named[entry.ordinal - 1] = true;
    }
    for (DWORD ordinal = 1; ordinal <= 42; ++ordinal)
        EXPECT_EQ(named[ordinal - 1], functions[ordinal - 1] != 0)
            << "ordinal " << ordinal << (named[ordinal - 1] ? " is empty" : " should be empty");
}

TEST_F(InstanceTest, EveryExportTakingAHandleAnswersNullWithEHandleAndDoesNothing)
{
    AddMirror();
    SurfaceInfo surface = {};
    DirtyInfo dirty = {};
    MovieImage movie = {};
    RECT rect = {0, 0, 8, 8};
    const struct {
        const char *name;
        std::function<LONG()> call;
    } exports[] = {
        {"VorlixUninitialize", [] { return VorlixUninitialize(NULL); }},
        {"VorlixEnableSurface", [] { return VorlixEnableSurface(NULL, 1024, 768, TRUE); }},
        {"VorlixDisableSurface", [] { return VorlixDisableSurface(NULL); }},
        {"VorlixSetComposition", [] { return VorlixSetComposition(NULL, 0); }},
        {"VorlixSetTransparentThread", [] { return VorlixSetTransparentThread(NULL, 0); }},
        {"VorlixGetSurfaceInfo", [&] { return VorlixGetSurfaceInfo(NULL, &surface); }},
        {"VorlixGetDirtyInfo", [&] { return VorlixGetDirtyInfo(NULL, &dirty, 0); }},
        {"VorlixIsEnable", [] { return VorlixIsEnable(NULL); }},
        {"VorlixCursor", [] { return VorlixCursor(NULL, TRUE); }},
        {"VorlixRepair", [] { return VorlixRepair(NULL); }},
        {"VorlixSetDirtyRect", [&] { return VorlixSetDirtyRect(NULL, &rect); }},
        {"VorlixEnterFullMovieMode", [] { return VorlixEnterFullMovieMode(NULL); }},
        {"VorlixGetMovieImage", [&] { return VorlixGetMovieImage(NULL, &movie, 0); }},
        {"VorlixExitFullMovieMode", [] { return VorlixExitFullMovieMode(NULL); }},
    };
    for (const auto &entry : exports) {
        LONG result = entry.call();
        EXPECT_EQ(E_HANDLE, result) << entry.name << "(NULL) returned 0x" << std::hex << result;
    }
    EXPECT_TRUE(sim.displays.changes.empty()) << "a NULL handle changed display settings";
    EXPECT_TRUE(sim.driver.log.empty()) << "a NULL handle reached the driver";
    EXPECT_TRUE(sim.modules.compositionCalls.empty());
    EXPECT_TRUE(sim.pointer.moves.empty());
    ExpectNothingLive();
}

// A NULL record is tested only after the surface (and for the movie image,
// movie mode): with nothing open the answer is E_FAIL.
TEST_F(InstanceTest, NullRecordsAreRefusedOnlyOnceTheSurfaceTheyNeedIsOpen)
{
    AddMirror();
    vtest::Instance handle(Open());
    ASSERT_NE(handle, (VorlixHandle)NULL);
    enum { CLOSED, OPEN, MOVIE };
    const char *stateNames[] = {"no surface", "surface open", "movie mode"};
    const struct {
        const char *name;
        std::function<LONG()> call;
        LONG expected[3];
    } calls[] = {
        {"VorlixGetSurfaceInfo(NULL)", [&] { return VorlixGetSurfaceInfo(handle, NULL); },
         {E_FAIL, E_INVALIDARG, E_INVALIDARG}},
        {"VorlixGetDirtyInfo(NULL)", [&] { return VorlixGetDirtyInfo(handle, NULL, 0); },
         {E_FAIL, E_INVALIDARG, E_INVALIDARG}},
        {"VorlixSetDirtyRect(NULL)", [&] { return VorlixSetDirtyRect(handle, NULL); },
         {E_FAIL, E_INVALIDARG, E_INVALIDARG}},
        {"VorlixGetMovieImage(NULL)", [&] { return VorlixGetMovieImage(handle, NULL, 0); },
         {E_FAIL, E_FAIL, E_INVALIDARG}},
        {"VorlixSetTransparentThread", [&] { return VorlixSetTransparentThread(handle, 0); }, {S_OK, S_OK, S_OK}},
        {"VorlixIsEnable", [&] { return VorlixIsEnable(handle); }, {0, 1, 1}},
    };
    for (int state = CLOSED; state <= MOVIE; ++state) {
        if (state == OPEN) {
            ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        }
        if (state == MOVIE) {
            ASSERT_EQ(S_OK, VorlixEnterFullMovieMode(handle));
        }
        for (const auto &entry : calls)
            EXPECT_EQ(entry.expected[state], entry.call())
                << entry.name << " with " << stateNames[state];
    }
    EXPECT_EQ(S_OK, VorlixDisableSurface(handle));
    EXPECT_EQ(0, VorlixIsEnable(handle)) << "after VorlixDisableSurface";
    EXPECT_EQ(S_OK, VorlixSetTransparentThread(handle, 0xFFFFFFFF));
    EXPECT_EQ(S_OK, handle.Close());
}

// ------------------------------------------------ initialisers, last error

// Every failure: NULL, the cause's error code as the last-error value,
// nothing live, and none of construction's effects: no detach,
// "EnableAllowed" and the stale movie files left alone, and "EmulationOnly"
// not switched off under an instance that may be running. (A failed
// allocation of the instance itself has its own test below.)
TEST_F(InstanceTest, FailedInitialiserReturnsNullWithTheCauseAndLeavesTheSystemAlone)
{
    const std::string name64(64, 'n');
    const struct {
        const char *label;
        std::function<void(vsim::System &)> setup;
        bool initialize2;
        const char *name; // NULL: a NULL name
        DWORD error;
        bool dwmLoaded; // construction got as far as loading dwmapi.dll
    } cases[] = {
        {"NULL name (VorlixInitialize)", nullptr, false, NULL, ERROR_INVALID_PARAMETER, true},
        {"NULL name (VorlixInitialize2)", nullptr, true, NULL, ERROR_INVALID_PARAMETER, true},
        // Its mutex exists already: a length test after the claim would answer 5.
        {"64-character name", nullptr, false, name64.c_str(), ERROR_INVALID_PARAMETER, true},
        {"name of no device", nullptr, false, "Tarnex", ERROR_NOT_FOUND, true},
        {"name with a backslash (the primary's DeviceID)", nullptr, false, "PCI\\VEN_5EED&DEV_0001",
         ERROR_ACCESS_DENIED, true},
        {"mutex not created", [](vsim::System &s) { s.objects.FailCalls("CreateMutexA"); }, true,
         "Tarnex Display", ERROR_ACCESS_DENIED, true},
        {"first event not created", [](vsim::System &s) { s.objects.FailCalls("CreateEventA", 1, 0); }, false,
         "Tarnex Display", ERROR_OUTOFMEMORY, false},
        {"second event not created", [](vsim::System &s) { s.objects.FailCalls("CreateEventA", 1, 1); }, true,
         "Tarnex Display", ERROR_OUTOFMEMORY, false},
    };
    HANDLE taken64 = CreateMutexA(NULL, FALSE, (MUTEX_PREFIX + name64).c_str());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        startCounts = sim.objects.Live();
        sim.version.major = 5;
        vsim::DisplayDevice &device = AddAttachedExtending();
        WriteDword(HKEY_LOCAL_MACHINE, DeviceKeyPath(device), "EnableAllowed", 1);
        WriteDword(HKEY_LOCAL_MACHINE, DIRECTDRAW_KEY, "EmulationOnly", 1);
        const std::string staleMovie = MovieFileName(1);
        Touch(staleMovie);
        if (c.setup)
            c.setup(sim);

        SetLastError(0);
        vtest::Instance handle(c.initialize2 ? VorlixInitialize2(c.name, 0, 1) : VorlixInitialize(c.name));
        DWORD error = GetLastError();
        EXPECT_EQ((VorlixHandle)NULL, handle);
        EXPECT_EQ(c.error, error) << "last-error value";
        ExpectNothingLive();
        bool dwmLoaded = false;
        for (const std::string &module : sim.modules.loads)
            dwmLoaded = dwmLoaded || module == "dwmapi.dll";
        EXPECT_EQ(c.dwmLoaded, dwmLoaded) << "whether dwmapi.dll was loaded before the failure";
        EXPECT_TRUE(sim.displays.changes.empty()) << "a failed construction changed display settings";
        EXPECT_TRUE(Capture().Attached()) << "a failed construction detached the device";
        EXPECT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, DeviceKeyPath(device), "EnableAllowed"))
            << "a failed construction deleted \"EnableAllowed\"";
        EXPECT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, DIRECTDRAW_KEY, "EmulationOnly"))
            << "a failed construction switched DirectDraw emulation off";
        EXPECT_TRUE(FileExists(staleMovie)) << "a failed construction swept the movie files";
        DeleteFileA(staleMovie.c_str());
        TearDown();
    }
    CloseHandle(taken64);
}

// The instance lives on the process heap. Without memory for it nothing is
// constructed or torn down: NULL with ERROR_OUTOFMEMORY, which HeapAlloc
// itself does not set, so a host never reads a stale value beside NULL.
TEST_F(InstanceTest, NoMemoryForTheInstanceGivesNullAndTouchesNothing)
{
    vsim::DisplayDevice &device = AddAttachedExtending();
    for (bool initialize2 : {false, true}) {
        SCOPED_TRACE(initialize2 ? "VorlixInitialize2" : "VorlixInitialize");
        sim.objects.FailCalls("HeapAlloc");
        SetLastError(0x1234);
        VorlixHandle handle = initialize2 ? VorlixInitialize2(device.id.c_str(), 0, 1) : VorlixInitialize(device.id.c_str());
        EXPECT_TRUE(handle == NULL);
        EXPECT_EQ(static_cast<DWORD>(ERROR_OUTOFMEMORY), GetLastError());
        EXPECT_TRUE(sim.displays.changes.empty()) << "the attached device was detached";
        EXPECT_EQ(0, sim.version.checks) << "construction ran";
        ExpectNothingLive();
    }
    vtest::Instance instance(VorlixInitialize(device.id.c_str()));
    EXPECT_TRUE(static_cast<VorlixHandle>(instance) != NULL) << "with memory the next initialiser opens";
}

// Construction's side calls may fail and set their own error codes; a
// construction that succeeds still leaves 0, whatever the value was before.
TEST_F(InstanceTest, SuccessfulInitialiserLeavesLastErrorZeroWhateverFailedOnTheWay)
{
    const struct {
        const char *label;
        std::function<void(vsim::System &, vsim::DisplayDevice &)> setup;
    } cases[] = {
        {"all well", nullptr},
        {"no dwmapi.dll", [](vsim::System &s, vsim::DisplayDevice &) { s.modules.dwmPresent = false; }},
        {"no d3d9.dll", [](vsim::System &s, vsim::DisplayDevice &) { s.modules.d3d9Present = false; }},
        {"detach of the attached device refused",
         [](vsim::System &s, vsim::DisplayDevice &) {
             s.displays.changeResult = [](const vsim::SettingsChange &) { return DISP_CHANGE_FAILED_RESULT; };
         }},
        {"DeviceKey unusable", [](vsim::System &, vsim::DisplayDevice &d) { d.key = "no key"; }},
        {"version 5 without a DirectDraw key", [](vsim::System &s, vsim::DisplayDevice &) { s.version.major = 5; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        vsim::DisplayDevice &device = AddAttachedExtending();
        if (c.setup)
            c.setup(sim, device);
        SetLastError(ERROR_GEN_FAILURE);
        vtest::Instance handle(VorlixInitialize(device.description.c_str()));
        DWORD error = GetLastError();
        EXPECT_NE((VorlixHandle)NULL, handle);
        EXPECT_EQ(0u, error) << "last-error value after a successful initialiser";
        if (handle != NULL)
            handle.Close();
        TearDown();
    }
}

// VorlixInitialize (name) is VorlixInitialize2 (name, 0, 1). threadId picks
// whose layered windows are left out of a direct mirror image, repairMode 1
// makes VorlixRepair do nothing on a mirror.
TEST_F(InstanceTest, ThreadIdAndRepairModeChooseTheOverlaidThreadAndTheRepair)
{
    const DWORD OTHER_THREAD = 0x2468;
    enum Overlaid { CALLING_THREAD, OTHER, NONE };
    const struct {
        const char *label;
        bool initialize;
        DWORD threadId;
        LONG repairMode;
        Overlaid overlaid;
        bool repairWorks;
    } cases[] = {
        {"VorlixInitialize", true, 0, 0, CALLING_THREAD, false},
        {"VorlixInitialize2 (0, 1)", false, 0, 1, CALLING_THREAD, false},
        {"VorlixInitialize2 (0xFFFFFFFF, 1)", false, 0xFFFFFFFF, 1, NONE, false},
        {"VorlixInitialize2 (0x2468, 0)", false, OTHER_THREAD, 0, OTHER, true},
        {"VorlixInitialize2 (0, 7)", false, 0, 7, CALLING_THREAD, true},
    };
    const RECT callingWindow = {64, 64, 128, 128}, otherWindow = {256, 256, 320, 320};
    // No real thread has this identifier; its window is overlaid only if
    // 0xFFFFFFFF were taken as a thread instead of "none".
    const RECT noThreadWindow = {512, 512, 576, 576};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        vsim::DisplayDevice &device = AddMirror();
        sim.driver.reply.directSurface = true;
        sim.windows.Add(GetCurrentThreadId(), callingWindow);
        sim.windows.Add(OTHER_THREAD, otherWindow);
        sim.windows.Add(0xFFFFFFFF, noThreadWindow);
        vtest::Instance handle(c.initialize ? VorlixInitialize(device.description.c_str())
                                           : VorlixInitialize2(device.description.c_str(), c.threadId, c.repairMode));
        ASSERT_NE((VorlixHandle)NULL, handle);
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, FALSE));
        sim.driver.MarkChanged(RECT{0, 0, 1024, 768});
        DirtyInfo info = {};
        ASSERT_EQ(S_OK, VorlixGetDirtyInfo(handle, &info, 0));

        auto copied = [&](const RECT &window) {
            for (const vsim::ScreenCopy &copy : sim.screen.copies)
                if (copy.sourceX == window.left && copy.sourceY == window.top)
                    return true;
            return false;
        };
        EXPECT_EQ(c.overlaid == CALLING_THREAD, copied(callingWindow)) << "overlay of the calling thread's window";
        EXPECT_EQ(c.overlaid == OTHER, copied(otherWindow)) << "overlay of thread 0x2468's window";
        EXPECT_FALSE(copied(noThreadWindow)) << "0xFFFFFFFF was taken as a thread";

        sim.driver.pingAnswers = false;
        size_t escapes = sim.driver.log.size();
        EXPECT_EQ(S_OK, VorlixRepair(handle));
        EXPECT_EQ(c.repairWorks, sim.driver.log.size() > escapes)
            << "VorlixRepair on a mirror whose driver stopped answering";
        handle.Close();
        TearDown();
    }
}

// ------------------------------------------------------ one name, one instance

// The search ignores case and takes the identifier as well as the
// description, so one device has many names. A second instance under the
// same name, or under another name of the same device, fails before it
// touches anything: the first keeps its claim, its device attached and its
// surface working.
TEST_F(InstanceTest, SecondInitialiserOnATakenNameOrDeviceFailsAndLeavesTheFirstInstanceAlone)
{
    const struct {
        const char *first, *second;
    } pairs[] = {
        {"Tarnex Mirror", "Tarnex Mirror"},
        {"Tarnex Mirror", "TARNEX MIRROR"},
        {"Tarnex Mirror", "tarnex_mirror"},
        {"tarnex_mirror", "TARNEX_MIRROR"},
    };
    for (const auto &pair : pairs) {
        SCOPED_TRACE(std::string(pair.first) + " / " + pair.second);
        sim.Reset();
        sim.version.major = 5;
        WriteDword(HKEY_LOCAL_MACHINE, DIRECTDRAW_KEY, "EmulationOnly", 0);
        vsim::DisplayDevice &device = AddMirror();
        vtest::Instance first(VorlixInitialize2(pair.first, 0xFFFFFFFF, 0));
        ASSERT_NE((VorlixHandle)NULL, first);
        ASSERT_EQ(S_OK, VorlixEnableSurface(first, 1024, 768, TRUE));
        ASSERT_TRUE(device.Attached());
        ASSERT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, DIRECTDRAW_KEY, "EmulationOnly"));
        size_t changes = sim.displays.changes.size();
        size_t escapes = sim.driver.log.size();
        vsim::LiveCounts live = sim.objects.Live();

        SetLastError(0);
        vtest::Instance second(VorlixInitialize(pair.second));
        EXPECT_EQ((VorlixHandle)NULL, second);
        EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
        EXPECT_EQ(live, sim.objects.Live()) << "the failed second construction left " << sim.objects.Live().Describe();
        EXPECT_EQ(changes, sim.displays.changes.size()) << "the second construction changed display settings";
        EXPECT_EQ(escapes, sim.driver.log.size()) << "the second construction talked to the driver";
        EXPECT_TRUE(device.Attached()) << "the first instance's device was detached";
        EXPECT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, DeviceKeyPath(device), "EnableAllowed"));
        EXPECT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, DIRECTDRAW_KEY, "EmulationOnly"))
            << "the failed second construction switched emulation off under the first instance";
        EXPECT_EQ(1, VorlixIsEnable(first));
        EXPECT_TRUE(NameClaimed(pair.first)) << "the first instance lost its claim";
        if (strcmp(pair.first, pair.second) != 0) {
            EXPECT_FALSE(NameClaimed(pair.second)) << "the refused name stayed claimed";
        }
        sim.driver.MarkChanged(RECT{0, 0, 64, 64});
        DirtyInfo info = {};
        EXPECT_EQ(S_OK, VorlixGetDirtyInfo(first, &info, 0)) << "the first instance lost its surface";
        EXPECT_EQ(1u, info.dirty);

        EXPECT_EQ(S_OK, first.Close());
        EXPECT_FALSE(NameClaimed(pair.first));
        vtest::Instance again(VorlixInitialize(pair.second));
        EXPECT_NE((VorlixHandle)NULL, again) << "the name or device stayed taken after VorlixUninitialize";
        again.Close();
        TearDown();
    }
}

// The claim is per device: two devices of the driver open together, each
// under its own name.
TEST_F(InstanceTest, InstancesOnTwoDevicesOfTheDriverOpenTogether)
{
    AddMirror();
    size_t extendingIndex = sim.displays.AddExtendingDevice();
    vtest::Instance first(VorlixInitialize(Capture().description.c_str()));
    vtest::Instance second(VorlixInitialize(sim.displays.devices[extendingIndex].id.c_str()));
    EXPECT_NE((VorlixHandle)NULL, first);
    EXPECT_NE((VorlixHandle)NULL, second) << "refused with " << GetLastError();
    EXPECT_EQ(S_OK, VorlixEnableSurface(first, 1024, 768, FALSE));
    EXPECT_EQ(S_OK, VorlixEnableSurface(second, 800, 600, FALSE));
    EXPECT_TRUE(sim.displays.devices[captureIndex].Attached());
    EXPECT_TRUE(sim.displays.devices[extendingIndex].Attached());
    first.Close();
    second.Close();
}

TEST_F(InstanceTest, NameClaimedHereIsRefusedInAnotherProcessUntilReleased)
{
    AddMirror();
    vtest::Instance handle(Open());
    ASSERT_NE((VorlixHandle)NULL, handle);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, RunSecondHost("open \"Tarnex Mirror\""))
        << "the other process opened a second instance on the same name";
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, RunSecondHost("open \"TARNEX MIRROR\""))
        << "another spelling of the name opened the same device in the other process";
    EXPECT_EQ(S_OK, handle.Close());
    EXPECT_EQ(0u, RunSecondHost("open \"Tarnex Mirror\"")) << "the name stayed taken after VorlixUninitialize";
    EXPECT_EQ(0u, RunSecondHost("open \"TARNEX MIRROR\"")) << "the device stayed taken after VorlixUninitialize";
}

TEST_F(InstanceTest, NameClaimedInAnotherProcessIsRefusedHereUntilReleased)
{
    AddMirror();
    SecondHostHolding host("Tarnex Mirror");
    ASSERT_TRUE(host.Holding()) << "second_host did not open its instance";

    SetLastError(0);
    vtest::Instance refused(VorlixInitialize2("Tarnex Mirror", 0xFFFFFFFF, 0));
    EXPECT_EQ((VorlixHandle)NULL, refused);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(sim.displays.changes.empty());
    ExpectNothingLive();

    EXPECT_EQ(0u, host.Release());
    vtest::Instance handle(Open());
    handle.Close();
}

// The other process holds the device by its description; here neither its
// identifier nor the description in other case opens it.
TEST_F(InstanceTest, DeviceClaimedInAnotherProcessIsRefusedHereUnderEveryName)
{
    vsim::DisplayDevice &device = AddMirror();
    SecondHostHolding host("Tarnex Mirror");
    ASSERT_TRUE(host.Holding()) << "second_host did not open its instance";
    // The other host's construction deleted it; the refused ones here must
    // not touch the key at all.
    WriteDword(HKEY_LOCAL_MACHINE, DeviceKeyPath(device), "EnableAllowed", 1);

    for (const char *name : {"tarnex_mirror", "TARNEX MIRROR"}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        vtest::Instance refused(VorlixInitialize(name));
        EXPECT_EQ((VorlixHandle)NULL, refused);
        EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
        EXPECT_FALSE(NameClaimed(name)) << "the refused name stayed claimed";
        EXPECT_TRUE(sim.displays.changes.empty());
        EXPECT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, DeviceKeyPath(device), "EnableAllowed"));
        ExpectNothingLive();
    }

    EXPECT_EQ(0u, host.Release());
    vtest::Instance handle(VorlixInitialize("tarnex_mirror"));
    EXPECT_NE((VorlixHandle)NULL, handle) << "the device stayed claimed after the other host ended";
    handle.Close();
}

// ------------------------------------------------------------- device search

// Which device a name finds shows in the detach that construction makes of
// an attached device: every candidate here is attached.
TEST_F(InstanceTest, DeviceSearchMatchesIdOrDescriptionWholeAndWithoutCaseLowestIndexFirst)
{
    struct Candidate {
        std::string description, id, name;
    };
    const std::string long63(63, 'd');
    const struct {
        const char *label;
        std::vector<Candidate> devices;
        std::string name;
        int found; // index, or -1
        DWORD error;
    } cases[] = {
        {"description, other case", {{"Primary", "pci_1", ""}, {"Tarnex Mirror", "tarnex_mirror", ""}},
         "TARNEX mirror", 1, 0},
        {"identifier, other case", {{"Primary", "pci_1", ""}, {"Tarnex Mirror", "tarnex_mirror", ""}},
         "Tarnex_Mirror", 1, 0},
        {"description of the first beats identifier of the second", {{"Tarnex", "a", ""}, {"b", "tarnex", ""}},
         "TARNEX", 0, 0},
        {"identifier of the first beats description of the second", {{"a", "tarnex", ""}, {"Tarnex", "b", ""}},
         "tarnex", 0, 0},
        {"no partial match", {{"Tarnex Mirror", "tarnex_mirror", ""}}, "Tarnex", -1, ERROR_NOT_FOUND},
        {"DeviceName is not searched", {{"Tarnex Mirror", "tarnex_mirror", "TARNEXDEV"}}, "TARNEXDEV", -1,
         ERROR_NOT_FOUND},
        {"empty name: first empty identifier or description", {{"a", "b", ""}, {"c", "", ""}, {"", "d", ""}}, "",
         1, 0},
        {"empty name and no empty field", {{"a", "b", ""}, {"c", "d", ""}}, "", -1, ERROR_NOT_FOUND},
        {"63 characters", {{"a", "b", ""}, {long63, "c", ""}}, long63, 1, 0},
        {"no devices at all", {}, "Tarnex Mirror", -1, ERROR_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        for (size_t i = 0; i < c.devices.size(); ++i) {
            vsim::DisplayDevice device;
            device.name = c.devices[i].name.empty() ? "\\\\.\\DISPLAY" + std::to_string(i + 1) : c.devices[i].name;
            device.description = c.devices[i].description;
            device.id = c.devices[i].id;
            device.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
            device.current = vsim::DisplayMode{800, 600, 32, 800 * static_cast<LONG>(i), 0};
            sim.displays.devices.push_back(device);
        }
        SetLastError(0);
        vtest::Instance handle(VorlixInitialize(c.name.c_str()));
        DWORD error = GetLastError();
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.found >= 0, handle != NULL);
        std::vector<std::string> detached;
        for (const vsim::SettingsChange &change : sim.displays.changes)
            if (change.ex)
                detached.push_back(change.device);
        if (c.found >= 0) {
            ASSERT_EQ(1u, detached.size()) << "construction should detach the one device found";
            EXPECT_EQ(sim.displays.devices[c.found].name, detached[0]) << "the wrong device was found";
        } else {
            EXPECT_TRUE(detached.empty()) << "a failed search detached " << detached[0];
        }
        handle.Close();
        TearDown();
    }
}

// A device is the capture driver's when its adapter's recorded service is
// "tarnex" in any case, or when no service can be read; any other recorded
// service is another driver's and the search passes over it. Both devices
// here answer to the name and are attached: the detach shows which one was
// found.
TEST_F(InstanceTest, DeviceSearchPassesOverDevicesWhoseAdapterRecordsAnotherService)
{
    const std::string longService(80, 't');
    const DWORD dwordService = 1;
    const struct {
        const char *label;
        const char *service;  // REG_SZ "Service" of the first device; NULL: none
        bool dword;           // a REG_DWORD "Service" instead
        bool noVideoKey;
        const char *firstKeyEnd; // the first device's key after its GUID key's name
        int found;
    } cases[] = {
        {"tarnex", "tarnex", false, false, "\\0000", 0},
        {"TarNex, other case", "TarNex", false, false, "\\0000", 0},
        {"another service", "simvideo", false, false, "\\0000", 1},
        {"a service that starts with tarnex", "tarnex2", false, false, "\\0000", 1},
        {"a service longer than any buffer", longService.c_str(), false, false, "\\0000", 1},
        {"Video key without a service", NULL, false, false, "\\0000", 0},
        {"no Video key", NULL, false, true, "\\0000", 0},
        {"a service that is no string", NULL, true, false, "\\0000", 0},
        {"device key not under a GUID key", "simvideo", false, false, "\\Sub\\0000", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        for (int i = 0; i < 2; ++i) {
            vsim::DisplayDevice device;
            device.name = "\\\\.\\DISPLAY" + std::to_string(i + 1);
            device.description = "Tarnex Mirror";
            device.id = "tarnex_" + std::to_string(i);
            device.key = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{00000000-0000-0000-0000-00000000000" +
                         std::to_string(i) + "}" + (i == 0 ? c.firstKeyEnd : "\\0000");
            device.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
            device.current = vsim::DisplayMode{800, 600, 32, 800 * i, 0};
            sim.displays.devices.push_back(device);
        }
        const vsim::DisplayDevice &first = sim.displays.devices[0];
        vsim::Displays::RecordService(sim.displays.devices[1], "tarnex");
        std::string videoKey = vtest::AdapterServiceKeyPath(sim.displays.devices[0]);
        if (std::string(c.firstKeyEnd) != "\\0000")
            videoKey = "System\\CurrentControlSet\\Control\\Video\\{00000000-0000-0000-0000-000000000000}\\Video";
        if (c.service != NULL) {
            HKEY key;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, videoKey.c_str(), 0, NULL,
                                                     REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key, NULL));
            RegSetValueExA(key, "Service", 0, REG_SZ, reinterpret_cast<const BYTE *>(c.service),
                           static_cast<DWORD>(strlen(c.service) + 1));
            RegCloseKey(key);
        } else if (c.dword) {
            WriteDword(HKEY_LOCAL_MACHINE, videoKey, "Service", dwordService, REG_OPTION_VOLATILE);
        } else if (!c.noVideoKey) {
            HKEY key;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, videoKey.c_str(), 0, NULL,
                                                     REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key, NULL));
            RegCloseKey(key);
        }

        SetLastError(0);
        vtest::Instance handle(VorlixInitialize("tarnex mirror"));
        EXPECT_NE((VorlixHandle)NULL, handle) << "error " << GetLastError();
        std::vector<std::string> detached;
        for (const vsim::SettingsChange &change : sim.displays.changes)
            if (change.ex)
                detached.push_back(change.device);
        ASSERT_EQ(1u, detached.size()) << "construction should detach the one device found";
        EXPECT_EQ(sim.displays.devices[c.found].name, detached[0]) << "the wrong device was found";
        handle.Close();
        vtest::DeleteTree(HKEY_LOCAL_MACHINE, videoKey);
        vtest::DeleteTree(HKEY_LOCAL_MACHINE, DeviceKeyPath(first));
        TearDown();
    }
}

// The real graphics adapter answers to its own description and identifier;
// a host given one of them by mistake must not detach the real display,
// write into its adapter's keys or change their access lists.
TEST_F(InstanceTest, NameOfAnotherDriversDeviceIsNotFoundAndTouchesNothing)
{
    const struct {
        const char *label;
        std::string primaryId; // "": the simulator's own
        std::string name;
        DWORD error;
    } cases[] = {
        {"the primary's description", "", "Simulated Primary Display", ERROR_NOT_FOUND},
        {"the primary's description in other case", "", "SIMULATED PRIMARY DISPLAY", ERROR_NOT_FOUND},
        {"an identifier without a backslash", "SIMVIDEO_0001", "simvideo_0001", ERROR_NOT_FOUND},
        // A backslash is refused in the name's own claim, before any search.
        {"the primary's identifier", "", "PCI\\VEN_5EED&DEV_0001", ERROR_ACCESS_DENIED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        startCounts = sim.objects.Live();
        AddMirror();
        vsim::DisplayDevice &primary = sim.displays.Primary();
        if (!c.primaryId.empty())
            primary.id = c.primaryId;
        const std::string primaryKey = DeviceKeyPath(primary);
        WriteDword(HKEY_LOCAL_MACHINE, primaryKey, "EnableAllowed", 1, REG_OPTION_VOLATILE);
        const std::vector<BYTE> security = KeySecurity(HKEY_LOCAL_MACHINE, primaryKey);
        ASSERT_FALSE(security.empty());

        SetLastError(0);
        vtest::Instance handle(VorlixInitialize(c.name.c_str()));
        DWORD error = GetLastError();
        EXPECT_EQ((VorlixHandle)NULL, handle);
        EXPECT_EQ(c.error, error);
        EXPECT_TRUE(sim.displays.changes.empty()) << "the real display's settings were changed";
        EXPECT_TRUE(primary.Attached()) << "the real display was detached";
        EXPECT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, primaryKey, "EnableAllowed")) << "a value of its key was deleted";
        EXPECT_EQ(security, KeySecurity(HKEY_LOCAL_MACHINE, primaryKey)) << "its key's security was changed";
        EXPECT_FALSE(vtest::KeyExists(HKEY_LOCAL_MACHINE, vtest::SERVICE_KEY)) << "the driver's service key was written";
        EXPECT_FALSE(vtest::KeyExists(HKEY_CURRENT_CONFIG, vtest::ConfigurationKeyPath(primary)))
            << "the real adapter's configuration key was written";
        EXPECT_TRUE(sim.driver.log.empty());
        ExpectNothingLive();
        TearDown();
    }
}

// A report that fills a string field to the end without a NUL is cut at the
// field's last character, not read on into the next field.
TEST_F(InstanceTest, DeviceStringsWithoutTheirNulAreCutAtTheFieldsEnd)
{
    sim.displays.AddPrimary();
    vsim::DisplayDevice device;
    device.name = "\\\\.\\DISPLAY";
    device.name.resize(sizeof(((DISPLAY_DEVICEA *)0)->DeviceName), 'Q');
    device.description.assign(sizeof(((DISPLAY_DEVICEA *)0)->DeviceString), 'S');
    device.id = "tarnex_raw";
    device.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    device.current = vsim::DisplayMode{800, 600, 32, 1024, 0};
    device.rawStrings = true;
    sim.displays.devices.push_back(device);

    vtest::Instance handle(VorlixInitialize("tarnex_raw"));
    ASSERT_NE((VorlixHandle)NULL, handle) << "error " << GetLastError();
    ASSERT_FALSE(sim.displays.changes.empty()) << "the attached device was not detached";
    EXPECT_EQ(device.name.substr(0, device.name.size() - 1), sim.displays.changes[0].device)
        << "the device name handed to the settings call";
    handle.Close();
}

// --------------------------------------------------- construction's effects

TEST_F(InstanceTest, ConstructionDetachesAnAttachedDeviceAndNeverAttachesOne)
{
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "device attached" : "device detached");
        sim.Reset();
        if (attached)
            AddAttachedExtending();
        else
            AddExtending();
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);
        EXPECT_FALSE(Capture().Attached()) << "after construction";
        EXPECT_EQ(attached ? 2u : 0u, sim.displays.changes.size()) << "settings calls of construction";
        for (const vsim::SettingsChange &change : sim.displays.changes) {
            if (change.ex) {
                EXPECT_EQ(0u, change.mode.dmPelsWidth) << "construction attached the device";
            }
        }

        // Attached by someone else while no surface is open: teardown leaves it.
        sim.displays.changes.clear();
        Capture().current = vsim::DisplayMode{800, 600, 32, 1024, 0};
        Capture().stateFlags |= DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
        EXPECT_EQ(S_OK, handle.Close());
        EXPECT_TRUE(sim.displays.changes.empty()) << "teardown without a surface changed display settings";
        EXPECT_TRUE(Capture().Attached());
        TearDown();
    }
}

TEST_F(InstanceTest, ConstructionSweepsTheTenMovieFileNamesAndPassesOverAFileInUse)
{
    AddMirror();
    std::vector<std::string> movies;
    for (UINT number = 1; number <= 10; ++number) {
        movies.push_back(MovieFileName(number));
        Touch(movies.back());
    }
    const std::string eleventh = MovieFileName(11);
    Touch(eleventh);
    // Open without sharing deletion: DeleteFileA is refused for this one.
    HANDLE inUse = CreateFileA(movies[2].c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);

    vtest::Instance handle(Open());
    EXPECT_NE((VorlixHandle)NULL, handle) << "a movie file in use failed the construction";
    for (size_t i = 0; i < movies.size(); ++i)
        EXPECT_EQ(i == 2, FileExists(movies[i])) << movies[i];
    EXPECT_TRUE(FileExists(eleventh)) << eleventh << " is no movie file name and must stay";

    CloseHandle(inUse);
    DeleteFileA(movies[2].c_str());
    DeleteFileA(eleventh.c_str());
    handle.Close();
}

// ------------------------------------------------------------------ teardown

TEST_F(InstanceTest, TeardownDetachesWithTheSurfaceClosedAndTheNameStillClaimed)
{
    vsim::DisplayDevice &device = AddExtending();
    vtest::Instance handle(Open());
    ASSERT_NE((VorlixHandle)NULL, handle);
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    ASSERT_TRUE(device.Attached());
    struct Moment {
        bool claimed, surfaceOpen;
    };
    std::vector<Moment> atDetach;
    const std::string name = device.description;
    sim.displays.changeResult = [&](const vsim::SettingsChange &) {
        atDetach.push_back({NameClaimed(name), sim.driver.Open()});
        return static_cast<LONG>(DISP_CHANGE_SUCCESSFUL);
    };

    EXPECT_EQ(S_OK, handle.Close());
    ASSERT_EQ(2u, atDetach.size()) << "settings calls of the teardown's detach";
    for (const Moment &moment : atDetach) {
        EXPECT_TRUE(moment.claimed) << "the name was released before the device was detached";
        EXPECT_FALSE(moment.surfaceOpen) << "the device was detached under an open surface";
    }
    EXPECT_FALSE(device.Attached());
    EXPECT_FALSE(NameClaimed(name));
    ExpectNothingLive();
}

TEST_F(InstanceTest, TeardownOfAnOpenSurfaceLeavesNoLiveObject)
{
    const struct {
        const char *label;
        bool mirror, direct, movie;
    } cases[] = {
        {"mirror, shadow image", true, false, false},
        {"mirror, direct image, overlay thread", true, true, false},
        {"virtual display, shadow image, movie mode", false, false, true},
        {"virtual display, direct image, movie mode", false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        startCounts = sim.objects.Live();
        vsim::DisplayDevice &device = c.mirror ? AddMirror() : AddExtending();
        sim.driver.reply.directSurface = c.direct;
        sim.windows.Add(GetCurrentThreadId(), RECT{16, 16, 80, 80});
        vtest::Instance handle(Open(0));
        ASSERT_NE((VorlixHandle)NULL, handle);
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        sim.driver.MarkChanged(RECT{0, 0, 64, 64});
        DirtyInfo info = {};
        EXPECT_EQ(S_OK, VorlixGetDirtyInfo(handle, &info, 0));
        if (c.movie) {
            ASSERT_EQ(S_OK, VorlixEnterFullMovieMode(handle));
        }

        EXPECT_EQ(S_OK, handle.Close());
        EXPECT_FALSE(sim.driver.Open()) << "the driver's surface was left open";
        EXPECT_EQ(0, sim.driver.DriverDcs()) << "device contexts of the driver left";
        EXPECT_FALSE(device.Attached()) << "the device was left on the desktop";
        ExpectNothingLive();
        TearDown();
    }
}

} // namespace
