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

const char WHAT_TO_WRITE[] = "write the password as plain text on the file's first line, UTF-8 or ASCII";
const size_t MAX_PASSWORD_FILE = 4096; // more than any first line a password needs

bool StartsWith(const std::string &text, const char *prefix, size_t length)
{
    return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}

// A first line that is not text: control bytes other than a tab, or bytes
// that are not UTF-8. The binary file of an obfuscating vncpasswd -f is
// eight bytes of cipher text, which such a check almost always catches.
bool LooksBinary(const std::string &line)
{
    for (size_t i = 0; i < line.size();) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return true;
        size_t extra = c < 0x80 ? 0 : c < 0xC2 ? 9 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF5 ? 3 : 9;
        if (extra == 9 || (extra > 0 && i + extra >= line.size()))
            return true;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80)
                return true;
        i += extra + 1;
    }
    return false;
}

} // namespace

bool PasswordFromText(const std::string &text, const std::string &source, std::string &password,
                      std::string &error)
{
    password.clear();
    if (StartsWith(text, "\xFF\xFE", 2) || StartsWith(text, "\xFE\xFF", 2) ||
        text.find('\0') != std::string::npos) {
        error = source + " is UTF-16 or holds NUL bytes: " + WHAT_TO_WRITE;
        return false;
    }
    // Windows editors start UTF-8 files with a byte-order mark; it is not
    // part of the password.
    size_t begin = StartsWith(text, "\xEF\xBB\xBF", 3) ? 3 : 0;
    size_t end = text.find_first_of("\r\n", begin);
    std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (LooksBinary(line)) {
        SecureZeroMemory(&line[0], line.size());
        error = source + " is not text (vncpasswd -f writes such a binary file): " + WHAT_TO_WRITE;
        return false;
    }
    if (line.empty()) {
        error = "the password is empty (" + source + "): " + WHAT_TO_WRITE;
        return false;
    }
    password.swap(line);
    return true;
}

bool LoadPasswordFile(const std::string &path, std::string &password, std::string &error)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read the password file " + path;
        return false;
    }
    std::string text(MAX_PASSWORD_FILE, '\0');
    text.resize(fread(&text[0], 1, text.size(), file));
    fclose(file);
    bool ok = PasswordFromText(text, "the password file " + path, password, error);
    SecureZeroMemory(&text[0], text.size());
    return ok;
}

bool LoadPasswordEnv(const char *name, std::string &password, std::string &error)
{
    const char *value = getenv(name);
    return PasswordFromText(value ? value : "", std::string("the environment variable ") + name, password, error);
}

} // namespace vnc
