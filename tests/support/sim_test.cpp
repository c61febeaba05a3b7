#include "sim_test.h"

namespace vtest {

const char SERVICE_KEY[] =
    "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Services\\tarnex\\DEVICE0";
const char POSITION_KEY[] = "SOFTWARE\\Brontavel\\VNQ\\vorlix";
const char DIRECTDRAW_KEY[] = "SOFTWARE\\Microsoft\\DirectDraw";

long long ReadDword(HKEY root, const std::string &path, const char *name)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return -1;
    DWORD value = 0, size = sizeof(value), type = 0;
    LONG status = RegQueryValueExA(key, name, NULL, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? static_cast<long long>(value) : -1;
}

bool KeyExists(HKEY root, const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void DeleteTree(HKEY root, const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        char child[256];
        while (RegEnumKeyA(key, 0, child, sizeof(child)) == ERROR_SUCCESS)
            DeleteTree(root, path + "\\" + child);
        RegCloseKey(key);
    }
    RegDeleteKeyA(root, path.c_str());
}

void WriteDword(HKEY root, const std::string &path, const char *name, DWORD value, DWORD options)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path.c_str(), 0, NULL, options, KEY_ALL_ACCESS, NULL, &key, NULL))
        << path;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    RegCloseKey(key);
}

std::string DeviceKeyPath(const vsim::DisplayDevice &device)
{
    return device.key.substr(18);
}

std::string AdapterServiceKeyPath(const vsim::DisplayDevice &device)
{
    std::string path = DeviceKeyPath(device);
    return path.substr(0, path.rfind('\\') + 1) + "Video";
}

std::string ConfigurationKeyPath(const vsim::DisplayDevice &device)
{
    size_t brace = device.key.find('{');
    return "System\\CurrentControlSet\\Control\\VIDEO\\" + device.key.substr(brace, 38) + "\\0000";
}

void SimTest::SetUp()
{
    static HMODULE vorlix = NULL;
    if (vorlix == NULL) {
        vorlix = GetModuleHandleA("Vorlix.dll");
        ASSERT_NE(vorlix, (HMODULE)NULL) << "Vorlix.dll is not loaded";
        sim.Attach(vorlix);
    }
    sim.Reset();
    startCounts = sim.objects.Live();
}

void SimTest::TearDown()
{
    EXPECT_EQ(0, sim.objects.selectedDeletes) << "the library deleted bitmaps still selected into a device context";
    DeleteTree(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Services\\tarnex");
    DeleteTree(HKEY_CURRENT_CONFIG, "System\\CurrentControlSet\\Control\\VIDEO");
    DeleteTree(HKEY_CURRENT_USER, "SOFTWARE\\Brontavel");
    for (const vsim::DisplayDevice &device : sim.displays.devices)
        if (device.key.size() > 18) {
            DeleteTree(HKEY_LOCAL_MACHINE, DeviceKeyPath(device));
            DeleteTree(HKEY_LOCAL_MACHINE, AdapterServiceKeyPath(device));
        }
    DeleteTree(HKEY_LOCAL_MACHINE, DIRECTDRAW_KEY);
    sim.Reset();
}

vsim::DisplayDevice &SimTest::AddMirror()
{
    sim.displays.AddPrimary();
    captureIndex = sim.displays.AddMirrorDevice();
    return Capture();
}

vsim::DisplayDevice &SimTest::AddExtending()
{
    sim.displays.AddPrimary();
    captureIndex = sim.displays.AddExtendingDevice();
    return Capture();
}

VorlixHandle SimTest::Open(DWORD threadId, LONG repairMode)
{
    VorlixHandle handle = VorlixInitialize2(Capture().description.c_str(), threadId, repairMode);
    EXPECT_NE(handle, (VorlixHandle)NULL) << "initialiser failed with " << GetLastError();
    return handle;
}

} // namespace vtest
