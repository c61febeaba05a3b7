// Putting the capture device into the desktop and taking it out again: the
// registry values and display-mode records of the mirror and the virtual-
// display paths, the remembered position, the pointer, the access list of the
// driver's keys, and the desktop features an instance switches (DirectDraw
// emulation, composition) with the probes that decide them.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim_test.h"

#include <sddl.h>

namespace {

using vtest::ConfigurationKeyPath;
using vtest::DeviceKeyPath;
using vtest::DIRECTDRAW_KEY;
using vtest::KeyExists;
using vtest::POSITION_KEY;
using vtest::ReadDword;
using vtest::SERVICE_KEY;
using vtest::WriteDword;

const DWORD MIRROR_FIELDS = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;               // 0x1C0000
const DWORD EXTENDING_FIELDS = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT; // 0x1C0020
const DWORD STORE_FLAGS = CDS_UPDATEREGISTRY | CDS_NORESET;                              // 0x10000001
// The simulated system reports every mode at 60 Hz; the library passes on
// what the system filled in and names only its own fields in dmFields.
const DWORD REPORTED_FREQUENCY = 60;
const LONG DEFAULT_X = 10, DEFAULT_Y = -16384;
const char VIDEO_CONFIG[] = "System\\CurrentControlSet\\Control\\VIDEO";
const LONG REFUSED = DISP_CHANGE_FAILED;
const LONG ACCEPTED = DISP_CHANGE_SUCCESSFUL;

DEVMODEA Record(DWORD fields, DWORD width, DWORD height, DWORD bits, LONG x, LONG y, DWORD frequency)
{
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    mode.dmFields = fields;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    mode.dmBitsPerPel = bits;
    mode.dmPosition.x = x;
    mode.dmPosition.y = y;
    mode.dmDisplayFrequency = frequency;
    return mode;
}

// What a mirror is given: the primary display's current settings as the
// system reports them (at the origin), narrowed to the size and depth.
DEVMODEA MirrorRecord(DWORD width = 1024, DWORD height = 768, DWORD bits = 32)
{
    return Record(MIRROR_FIELDS, width, height, bits, 0, 0, REPORTED_FREQUENCY);
}

std::string Describe(const DEVMODEA &mode)
{
    std::ostringstream text;
    text << "dmSize " << mode.dmSize << ", dmDriverExtra " << mode.dmDriverExtra << ", dmFields 0x" << std::hex
         << mode.dmFields << std::dec << ", " << mode.dmPelsWidth << "x" << mode.dmPelsHeight << "x"
         << mode.dmBitsPerPel << " at (" << mode.dmPosition.x << ", " << mode.dmPosition.y << "), "
         << mode.dmDisplayFrequency << " Hz";
    const BYTE *bytes = reinterpret_cast<const BYTE *>(&mode);
    DEVMODEA known = Record(mode.dmFields, mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel,
                            mode.dmPosition.x, mode.dmPosition.y, mode.dmDisplayFrequency);
    known.dmSize = mode.dmSize;
    known.dmDriverExtra = mode.dmDriverExtra;
    for (size_t i = 0; i < sizeof(mode); ++i)
        if (bytes[i] != reinterpret_cast<const BYTE *>(&known)[i]) {
            text << ", other bytes set from offset " << i;
            break;
        }
    return text.str();
}

void ExpectChange(const vsim::SettingsChange &change, const std::string &device, const DEVMODEA &expected,
                  DWORD flags, const char *what)
{
    EXPECT_TRUE(change.ex) << what << ": ChangeDisplaySettingsExA expected";
    EXPECT_EQ(device, change.device) << what;
    EXPECT_EQ(flags, change.flags) << what << ": flags";
    ASSERT_TRUE(change.hasMode) << what << ": no record handed over";
    EXPECT_EQ(0, memcmp(&expected, &change.mode, sizeof(expected)))
        << what << ": handed over " << Describe(change.mode) << "; expected " << Describe(expected);
}

void ExpectApplyAll(const vsim::SettingsChange &change)
{
    EXPECT_FALSE(change.ex) << "the final apply is ChangeDisplaySettingsA";
    EXPECT_FALSE(change.hasMode) << "the final apply takes a NULL record";
    EXPECT_EQ(0u, change.flags);
}

void CreateVolatileKey(HKEY root, const std::string &path)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(root, path.c_str(), 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key, NULL))
        << path;
    RegCloseKey(key);
}

void WriteValue(HKEY root, const std::string &path, const char *name, DWORD type, const void *data, DWORD size)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size);
    RegCloseKey(key);
}

DWORD SubkeyCount(HKEY root, const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD count = 0;
    RegQueryInfoKeyA(key, NULL, NULL, NULL, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    return count;
}

struct Ace {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::string sid;
};

struct KeyAccessList {
    bool read = false;
    bool present = false; // false: a NULL access list, open to everyone
    bool isProtected = false;
    std::vector<Ace> aces;
};

KeyAccessList ReadAccessList(HKEY root, const std::string &path)
{
    KeyAccessList list;
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS)
        return list;
    DWORD size = 0;
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, NULL, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    LONG status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return list;
    list.read = true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(buffer.data(), &control, &revision);
    list.isProtected = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = NULL;
    GetSecurityDescriptorDacl(buffer.data(), &present, &acl, &defaulted);
    list.present = present && acl != NULL;
    for (DWORD i = 0; list.present && i < acl->AceCount; ++i) {
        void *entry = NULL;
        if (!GetAce(acl, i, &entry))
            continue;
        // Allowed and denied entries share their layout.
        const ACCESS_ALLOWED_ACE *ace = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        char *sid = NULL;
        ConvertSidToStringSidA(const_cast<DWORD *>(&ace->SidStart), &sid);
        list.aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, sid ? sid : "?"});
        if (sid)
            LocalFree(sid);
    }
    return list;
}

bool SetKeySecurity(HKEY root, const std::string &path, REGSAM access, SECURITY_INFORMATION what, const char *sddl)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, NULL))
        return false;
    HKEY key;
    bool done = false;
    if (RegOpenKeyExA(root, path.c_str(), 0, access, &key) == ERROR_SUCCESS) {
        done = RegSetKeySecurity(key, what, descriptor) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    return done;
}

