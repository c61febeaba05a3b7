#include "vnc_auth.h"

#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace vnc {

namespace {

uint8_t ReverseBits(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i))
            r |= static_cast<uint8_t>(0x80 >> i);
    return r;
}

class CryptContext {
public:
    CryptContext()
    {
        if (!CryptAcquireContextA(&provider_, NULL, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
            provider_ = 0;
    }
    ~CryptContext()
    {
        if (key_)
            CryptDestroyKey(key_);
        if (provider_)
            CryptReleaseContext(provider_, 0);
    }
    HCRYPTPROV Provider() const { return provider_; }
    bool ImportDesKey(const uint8_t key[8])
    {
        struct {
            BLOBHEADER header;
            DWORD size;
            BYTE key[8];
        } blob;
        blob.header.bType = PLAINTEXTKEYBLOB;
        blob.header.bVersion = CUR_BLOB_VERSION;
        blob.header.reserved = 0;
        blob.header.aiKeyAlg = CALG_DES;
        blob.size = 8;
        memcpy(blob.key, key, 8);
        bool ok = provider_ && CryptImportKey(provider_, reinterpret_cast<BYTE *>(&blob), sizeof(blob), 0, 0, &key_);
        SecureZeroMemory(&blob, sizeof(blob));
        DWORD mode = CRYPT_MODE_ECB;
        return ok && CryptSetKeyParam(key_, KP_MODE, reinterpret_cast<BYTE *>(&mode), 0);
    }
    HCRYPTKEY Key() const { return key_; }

private:
    HCRYPTPROV provider_ = 0;
    HCRYPTKEY key_ = 0;
};

} // namespace

bool VncAuthResponse(const std::string &password, const uint8_t challenge[CHALLENGE_SIZE],
                     uint8_t response[CHALLENGE_SIZE])
{
    uint8_t key[8] = {};
    for (size_t i = 0; i < 8 && i < password.size(); ++i)
        key[i] = ReverseBits(static_cast<uint8_t>(password[i]));
    CryptContext crypt;
    bool ok = crypt.ImportDesKey(key);
    SecureZeroMemory(key, sizeof(key));
    if (!ok)
        return false;
    memcpy(response, challenge, CHALLENGE_SIZE);
    // Not the final block: no padding is added, the two blocks are ECB.
    DWORD size = CHALLENGE_SIZE;
    return CryptEncrypt(crypt.Key(), 0, FALSE, 0, response, &size, CHALLENGE_SIZE) && size == CHALLENGE_SIZE;
}

bool RandomChallenge(uint8_t challenge[CHALLENGE_SIZE])
{
    CryptContext crypt;
    return crypt.Provider() && CryptGenRandom(crypt.Provider(), CHALLENGE_SIZE, challenge);
}

bool SameResponse(const uint8_t *a, const uint8_t *b)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < CHALLENGE_SIZE; ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

namespace {

bool CheckPassword(std::string &password, std::string &error)
{
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    return true;
}

} // namespace

bool LoadPasswordFile(const std::string &path, std::string &password, std::string &error)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read the password file " + path;
        return false;
    }
    char line[256];
    bool read = fgets(line, sizeof(line), file) != NULL;
    fclose(file);
    password = read ? line : "";
    SecureZeroMemory(line, sizeof(line));
    if (!CheckPassword(password, error)) {
        error += " (password file " + path + ")";
        return false;
    }
    return true;
}

bool LoadPasswordEnv(const char *name, std::string &password, std::string &error)
{
    const char *value = getenv(name);
    password = value ? value : "";
    if (!CheckPassword(password, error)) {
        error += std::string(" (environment variable ") + name + ")";
        return false;
    }
    return true;
}

} // namespace vnc
