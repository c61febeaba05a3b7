// The access list of the driver's registry keys. They configure a kernel
// display driver (the device key also names its driver files), so only
// SYSTEM and Administrators get full control. A host without administrative
// rights needs to read and set the flag values; that right goes to the
// users logged on at the machine (interactively, at its console or in a
// remote session) and to no account that reaches it over the network or as
// a service. Every authenticated account keeps reading the keys, as the
// system's own lists allow.

#include "display_config.h"

namespace {

const DWORD VALUE_ACCESS = KEY_QUERY_VALUE | KEY_SET_VALUE;

struct AccessEntry {
    BYTE subAuthorityCount;
    DWORD subAuthorities[2];
    ACCESS_MASK access;
};

const AccessEntry ENTRIES[] = {
    {1, {SECURITY_LOCAL_SYSTEM_RID, 0}, KEY_ALL_ACCESS},
    {2, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}, KEY_ALL_ACCESS},
    {1, {SECURITY_INTERACTIVE_RID, 0}, KEY_READ | KEY_SET_VALUE},
    {1, {SECURITY_AUTHENTICATED_USER_RID, 0}, KEY_READ},
};
const size_t ENTRY_COUNT = sizeof(ENTRIES) / sizeof(ENTRIES[0]);

// The entries' SIDs, made from the NT authority and freed with the set.
struct EntrySids {
    PSID sids[ENTRY_COUNT] = {};

    bool Allocate()
    {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        for (size_t i = 0; i < ENTRY_COUNT; ++i)
            if (!AllocateAndInitializeSid(&nt, ENTRIES[i].subAuthorityCount, ENTRIES[i].subAuthorities[0],
                                          ENTRIES[i].subAuthorities[1], 0, 0, 0, 0, 0, 0, &sids[i]))
                return false;
        return true;
    }
    ~EntrySids()
    {
        for (PSID sid : sids)
            if (sid)
                FreeSid(sid);
    }
};

} // namespace

HRESULT RestrictKeyAccess(HKEY key)
{
    EntrySids sids;
    if (!sids.Allocate())
        return E_FAIL;

    const DWORD aceHeader = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    DWORD aclSize = sizeof(ACL);
    for (PSID sid : sids.sids)
        aclSize += aceHeader + GetLengthSid(sid);

    BYTE aclBuffer[256];
    if (aclSize > sizeof(aclBuffer))
        return E_FAIL;
    PACL acl = reinterpret_cast<PACL>(aclBuffer);
    if (!InitializeAcl(acl, aclSize, ACL_REVISION))
        return E_FAIL;
    for (size_t i = 0; i < ENTRY_COUNT; ++i)
        if (!AddAccessAllowedAce(acl, ACL_REVISION, ENTRIES[i].access, sids.sids[i]))
            return E_FAIL;
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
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