// An access list under which nobody may change it: SYSTEM owns the key (an
// owner may always rewrite the list) and everyone is denied WRITE_DAC.
bool LockAccessList(HKEY root, const std::string &path)
{
    return SetKeySecurity(root, path, WRITE_DAC | WRITE_OWNER,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          "O:SYD:P(D;;WD;;;WD)(A;;KA;;;WD)");
}

void UnlockAccessList(HKEY root, const std::string &path)
{
    SetKeySecurity(root, path, WRITE_OWNER, OWNER_SECURITY_INFORMATION, "O:BA");
    SetKeySecurity(root, path, WRITE_DAC, DACL_SECURITY_INFORMATION, "D:(A;;KA;;;WD)");
}

// Runs the calling thread, while it lives, with a token of the process's
// own user in which Administrators (and, unless interactive, Interactive)
// count only for denying access.
class RestrictedUser {
public:
    explicit RestrictedUser(bool interactive)
    {
        HANDLE process = NULL;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process))
            return;
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID administrators = NULL, interactiveUsers = NULL;
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &administrators);
        AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &interactiveUsers);
        SID_AND_ATTRIBUTES denyOnly[] = {{administrators, 0}, {interactiveUsers, 0}};
        HANDLE restricted = NULL;
        if (CreateRestrictedToken(process, 0, interactive ? 1 : 2, denyOnly, 0, NULL, 0, NULL, &restricted)) {
            if (DuplicateToken(restricted, SecurityImpersonation, &token_))
                active_ = SetThreadToken(NULL, token_) != FALSE;
            CloseHandle(restricted);
        }
        FreeSid(administrators);
        FreeSid(interactiveUsers);
        CloseHandle(process);
    }
    ~RestrictedUser()
    {
        if (active_)
            RevertToSelf();
        if (token_)
            CloseHandle(token_);
    }
    bool Active() const { return active_; }

private:
    HANDLE token_ = NULL;
    bool active_ = false;
};

class DisplayConfigTest : public vtest::SimTest {
protected:
    // Attach.ToDesktop in the service key and the configuration key, -1 where missing.
    std::pair<long long, long long> AttachValues()
    {
        return {ReadDword(HKEY_LOCAL_MACHINE, SERVICE_KEY, "Attach.ToDesktop"),
                ReadDword(HKEY_CURRENT_CONFIG, ConfigurationKeyPath(Capture()), "Attach.ToDesktop")};
    }
    long long EnableAllowed()
    {
        return ReadDword(HKEY_LOCAL_MACHINE, DeviceKeyPath(Capture()), "EnableAllowed");
    }
    // Makes settings call number `failing` (0-based, counted from now) fail.
    void RefuseSettingsCall(int failing)
    {
        calls = 0;
        sim.displays.changeResult = [this, failing](const vsim::SettingsChange &) {
            return calls++ == failing ? REFUSED : ACCEPTED;
        };
    }
    int calls = 0;
};

// --------------------------------------------------------------- mirror path

// The system attaches a mirror when its settings are applied while the
// service key says 1, so the order of values and calls is the behaviour.
// Wine keeps both subtrees volatile and refuses non-volatile creates there
// (1021): that the attach creates both keys at all shows they were asked
// for as volatile.
TEST_F(DisplayConfigTest, MirrorAttachAndDetachWriteAttachToDesktopAroundTheStoringCall)
{
    vsim::DisplayDevice &device = AddMirror();
    vtest::Instance handle(Open());
    ASSERT_NE((VorlixHandle)NULL, handle);
    ASSERT_TRUE(sim.displays.changes.empty());
    std::vector<std::pair<long long, long long>> atCall;
    sim.displays.changeResult = [&](const vsim::SettingsChange &) {
        atCall.push_back(AttachValues());
        return ACCEPTED;
    };

    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    ASSERT_EQ(2u, sim.displays.changes.size());
    ExpectChange(sim.displays.changes[0], device.name, MirrorRecord(), CDS_UPDATEREGISTRY, "attach, storing call");
    ExpectChange(sim.displays.changes[1], device.name, MirrorRecord(), 0, "attach, applying call");
    EXPECT_EQ((std::pair<long long, long long>(1, -1)), atCall[0])
        << "(service, configuration) values at the storing call";
    EXPECT_EQ((std::pair<long long, long long>(1, 1)), atCall[1]) << "values at the applying call";
    EXPECT_EQ(1, EnableAllowed());
    EXPECT_TRUE(device.Attached());

    // The user gives the primary display another mode: the detach applies
    // that one, not what the mirror still has.
    sim.displays.Primary().current = vsim::DisplayMode{1280, 1024, 16};
    sim.displays.changes.clear();
    atCall.clear();
    ASSERT_EQ(S_OK, VorlixDisableSurface(handle));
    ASSERT_EQ(2u, sim.displays.changes.size());
    ExpectChange(sim.displays.changes[0], device.name, MirrorRecord(1280, 1024, 16), CDS_UPDATEREGISTRY,
                 "detach, storing call");
    ExpectChange(sim.displays.changes[1], device.name, MirrorRecord(1280, 1024, 16), 0, "detach, applying call");
    EXPECT_EQ((std::pair<long long, long long>(0, 1)), atCall[0]) << "values at the storing call";
    EXPECT_EQ((std::pair<long long, long long>(0, 0)), atCall[1]) << "values at the applying call";
    EXPECT_EQ(-1, EnableAllowed()) << "\"EnableAllowed\" after the detach";
    EXPECT_FALSE(device.Attached());
    handle.Close();
}

