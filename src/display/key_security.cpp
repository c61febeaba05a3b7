// The access list of the driver's registry keys. They configure a kernel
// display driver, so only SYSTEM and Administrators get full control; other
// logged-on accounts may read and set values, which is all a host without
// administrative rights needs to attach and detach the device.

#include "display_config.h"

namespace {

const DWORD VALUE_ACCESS = KEY_QUERY_VALUE | KEY_SET_VALUE;
const DWORD USER_ACCESS = KEY_READ | KEY_SET_VALUE;

struct WellKnownSids {
    PSID system = NULL;
    PSID administrators = NULL;
    PSID authenticatedUsers = NULL;

    bool Allocate()
    {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        return AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system) &&
               AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                        0, 0, 0, 0, &administrators) &&
               AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0,
                                        &authenticatedUsers);
    }
    ~WellKnownSids()
    {
        if (system)
            FreeSid(system);
        if (administrators)
            FreeSid(administrators);
        if (authenticatedUsers)
            FreeSid(authenticatedUsers);
    }
};

} // namespace

HRESULT RestrictKeyAccess(HKEY key)
{
    WellKnownSids sids;
    if (!sids.Allocate())
        return E_FAIL;

    const DWORD aceHeader = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    DWORD aclSize = sizeof(ACL) + 3 * aceHeader + GetLengthSid(sids.system) + GetLengthSid(sids.administrators) +
                    GetLengthSid(sids.authenticatedUsers);

    BYTE aclBuffer[256];
    if (aclSize > sizeof(aclBuffer))
        return E_FAIL;
    PACL acl = reinterpret_cast<PACL>(aclBuffer);
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, sids.system) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, sids.administrators) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, USER_ACCESS, sids.authenticatedUsers) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return E_FAIL;

    // Protected, so that no broader entry is inherited from the parent key.
    // RegSetKeySecurity takes the protection from the descriptor's control
    // bits; the information flag alone is not stored everywhere.
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    return RegSetKeySecurity(key, what, &descriptor) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

LONG OpenDriverKey(HKEY root, const char *path, DWORD options, HKEY &key, bool &canRestrict)
{
    LONG status = RegCreateKeyExA(root, path, 0, NULL, options, VALUE_ACCESS | WRITE_DAC, NULL, &key, NULL);
    canRestrict = status == ERROR_SUCCESS;
    if (status == ERROR_ACCESS_DENIED)
        status = RegCreateKeyExA(root, path, 0, NULL, options, VALUE_ACCESS, NULL, &key, NULL);
    return status;
}

HRESULT WriteFlagValue(HKEY key, const char *name, DWORD value)
{
    LONG status = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}
