// A host that dies with its surface open and movie mode on runs no teardown:
// the device stays attached, "EnableAllowed" stays set and the movie file
// stays in the temporary folder. The next host on that device clears all of
// it as it opens its instance, and then captures as usual.
#include <string>

#include "sim_test.h"

namespace {

const char READY_EVENT[] = "vorlix-crashing-host-ready";
const DWORD START_LIMIT_MS = 30000;

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string FirstMovieFile()
{
    char folder[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "CAP", 1, name);
    return name;
}

bool FileExists(const std::string &name)
{
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Crash {
    const char *device; // the helper's argument
    bool mirror;
};

class CrashHostTest : public vtest::SimTest, public ::testing::WithParamInterface<Crash> {
protected:
    // Runs crashing_host until it has its surface open in movie mode, then
    // terminates it as a crash would.
    void CrashAHost(const char *device)
    {
        HANDLE ready = CreateEventA(NULL, TRUE, FALSE, READY_EVENT);
        ASSERT_NE((HANDLE)NULL, ready);
        std::string command = "\"" + ProgramFolder() + "crashing_host.exe\" " + device + " " + READY_EVENT;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
            << command << " did not start: error " << GetLastError();
        HANDLE waits[2] = {ready, process.hProcess};
        DWORD woke = WaitForMultipleObjects(2, waits, FALSE, START_LIMIT_MS);
        DWORD exitCode = 0;
        if (woke != WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &exitCode);
        EXPECT_EQ(WAIT_OBJECT_0, woke) << "crashing_host did not get its surface into movie mode (exit code "
                                       << exitCode << ")";
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, START_LIMIT_MS);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        CloseHandle(ready);
    }
};

TEST_P(CrashHostTest, NextHostDetachesTheDeviceDeletesLeftoversAndCaptures)
{
    const Crash crash = GetParam();
    CrashAHost(crash.device);
    if (HasFatalFailure())
        return;

    // What the dead host left in the system.
    vsim::DisplayDevice &device = crash.mirror ? AddMirror() : AddExtending();
    const std::string movieFile = FirstMovieFile();
    ASSERT_TRUE(FileExists(movieFile)) << "the dead host's movie file " << movieFile << " is not there";
    ASSERT_EQ(1, vtest::ReadDword(HKEY_LOCAL_MACHINE, vtest::DeviceKeyPath(device), "EnableAllowed"))
        << "the dead host's \"EnableAllowed\" is not there";
    if (crash.mirror)
        ASSERT_EQ(1, vtest::ReadDword(HKEY_LOCAL_MACHINE, vtest::SERVICE_KEY, "Attach.ToDesktop"));
    // The display configuration lives on in the system; this process's
    // simulated desktop is told that the device is still attached.
    vsim::DisplayMode mode;
    mode.width = 1024;
    mode.height = 768;
    if (!crash.mirror) {
        mode.x = 10;
        mode.y = -16384;
    }
    sim.displays.ChangeCurrent(device, mode);
    ASSERT_TRUE(device.Attached());

    VorlixHandle handle = Open();
    ASSERT_NE((VorlixHandle)NULL, handle) << "the dead host's claim on the name outlived it";
    EXPECT_FALSE(device.Attached()) << "the next host left the device attached";
    EXPECT_EQ(-1, vtest::ReadDword(HKEY_LOCAL_MACHINE, vtest::DeviceKeyPath(device), "EnableAllowed"))
        << "the next host left \"EnableAllowed\" set";
    EXPECT_FALSE(FileExists(movieFile)) << "the next host left the movie file " << movieFile;
    if (crash.mirror)
        EXPECT_EQ(0, vtest::ReadDword(HKEY_LOCAL_MACHINE, vtest::SERVICE_KEY, "Attach.ToDesktop"));

    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    EXPECT_TRUE(device.Attached());
    sim.screen.Draw(RECT{100, 100, 140, 120}, RGB(10, 200, 30));
    DirtyInfo dirty = {};
    EXPECT_EQ(S_OK, VorlixGetDirtyInfo(handle, &dirty, 100));
    EXPECT_EQ(1u, dirty.dirty) << "the surface reports no change after the screen was drawn on";
    EXPECT_EQ(S_OK, VorlixEnterFullMovieMode(handle)) << "movie mode on the name the dead host used";
    EXPECT_EQ(S_OK, VorlixDisableSurface(handle));
    EXPECT_FALSE(device.Attached());
    EXPECT_FALSE(FileExists(movieFile));
    EXPECT_EQ(S_OK, VorlixUninitialize(handle));
    EXPECT_EQ(0, sim.objects.Live().Total()) << sim.objects.Live().Describe();
}

INSTANTIATE_TEST_SUITE_P(Devices, CrashHostTest,
                         ::testing::Values(Crash{"mirror", true}, Crash{"extending", false}),
                         [](const ::testing::TestParamInfo<Crash> &info) {
                             return std::string(info.param.mirror ? "Mirror" : "Extending");
                         });

} // namespace