// A host that crashed left the mirror attached. The detach creates the
// configuration key non-volatile: where an earlier attach left the key it
// is opened; where it is missing, Wine refuses to create it below its
// volatile video subtree (1021), and the detach stops after the storing call.
TEST_F(DisplayConfigTest, ConstructionDetachesAMirrorThatAnEarlierRunLeftAttached)
{
    for (bool configurationKeyLeft : {true, false}) {
        SCOPED_TRACE(configurationKeyLeft ? "configuration key left" : "configuration key missing");
        sim.Reset();
        vsim::DisplayDevice &device = AddMirror();
        WriteDword(HKEY_LOCAL_MACHINE, SERVICE_KEY, "Attach.ToDesktop", 1, REG_OPTION_VOLATILE);
        if (configurationKeyLeft)
            WriteDword(HKEY_CURRENT_CONFIG, ConfigurationKeyPath(device), "Attach.ToDesktop", 1, REG_OPTION_VOLATILE);
        WriteDword(HKEY_LOCAL_MACHINE, DeviceKeyPath(device), "EnableAllowed", 1);
        device.current = vsim::DisplayMode{1024, 768, 32, 0, 0};
        device.stateFlags |= DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;

        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);
        EXPECT_FALSE(device.Attached());
        EXPECT_EQ(0, AttachValues().first) << "service key";
        EXPECT_EQ(configurationKeyLeft ? 0 : -1, AttachValues().second) << "configuration key";
        EXPECT_EQ(-1, EnableAllowed());
        ASSERT_EQ(configurationKeyLeft ? 2u : 1u, sim.displays.changes.size());
        ExpectChange(sim.displays.changes[0], device.name, MirrorRecord(), CDS_UPDATEREGISTRY, "storing call");
        if (configurationKeyLeft)
            ExpectChange(sim.displays.changes[1], device.name, MirrorRecord(), 0, "applying call");
        handle.Close();
        TearDown();
    }
}

TEST_F(DisplayConfigTest, MirrorDeviceKeyDecidesWhereEnableAllowedAndTheConfigurationValueGo)
{
    const std::string standard =
        "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{D4C5B6A7-9E8F-4A1B-B2C3-D4E5F6A7B8C9}\\0000";
    const std::string videoPrefix = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{";
    const std::string longKey = videoPrefix + std::string(127 - videoPrefix.size() - 6, 'B') + "}\\0000";
    const struct {
        const char *label;
        std::string key;
        std::string deviceKey;        // HKLM path that gets "EnableAllowed"; "": none
        std::string configurationKey; // HKCC path that gets "Attach.ToDesktop"; "": none
    } cases[] = {
        {"upper-case prefix", "\\REGISTRY\\MACHINE\\" + standard.substr(18), standard.substr(18),
         std::string(VIDEO_CONFIG) + "\\{D4C5B6A7-9E8F-4A1B-B2C3-D4E5F6A7B8C9}\\0000"},
        {"prefix misspelt", "\\Registry\\Machina\\" + standard.substr(18), "",
         std::string(VIDEO_CONFIG) + "\\{D4C5B6A7-9E8F-4A1B-B2C3-D4E5F6A7B8C9}\\0000"},
        {"no brace", "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\tarnex\\Device0",
         "System\\CurrentControlSet\\Services\\tarnex\\Device0", ""},
        {"GUID followed by another instance number", standard.substr(0, standard.size() - 4) + "0003",
         standard.substr(18, standard.size() - 22) + "0003",
         std::string(VIDEO_CONFIG) + "\\{D4C5B6A7-9E8F-4A1B-B2C3-D4E5F6A7B8C9}\\0000"},
        {"127 characters, braces longer than a GUID", longKey, longKey.substr(18),
         std::string(VIDEO_CONFIG) + "\\{" + std::string(37, 'B') + "\\0000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        vsim::DisplayDevice &device = AddMirror();
        device.key = c.key;
        if (!c.deviceKey.empty())
            CreateVolatileKey(HKEY_LOCAL_MACHINE, c.deviceKey);
        DWORD videoKeys = SubkeyCount(HKEY_CURRENT_CONFIG, VIDEO_CONFIG);
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);

        EXPECT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        EXPECT_EQ(2u, sim.displays.changes.size()) << "both settings calls are made";
        EXPECT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, SERVICE_KEY, "Attach.ToDesktop"));
        if (!c.deviceKey.empty()) {
            EXPECT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, c.deviceKey, "EnableAllowed")) << c.deviceKey;
        } else {
            EXPECT_EQ(-1, ReadDword(HKEY_LOCAL_MACHINE, standard.substr(18), "EnableAllowed"))
                << "a key without the \"\\Registry\\Machine\\\" prefix was written";
        }
        if (!c.configurationKey.empty()) {
            EXPECT_EQ(1, ReadDword(HKEY_CURRENT_CONFIG, c.configurationKey, "Attach.ToDesktop")) << c.configurationKey;
            EXPECT_EQ(videoKeys + 1, SubkeyCount(HKEY_CURRENT_CONFIG, VIDEO_CONFIG)) << "configuration keys made";
        } else {
            EXPECT_EQ(videoKeys, SubkeyCount(HKEY_CURRENT_CONFIG, VIDEO_CONFIG)) << "a configuration key was made";
        }
        handle.Close();
        if (!c.deviceKey.empty())
            vtest::DeleteTree(HKEY_LOCAL_MACHINE, c.deviceKey);
        TearDown();
    }
}

// ---------------------------------------------------------------- key security

