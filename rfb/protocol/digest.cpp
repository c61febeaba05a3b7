#include "digest.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

namespace vnc {

namespace {

// A verify-only context of the base provider: hashing needs no key
// container, so none is created or touched.
class HashProvider {
public:
    HashProvider()
    {
        if (!CryptAcquireContextA(&provider_, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
            provider_ = 0;
    }
    ~HashProvider()
    {
        if (hash_)
            CryptDestroyHash(hash_);
        if (provider_)
            CryptReleaseContext(provider_, 0);
    }
    bool Create(ALG_ID algorithm) { return provider_ && CryptCreateHash(provider_, algorithm, 0, 0, &hash_); }
    HCRYPTHASH Hash() const { return hash_; }

private:
    HCRYPTPROV provider_ = 0;
    HCRYPTHASH hash_ = 0;
};

} // namespace

bool Sha1(const void *data, size_t size, uint8_t digest[SHA1_SIZE])
{
    HashProvider provider;
    DWORD length = SHA1_SIZE;
    return provider.Create(CALG_SHA1) &&
           CryptHashData(provider.Hash(), static_cast<const BYTE *>(data), static_cast<DWORD>(size), 0) &&
           CryptGetHashParam(provider.Hash(), HP_HASHVAL, digest, &length, 0) && length == SHA1_SIZE;
}

std::string Base64(const void *data, size_t size)
{
    // CRYPT_STRING_NOCRLF is Vista's: on XP the text ends with CR LF (and
    // would be broken into lines of 64), so line ends are dropped here.
    const BYTE *bytes = static_cast<const BYTE *>(data);
    DWORD length = 0;
    if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(size), CRYPT_STRING_BASE64, NULL, &length))
        return std::string();
    std::vector<char> text(length + 1);
    if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(size), CRYPT_STRING_BASE64, text.data(), &length))
        return std::string();
    std::string line;
    for (DWORD i = 0; i < length && text[i]; ++i)
        if (text[i] != '\r' && text[i] != '\n')
            line += text[i];
    return line;
}

} // namespace vnc
