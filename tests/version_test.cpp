// The version resource of the shipped Vorlix.dll carries the header's
// version, and a host that loads the DLL at run time gets working function
// pointers through the header's PFN_ types.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "vorlix.h"

namespace {

std::string ProgramFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(NULL, path, sizeof(path));
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string HeaderVersion()
{
    return std::to_string(VORLIX_VERSION_MAJOR) + "." + std::to_string(VORLIX_VERSION_MINOR) + "." +
           std::to_string(VORLIX_VERSION_PATCH);
}

class VersionResource : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string dll = ProgramFolder() + "Vorlix.dll";
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &ignored);
        ASSERT_NE(0u, size) << dll << " has no version resource (error " << GetLastError() << ")";
        data.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(dll.c_str(), 0, size, &data[0]));
    }

    // A value of the US English, Unicode string table, the one the resource has.
    std::string String(const char *name)
    {
        void *value = NULL;
        UINT length = 0;
        std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueA(&data[0], path.c_str(), &value, &length) || value == NULL)
            return "(missing)";
        return std::string(static_cast<const char *>(value));
    }

    std::string data;
};

} // namespace

TEST_F(VersionResource, NumbersAreTheHeaders)
{
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(&data[0], "\\", reinterpret_cast<void **>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
    const DWORD high = MAKELONG(VORLIX_VERSION_MINOR, VORLIX_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, VORLIX_VERSION_PATCH);
    EXPECT_EQ(high, fixed->dwFileVersionMS);
    EXPECT_EQ(low, fixed->dwFileVersionLS);
    EXPECT_EQ(high, fixed->dwProductVersionMS);
    EXPECT_EQ(low, fixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);
    EXPECT_EQ(0u, fixed->dwFileFlags) << "a release is neither a debug nor a pre-release build";
}

TEST_F(VersionResource, StringsNameTheFileAndItsVersion)
{
    EXPECT_EQ(HeaderVersion(), String("FileVersion"));
    EXPECT_EQ(HeaderVersion(), String("ProductVersion"));
    EXPECT_EQ("Vorlix.dll", String("OriginalFilename"));
    EXPECT_EQ("Vorlix", String("ProductName"));
    EXPECT_NE(std::string::npos, String("FileDescription").find("Vorlix"));
    EXPECT_EQ(0u, String("LegalCopyright").find("Copyright (C) "));
}

TEST(RunTimeLoading, PfnTypesCallTheExports)
{
    HMODULE module = LoadLibraryA((ProgramFolder() + "Vorlix.dll").c_str());
    ASSERT_NE((HMODULE)NULL, module);
    PFN_VorlixInitialize initialize = VORLIX_GET_PROC(module, VorlixInitialize);
    PFN_VorlixIsEnable isEnable = VORLIX_GET_PROC(module, VorlixIsEnable);
    PFN_VorlixGetDirtyInfo getDirtyInfo = VORLIX_GET_PROC(module, VorlixGetDirtyInfo);
    ASSERT_TRUE(initialize && isEnable && getDirtyInfo);
    // The same entries as the fixed ordinals name.
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(module, MAKEINTRESOURCEA(1))),
              reinterpret_cast<void *>(initialize));
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(module, MAKEINTRESOURCEA(21))),
              reinterpret_cast<void *>(getDirtyInfo));

    SetLastError(0);
    EXPECT_EQ((VorlixHandle)NULL, initialize(NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(static_cast<LONG>(E_HANDLE), isEnable(NULL));
    DirtyInfo info = {};
    EXPECT_EQ(E_HANDLE, getDirtyInfo(NULL, &info, 0));
    EXPECT_EQ(E_HANDLE, VORLIX_GET_PROC(module, VorlixRepair)(NULL));
    FreeLibrary(module);
}