// Only SYSTEM and Administrators may change the keys themselves. The users
// logged on at the machine read and set values, which is what a host
// without administrative rights needs; every other authenticated account
// (a network logon, a service's) only reads them.
TEST_F(DisplayConfigTest, DriverKeysGetAProtectedListGivingOnlyInteractiveUsersValueAccess)
{
    vsim::DisplayDevice &device = AddMirror();
    vtest::Instance handle(Open());
    ASSERT_NE((VorlixHandle)NULL, handle);
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    const struct {
        const char *label;
        HKEY root;
        std::string path;
    } keys[] = {
        {"device key", HKEY_LOCAL_MACHINE, DeviceKeyPath(device)},
        {"service key", HKEY_LOCAL_MACHINE, SERVICE_KEY},
        {"configuration key", HKEY_CURRENT_CONFIG, ConfigurationKeyPath(device)},
    };
    const struct {
        const char *sid;
        ACCESS_MASK mask;
    } expected[] = {
        {"S-1-5-18", KEY_ALL_ACCESS},           // SYSTEM
        {"S-1-5-32-544", KEY_ALL_ACCESS},       // Administrators
        {"S-1-5-4", KEY_READ | KEY_SET_VALUE},  // Interactive
        {"S-1-5-11", KEY_READ},                 // Authenticated Users
    };
    const size_t count = sizeof(expected) / sizeof(expected[0]);
    for (const auto &key : keys) {
        SCOPED_TRACE(key.label);
        KeyAccessList list = ReadAccessList(key.root, key.path);
        ASSERT_TRUE(list.read) << "cannot read the security of " << key.path;
        ASSERT_TRUE(list.present) << "the key has a NULL access list: every account has full control";
        EXPECT_TRUE(list.isProtected) << "the list is not protected from inheriting the parent's entries";
        ASSERT_EQ(count, list.aces.size());
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, list.aces[i].type) << "entry " << i;
            EXPECT_EQ(0, list.aces[i].flags & INHERITED_ACE) << "entry " << i << " is inherited";
            EXPECT_EQ(expected[i].sid, list.aces[i].sid) << "entry " << i;
            EXPECT_EQ(expected[i].mask, list.aces[i].mask) << "entry " << i << " of " << list.aces[i].sid;
        }
        const ACCESS_MASK ownerRights = WRITE_DAC | WRITE_OWNER | DELETE | KEY_CREATE_SUB_KEY;
        EXPECT_EQ(0u, list.aces[2].mask & ownerRights) << "interactive users may change the key itself";
        EXPECT_EQ(0u, list.aces[3].mask & (ownerRights | KEY_SET_VALUE)) << "every account may write the key";
    }
    handle.Close();
}

// A host without administrative rights, after an administrator's run gave
// the keys their list: the test thread takes a token of its own user with
// Administrators for denial only (and, for a user not logged on at the
// machine, Interactive too), and the keys an owner other than that user, as
// an installer leaves them. A logged-on user's host attaches and detaches
// and leaves the lists alone; another account's host cannot write the
// driver's values, so a mirror stays off the desktop.
TEST_F(DisplayConfigTest, HostWithoutAdministrativeRightsAttachesOnlyAsAnInteractiveUser)
{
    const struct {
        const char *label;
        bool mirror;
        bool interactive;
    } cases[] = {
        {"interactive user, mirror", true, true},
        {"interactive user, virtual display", false, true},
        {"non-interactive user, mirror", true, false},
        {"non-interactive user, virtual display", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        vsim::DisplayDevice &device = c.mirror ? AddMirror() : AddExtending();
        {
            vtest::Instance administrator(Open());
            ASSERT_NE((VorlixHandle)NULL, administrator);
            ASSERT_EQ(S_OK, VorlixEnableSurface(administrator, 1024, 768, TRUE));
            ASSERT_EQ(S_OK, administrator.Close());
        }
        std::vector<std::pair<HKEY, std::string>> keys = {{HKEY_LOCAL_MACHINE, DeviceKeyPath(device)}};
        if (c.mirror) {
            keys.push_back({HKEY_LOCAL_MACHINE, SERVICE_KEY});
            keys.push_back({HKEY_CURRENT_CONFIG, ConfigurationKeyPath(device)});
        }
        std::vector<KeyAccessList> lists;
        for (const auto &key : keys) {
            ASSERT_TRUE(SetKeySecurity(key.first, key.second, WRITE_OWNER, OWNER_SECURITY_INFORMATION, "O:SY"))
                << key.second;
            lists.push_back(ReadAccessList(key.first, key.second));
        }
        sim.displays.changes.clear();

        LONG enabled = E_UNEXPECTED, disabled = E_UNEXPECTED;
        bool attached = false;
        long long allowedWhileOpen = -1, attachValue = -1;
        {
            RestrictedUser user(c.interactive);
            ASSERT_TRUE(user.Active()) << "cannot run the thread with a restricted token";
            vtest::Instance handle(Open());
            ASSERT_NE((VorlixHandle)NULL, handle);
            enabled = VorlixEnableSurface(handle, 1024, 768, TRUE);
            attached = device.Attached();
            allowedWhileOpen = EnableAllowed();
            attachValue = ReadDword(HKEY_LOCAL_MACHINE, SERVICE_KEY, "Attach.ToDesktop");
            disabled = VorlixDisableSurface(handle);
            handle.Close();
        }
        if (c.interactive) {
            EXPECT_EQ(S_OK, enabled) << "a logged-on user's host could not attach";
            EXPECT_TRUE(attached);
            EXPECT_EQ(1, allowedWhileOpen);
            if (c.mirror) {
                EXPECT_EQ(1, attachValue);
            }
            EXPECT_EQ(S_OK, disabled);
            EXPECT_FALSE(device.Attached());
        } else {
            // A virtual display's attach is the display settings alone; the
            // system (and the driver, without "EnableAllowed") decides it.
            EXPECT_EQ(-1, allowedWhileOpen) << "an account not logged on at the machine wrote \"EnableAllowed\"";
            if (c.mirror) {
                EXPECT_EQ(E_FAIL, enabled) << "an account not logged on at the machine attached the mirror";
                EXPECT_FALSE(attached);
                EXPECT_NE(1, attachValue) << "an account not logged on at the machine wrote \"Attach.ToDesktop\"";
            }
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            KeyAccessList now = ReadAccessList(keys[i].first, keys[i].second);
            ASSERT_EQ(lists[i].aces.size(), now.aces.size()) << keys[i].second;
            for (size_t j = 0; j < now.aces.size(); ++j)
                EXPECT_EQ(lists[i].aces[j].mask, now.aces[j].mask) << keys[i].second << ": the list was changed";
        }
        TearDown();
    }
}

// A host without the right to change a key's security (the key prepared by
// an administrator's run) still sets its values.
TEST_F(DisplayConfigTest, KeyWhoseSecurityCannotBeChangedStillGetsItsValue)
{
    vsim::DisplayDevice &device = AddMirror();
    const struct {
        const char *label;
        HKEY root;
        std::string path;
        const char *value;
    } keys[] = {
        {"device key", HKEY_LOCAL_MACHINE, DeviceKeyPath(device), "EnableAllowed"},
        {"service key", HKEY_LOCAL_MACHINE, SERVICE_KEY, "Attach.ToDesktop"},
        {"configuration key", HKEY_CURRENT_CONFIG, ConfigurationKeyPath(device), "Attach.ToDesktop"},
    };
    for (const auto &key : keys) {
        CreateVolatileKey(key.root, key.path);
        ASSERT_TRUE(LockAccessList(key.root, key.path)) << key.label;
        HKEY probe;
        LONG status = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_SET_VALUE | WRITE_DAC, &probe);
        if (status == ERROR_SUCCESS) {
            RegCloseKey(probe);
            for (const auto &k : keys)
                UnlockAccessList(k.root, k.path);
            GTEST_SKIP() << "Wine granted WRITE_DAC on a key whose list denies it; the refused case cannot be made";
        }
        ASSERT_EQ(ERROR_ACCESS_DENIED, status);
    }
    vtest::Instance handle(Open());
    ASSERT_NE((VorlixHandle)NULL, handle);
    EXPECT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    for (const auto &key : keys) {
        SCOPED_TRACE(key.label);
        EXPECT_EQ(1, ReadDword(key.root, key.path, key.value)) << "the value was not written";
        KeyAccessList list = ReadAccessList(key.root, key.path);
        ASSERT_FALSE(list.aces.empty());
        EXPECT_EQ(ACCESS_DENIED_ACE_TYPE, list.aces[0].type) << "the key's own list was replaced";
    }
    handle.Close();
    for (const auto &key : keys)
        UnlockAccessList(key.root, key.path);
}

