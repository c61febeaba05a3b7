// The base of every test: Vorlix.dll linked as a host links it, with the
// simulator attached to its imports and reset before each test, and the
// registry values the library writes removed after it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "vorlix.h"
#include "vorlix_sim.h"

namespace vtest {

// Registry paths the library writes.
extern const char SERVICE_KEY[];
extern const char POSITION_KEY[];
extern const char DIRECTDRAW_KEY[];

// A DWORD value, or -1 when the key or value is missing.
long long ReadDword(HKEY root, const std::string &path, const char *name);
bool KeyExists(HKEY root, const std::string &path);
void DeleteTree(HKEY root, const std::string &path);
void WriteDword(HKEY root, const std::string &path, const char *name, DWORD value, DWORD options = 0);
// The device key of a simulated device, as a path under HKEY_LOCAL_MACHINE.
std::string DeviceKeyPath(const vsim::DisplayDevice &device);
// The key beside the device key that records the adapter's service.
std::string AdapterServiceKeyPath(const vsim::DisplayDevice &device);
// The configuration key (under HKEY_CURRENT_CONFIG) of a device key.
std::string ConfigurationKeyPath(const vsim::DisplayDevice &device);

// An instance handle that is closed when it goes out of scope, so that a
// test that stops at a failed assertion does not leave its device name
// claimed for the tests after it.
class Instance {
public:
    explicit Instance(VorlixHandle handle = NULL) : handle_(handle) {}
    ~Instance() { Close(); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    operator VorlixHandle() const { return handle_; }
    // VorlixUninitialize's result; S_OK when there is nothing to close.
    HRESULT Close()
    {
        HRESULT result = handle_ ? VorlixUninitialize(handle_) : S_OK;
        handle_ = NULL;
        return result;
    }

private:
    VorlixHandle handle_;
};

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A primary display and one capture device, mirroring or extending;
    // returns the capture device.
    vsim::DisplayDevice &AddMirror();
    vsim::DisplayDevice &AddExtending();
    vsim::DisplayDevice &Capture() { return sim.displays.devices.at(captureIndex); }

    // An instance on the capture device, asserted to open.
    VorlixHandle Open(DWORD threadId = 0xFFFFFFFF, LONG repairMode = 0);

    vsim::System &sim = vsim::Sim();
    vsim::LiveCounts startCounts;
    size_t captureIndex = 0;
};

} // namespace vtest
