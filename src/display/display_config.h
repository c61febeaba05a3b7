// Free functions of the display configuration: registry values of the
// driver, the remembered position of a virtual display, and system probes.
#pragma once

#include <windows.h>

HRESULT ClearAccelerationLevel(const char *deviceKey);
HRESULT RestrictKeyAccess(HKEY key);
HRESULT LoadPosition(LONG &x, LONG &y);
HRESULT SavePosition(LONG x, LONG y);
BOOL IsVistaOrLater();
BOOL HasDirect3D9Ex();
HRESULT SetDirectDrawEmulation(BOOL on);

// Opens or creates a key of the driver's that gets the restricted access
// list, asking for the right to change its security only as far as granted.
LONG OpenDriverKey(HKEY root, const char *path, DWORD options, HKEY &key, bool &canRestrict);
HRESULT WriteFlagValue(HKEY key, const char *name, DWORD value);