// ------------------------------------------------------- virtual-display path

TEST_F(DisplayConfigTest, ExtendingAttachStoresTheFirstFittingModeAtTheRememberedPlaceThenApplies)
{
    vsim::DisplayDevice &device = AddExtending();
    WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosX", static_cast<DWORD>(-1280));
    WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosY", 40);
    vtest::Instance handle(Open());
    ASSERT_NE((VorlixHandle)NULL, handle);

    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1280, 720, TRUE));
    ASSERT_EQ(2u, sim.displays.changes.size());
    // The standard mode list offers 8, 16 and 32 bits: 16 is the first not 8.
    ExpectChange(sim.displays.changes[0], device.name,
                 Record(EXTENDING_FIELDS, 1280, 720, 16, -1280, 40, REPORTED_FREQUENCY), STORE_FLAGS, "storing call");
    ExpectApplyAll(sim.displays.changes[1]);
    EXPECT_EQ(1, EnableAllowed());
    ASSERT_TRUE(device.current.has_value());
    EXPECT_EQ(-1280, device.current->x);
    EXPECT_EQ(40, device.current->y);
    handle.Close();
}

TEST_F(DisplayConfigTest, ModeOfTheRequestedSizeIsTheFirstListedThatIsNot8Bits)
{
    typedef std::vector<vsim::DisplayMode> Modes;
    const struct {
        const char *label;
        Modes modes;
        HRESULT result;
        DWORD bits;
    } cases[] = {
        {"16 listed before 32", {{1280, 720, 16}, {1280, 720, 32}}, S_OK, 16},
        {"32 listed before 16, after 8", {{1280, 720, 8}, {1280, 720, 32}, {1280, 720, 16}}, S_OK, 32},
        {"other sizes listed first", {{1024, 768, 32}, {720, 1280, 32}, {1280, 720, 24}}, S_OK, 24},
        {"the size only at 8 bits", {{1024, 768, 32}, {1280, 720, 8}}, E_INVALIDARG, 0},
        {"the size not offered", {{1024, 768, 32}, {1280, 768, 32}}, E_INVALIDARG, 0},
        {"no modes at all", {}, E_INVALIDARG, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        vsim::DisplayDevice &device = AddExtending();
        device.modes = c.modes;
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);

        EXPECT_EQ(c.result, VorlixEnableSurface(handle, 1280, 720, TRUE));
        if (c.result == S_OK) {
            ASSERT_FALSE(sim.displays.changes.empty());
            EXPECT_EQ(c.bits, sim.displays.changes[0].mode.dmBitsPerPel) << "depth stored";
        } else {
            EXPECT_TRUE(sim.displays.changes.empty()) << "settings changed although no mode fits";
            EXPECT_EQ(-1, EnableAllowed()) << "\"EnableAllowed\" stayed after the failed attach";
            EXPECT_EQ(1u, sim.pointer.moves.size()) << "the pointer was not put back";
        }
        handle.Close();
        TearDown();
    }
}

TEST_F(DisplayConfigTest, StoredPositionIsUsedOnlyWhenBothValuesRead)
{
    const DWORD binary512 = 512, zero = 0;
    const ULONGLONG wide = 300;
    const struct {
        const char *label;
        std::function<void()> setup;
        LONG x, y;
    } cases[] = {
        {"no position key", [] {}, DEFAULT_X, DEFAULT_Y},
        {"key without values", [] { CreateVolatileKey(HKEY_CURRENT_USER, POSITION_KEY); }, DEFAULT_X, DEFAULT_Y},
        {"PosX present, PosY missing", [] { WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosX", 300); }, DEFAULT_X,
         DEFAULT_Y},
        {"PosY present, PosX missing", [] { WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosY", 300); }, DEFAULT_X,
         DEFAULT_Y},
        {"both present",
         [] {
             WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosX", static_cast<DWORD>(-1920));
             WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosY", static_cast<DWORD>(-200));
         },
         -1920, -200},
        {"PosX as four binary bytes (the type is not looked at)",
         [&] {
             WriteValue(HKEY_CURRENT_USER, POSITION_KEY, "PosX", REG_BINARY, &binary512, sizeof(binary512));
             WriteValue(HKEY_CURRENT_USER, POSITION_KEY, "PosY", REG_DWORD, &zero, sizeof(zero));
         },
         512, 0},
        {"PosX of two bytes: the rest is what the mode list gave, not the stack",
         [&] {
             const WORD small = 0x0102;
             WriteValue(HKEY_CURRENT_USER, POSITION_KEY, "PosX", REG_BINARY, &small, sizeof(small));
             WriteValue(HKEY_CURRENT_USER, POSITION_KEY, "PosY", REG_DWORD, &zero, sizeof(zero));
         },
         0x0102, 0},
        {"PosX of eight bytes",
         [&] {
             WriteValue(HKEY_CURRENT_USER, POSITION_KEY, "PosX", REG_QWORD, &wide, sizeof(wide));
             WriteValue(HKEY_CURRENT_USER, POSITION_KEY, "PosY", REG_DWORD, &zero, sizeof(zero));
         },
         DEFAULT_X, DEFAULT_Y},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        AddExtending();
        c.setup();
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        ASSERT_FALSE(sim.displays.changes.empty());
        EXPECT_EQ(c.x, sim.displays.changes[0].mode.dmPosition.x);
        EXPECT_EQ(c.y, sim.displays.changes[0].mode.dmPosition.y);
        handle.Close();
        TearDown();
    }
}

// The position saved is the one the device had when the surface was enabled.
TEST_F(DisplayConfigTest, ExtendingDetachStoresAnEmptyModeAndSavesThePositionReadAtEnable)
{
    vsim::DisplayDevice &device = AddExtending();
    vtest::Instance handle(Open());
    ASSERT_NE((VorlixHandle)NULL, handle);
    ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    WriteDword(HKEY_LOCAL_MACHINE, DeviceKeyPath(device), "Acceleration.Level", 2);
    sim.displays.changes.clear();

    ASSERT_EQ(S_OK, VorlixDisableSurface(handle));
    ASSERT_EQ(2u, sim.displays.changes.size());
    ExpectChange(sim.displays.changes[0], device.name, Record(EXTENDING_FIELDS, 0, 0, 0, 0, 0, 0), STORE_FLAGS,
                 "storing call");
    ExpectApplyAll(sim.displays.changes[1]);
    EXPECT_FALSE(device.Attached());
    EXPECT_EQ(DEFAULT_X, static_cast<LONG>(ReadDword(HKEY_CURRENT_USER, POSITION_KEY, "PosX")));
    EXPECT_EQ(DEFAULT_Y, static_cast<LONG>(ReadDword(HKEY_CURRENT_USER, POSITION_KEY, "PosY")));
    EXPECT_EQ(-1, EnableAllowed());
    EXPECT_EQ(2, ReadDword(HKEY_LOCAL_MACHINE, DeviceKeyPath(device), "Acceleration.Level"))
        << "a detach cleared the acceleration level";
    handle.Close();
}

// Nothing has been read from the device yet, so there is no position to keep.
TEST_F(DisplayConfigTest, DisableBeforeAnyEnableKeepsTheUsersStoredPosition)
{
    vsim::DisplayDevice &device = AddExtending();
    WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosX", 500);
    WriteDword(HKEY_CURRENT_USER, POSITION_KEY, "PosY", 600);
    vtest::Instance handle(Open());
    ASSERT_NE((VorlixHandle)NULL, handle);

    EXPECT_EQ(S_OK, VorlixDisableSurface(handle));
    ASSERT_EQ(2u, sim.displays.changes.size()) << "the detach itself still runs";
    ExpectChange(sim.displays.changes[0], device.name, Record(EXTENDING_FIELDS, 0, 0, 0, 0, 0, 0), STORE_FLAGS,
                 "storing call");
    EXPECT_EQ(500, ReadDword(HKEY_CURRENT_USER, POSITION_KEY, "PosX"));
    EXPECT_EQ(600, ReadDword(HKEY_CURRENT_USER, POSITION_KEY, "PosY"));
    handle.Close();
}

TEST_F(DisplayConfigTest, AccelerationLevelIsClearedOnlyWhenAVirtualDisplayAttaches)
{
    const std::string guidKey =
        "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{A1B2C3D4-E5F6-4789-9ABC-DEF012345678}\\";
    const std::string key127 = guidKey + std::string(127 - guidKey.size(), '7');
    const std::string key128 = guidKey + std::string(128 - guidKey.size(), '8');
    enum Action { ATTACH, DETACH };
    const struct {
        const char *label;
        bool mirror;
        std::string key;    // "": the simulator's own
        std::string valueAt; // HKLM path holding "Acceleration.Level"; "": the device key
        bool raw;
        Action action;
        bool cleared;
    } cases[] = {
        {"virtual display attaches", false, "", "", false, ATTACH, true},
        {"key of 127 characters", false, key127, key127.substr(18), false, ATTACH, true},
        {"full key buffer without NUL: its first 127 characters", false, key128, key128.substr(18, 127 - 18), true,
         ATTACH, true},
        {"key without SYSTEM", false, "\\Registry\\Machine\\Hardware\\Tarnex\\{A1B2C3D4}\\0000",
         "Hardware\\Tarnex\\{A1B2C3D4}\\0000", false, ATTACH, false},
        {"virtual display detaches", false, "", "", false, DETACH, false},
        {"mirror attaches", true, "", "", false, ATTACH, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        vsim::DisplayDevice &device = c.mirror ? AddMirror() : AddExtending();
        if (!c.key.empty()) {
            device.key = c.key;
            device.rawStrings = c.raw;
        }
        const std::string valueAt = c.valueAt.empty() ? DeviceKeyPath(device) : c.valueAt;
        CreateVolatileKey(HKEY_LOCAL_MACHINE, valueAt);
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);
        if (c.action == DETACH) {
            ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        }
        WriteDword(HKEY_LOCAL_MACHINE, valueAt, "Acceleration.Level", 3);

        EXPECT_EQ(S_OK, c.action == ATTACH ? VorlixEnableSurface(handle, 1024, 768, TRUE)
                                           : VorlixDisableSurface(handle));
        EXPECT_EQ(c.cleared ? -1 : 3, ReadDword(HKEY_LOCAL_MACHINE, valueAt, "Acceleration.Level"));
        if (c.raw) {
            EXPECT_EQ(1, ReadDword(HKEY_LOCAL_MACHINE, valueAt, "EnableAllowed"))
                << "\"EnableAllowed\" belongs in the key of the first 127 characters";
        }
        handle.Close();
        vtest::DeleteTree(HKEY_LOCAL_MACHINE, valueAt);
        TearDown();
    }
}

// ------------------------------------------------------ pointer, failures

TEST_F(DisplayConfigTest, PointerIsPutBackOnlyWhenItsPlaceIsStillOnAMonitor)
{
    enum Step { ATTACH, DETACH };
    const struct {
        const char *label;
        bool mirror;
        Step step;
        std::vector<vsim::DisplayMode> modes; // empty: the standard list
        POINT pointer;
        bool readable;
        bool putBack;
    } cases[] = {
        {"virtual display attaches, pointer on the primary", false, ATTACH, {}, {100, 100}, true, true},
        {"virtual display refused (only 8 bits), pointer on the primary", false, ATTACH, {{1024, 768, 8}},
         {100, 100}, true, true},
        {"virtual display detaches, pointer on it", false, DETACH, {}, {DEFAULT_X + 20, DEFAULT_Y + 20}, true,
         false},
        {"virtual display detaches, pointer on the primary", false, DETACH, {}, {300, 200}, true, true},
        {"pointer position unreadable", false, ATTACH, {}, {100, 100}, false, false},
        {"pointer on no monitor", false, ATTACH, {}, {5000, 5000}, true, false},
        {"mirror attaches", true, ATTACH, {}, {100, 100}, true, true},
        {"mirror detaches", true, DETACH, {}, {1000, 700}, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        vsim::DisplayDevice &device = c.mirror ? AddMirror() : AddExtending();
        if (!c.modes.empty())
            device.modes = c.modes;
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);
        if (c.step == DETACH) {
            ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        }
        sim.pointer.position = c.pointer;
        sim.pointer.positionReadable = c.readable;
        sim.pointer.moves.clear();
        sim.pointer.parameterCalls.clear();

        if (c.step == ATTACH)
            VorlixEnableSurface(handle, 1024, 768, TRUE);
        else {
            EXPECT_EQ(S_OK, VorlixDisableSurface(handle));
        }
        std::vector<vsim::SystemParameterCall> reloads;
        for (const vsim::SystemParameterCall &call : sim.pointer.parameterCalls)
            if (call.action == SPI_SETCURSORS)
                reloads.push_back(call);
        if (c.putBack) {
            ASSERT_EQ(1u, sim.pointer.moves.size()) << "the pointer was not put back";
            EXPECT_EQ(c.pointer.x, sim.pointer.moves[0].x);
            EXPECT_EQ(c.pointer.y, sim.pointer.moves[0].y);
            ASSERT_EQ(1u, reloads.size()) << "the system cursors were not reloaded";
            EXPECT_EQ(0u, reloads[0].uiParam);
            EXPECT_EQ(0u, reloads[0].pvParam);
            EXPECT_EQ(0u, reloads[0].winIni);
        } else {
            EXPECT_TRUE(sim.pointer.moves.empty()) << "the pointer was moved to (" << sim.pointer.moves[0].x << ", "
                                                   << sim.pointer.moves[0].y << ")";
            EXPECT_TRUE(reloads.empty()) << "the system cursors were reloaded";
        }
        handle.Close();
        TearDown();
    }
}

// No step is undone, except that "EnableAllowed" goes whenever an attach or
// detach fails; the final desktop-wide apply is not examined.
TEST_F(DisplayConfigTest, RefusedSettingsCallsGiveThePathsResultAndKeepWhatWasDone)
{
    enum Step { ATTACH, DETACH };
    const long long ANY = -2;
    const struct {
        const char *label;
        bool mirror;
        Step step;
        int refused; // settings call of the step that fails; -1: none
        std::function<void(vsim::System &)> setup;
        HRESULT result;
        size_t calls;
        long long service, configuration; // Attach.ToDesktop afterwards, -1 missing
    } cases[] = {
        {"mirror attach, storing call refused", true, ATTACH, 0, nullptr, E_FAIL, 1, 1, -1},
        {"mirror attach, applying call refused", true, ATTACH, 1, nullptr, E_FAIL, 2, 1, 1},
        {"mirror attach, current settings unreadable", true, ATTACH, -1,
         [](vsim::System &s) { s.displays.Primary().current.reset(); }, E_FAIL, 0, -1, -1},
        {"mirror detach, storing call refused", true, DETACH, 0, nullptr, E_FAIL, 1, 0, 1},
        {"mirror detach, applying call refused", true, DETACH, 1, nullptr, E_FAIL, 2, 0, 0},
        {"virtual display attach, storing call refused", false, ATTACH, 0, nullptr, E_INVALIDARG, 1, ANY, ANY},
        {"virtual display detach, storing call refused", false, DETACH, 0, nullptr, E_INVALIDARG, 1, ANY, ANY},
        {"virtual display detach, final apply refused", false, DETACH, 1, nullptr, S_OK, 2, ANY, ANY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        c.mirror ? AddMirror() : AddExtending();
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);
        if (c.step == DETACH) {
            ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        }
        if (c.setup)
            c.setup(sim);
        sim.displays.changes.clear();
        RefuseSettingsCall(c.refused);

        HRESULT result = c.step == ATTACH ? VorlixEnableSurface(handle, 1024, 768, TRUE) : VorlixDisableSurface(handle);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.calls, sim.displays.changes.size()) << "settings calls made";
        if (c.service != ANY) {
            EXPECT_EQ(c.service, AttachValues().first) << "Attach.ToDesktop in the service key";
        }
        if (c.configuration != ANY) {
            EXPECT_EQ(c.configuration, AttachValues().second) << "Attach.ToDesktop in the configuration key";
        }
        EXPECT_EQ(-1, EnableAllowed()) << "\"EnableAllowed\" after the step";
        EXPECT_EQ(0, VorlixIsEnable(handle));
        sim.displays.changeResult = nullptr;
        handle.Close();
        TearDown();
    }
}

// ------------------------------------------------------ desktop features

// Composition control applies from version 6 on and with Direct3D 9Ex; the
// call is made only when the value changes between off and on, the state
// follows only a successful call, and teardown switches it back on while
// dwmapi.dll is still loaded.
TEST_F(DisplayConfigTest, SetCompositionCallsTheSystemOnlyForAChangeAndTeardownTurnsItBackOn)
{
    const HRESULT COMPOSITION_REFUSED = static_cast<HRESULT>(0x80263001);
    struct Step {
        UINT enable;
        HRESULT result;
        std::vector<UINT> calls; // DwmEnableComposition calls it makes
    };
    const struct {
        const char *label;
        std::function<void(vsim::System &)> setup;
        std::vector<Step> steps;
        std::vector<UINT> teardownCalls;
    } cases[] = {
        {"before version 6", [](vsim::System &s) { s.version.major = 5; }, {{0, S_FALSE, {}}}, {}},
        {"without Direct3D 9Ex", [](vsim::System &s) { s.modules.d3d9Present = false; }, {{0, S_FALSE, {}}}, {}},
        {"off, off again, on, on again, off",
         nullptr,
         {{0, S_OK, {0}}, {0, S_OK, {}}, {1, S_OK, {1}}, {1, S_OK, {}}, {0, S_OK, {0}}},
         {1}},
        {"2 counts as on", nullptr, {{2, S_OK, {}}, {0, S_OK, {0}}, {2, S_OK, {2}}}, {}},
        {"no dwmapi.dll", [](vsim::System &s) { s.modules.dwmPresent = false; }, {{0, E_FAIL, {}}}, {}},
        {"no DwmEnableComposition", [](vsim::System &s) { s.modules.dwmHasEntry = false; }, {{0, E_FAIL, {}}}, {}},
        {"the system refuses: state unchanged",
         [=](vsim::System &s) { s.modules.dwmResult = COMPOSITION_REFUSED; },
         {{0, COMPOSITION_REFUSED, {0}}, {0, COMPOSITION_REFUSED, {0}}},
         {}},
        {"a success code other than S_OK is kept", [](vsim::System &s) { s.modules.dwmResult = S_FALSE; },
         {{0, S_FALSE, {0}}},
         {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        AddMirror();
        if (c.setup)
            c.setup(sim);
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            sim.modules.compositionCalls.clear();
            EXPECT_EQ(c.steps[i].result, VorlixSetComposition(handle, c.steps[i].enable)) << "step " << i;
            EXPECT_EQ(c.steps[i].calls, sim.modules.compositionCalls) << "DwmEnableComposition calls of step " << i;
        }
        sim.modules.compositionCalls.clear();
        EXPECT_EQ(S_OK, handle.Close());
        EXPECT_EQ(c.teardownCalls, sim.modules.compositionCalls) << "DwmEnableComposition calls of the teardown";
        TearDown();
    }
}

// Before version 6, DirectDraw runs in emulation while an instance lives;
// from 6 on the value is never touched, and the key is never created.
TEST_F(DisplayConfigTest, VersionDecidesEmulationOnlyAndWhetherCompositionApplies)
{
    const long long NO_KEY = -3;
    const struct {
        DWORD major;
        long long before; // "EmulationOnly" before; NO_KEY: no DirectDraw key
        long long whileOpen, afterwards;
        HRESULT composition;
    } cases[] = {
        {5, 7, 1, 0, S_FALSE},
        {5, NO_KEY, NO_KEY, NO_KEY, S_FALSE},
        {6, 7, 7, 7, S_OK},
        {10, 7, 7, 7, S_OK},
        {6, NO_KEY, NO_KEY, NO_KEY, S_OK},
    };
    auto emulation = [&]() -> long long {
        return KeyExists(HKEY_LOCAL_MACHINE, DIRECTDRAW_KEY) ? ReadDword(HKEY_LOCAL_MACHINE, DIRECTDRAW_KEY, "EmulationOnly")
                                                            : NO_KEY;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("major version " + std::to_string(c.major) + (c.before == NO_KEY ? ", no DirectDraw key" : ""));
        sim.Reset();
        sim.version.major = c.major;
        AddMirror();
        if (c.before != NO_KEY)
            WriteDword(HKEY_LOCAL_MACHINE, DIRECTDRAW_KEY, "EmulationOnly", static_cast<DWORD>(c.before));
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);
        EXPECT_EQ(c.whileOpen, emulation()) << "\"EmulationOnly\" while the instance lives";
        EXPECT_EQ(c.composition, VorlixSetComposition(handle, 0));
        handle.Close();
        EXPECT_EQ(c.afterwards, emulation()) << "\"EmulationOnly\" after teardown";
        TearDown();
    }
}

// The probe creates a Direct3D 9Ex object only to see that it can, and
// leaves nothing of Direct3D behind.
TEST_F(DisplayConfigTest, Direct3D9ExProbeNeedsASuccessfulCreateAndReleasesEverything)
{
    const HRESULT NOT_AVAILABLE = static_cast<HRESULT>(0x8876086A);
    const struct {
        const char *label;
        bool present, entry;
        HRESULT created;
        HRESULT composition; // what VorlixSetComposition (0) then says
        int releases;
    } cases[] = {
        {"created", true, true, S_OK, S_OK, 1},
        {"no d3d9.dll", false, true, S_OK, S_FALSE, 0},
        {"no Direct3DCreate9Ex", true, false, S_OK, S_FALSE, 0},
        {"create fails", true, true, NOT_AVAILABLE, S_FALSE, 0},
        {"create answers S_FALSE", true, true, S_FALSE, S_FALSE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        sim.modules.d3d9Present = c.present;
        sim.modules.d3d9HasEntry = c.entry;
        sim.modules.d3d9Result = c.created;
        AddMirror();
        vtest::Instance handle(Open());
        ASSERT_NE((VorlixHandle)NULL, handle);
        ASSERT_FALSE(sim.modules.loads.empty());
        EXPECT_EQ("d3d9.dll", sim.modules.loads[0]) << "the probe runs first";
        EXPECT_EQ(1, sim.objects.Live()[vsim::ObjectKind::Module]) << "only dwmapi.dll stays loaded";
        EXPECT_EQ(c.releases, sim.modules.d3d9Releases) << "Release calls on the Direct3D object";
        if (c.present && c.entry) {
            EXPECT_EQ(32u, sim.modules.d3d9SdkVersion);
        }
        EXPECT_EQ(c.composition, VorlixSetComposition(handle, 0));
        handle.Close();
        TearDown();
    }
}

} // namespace
