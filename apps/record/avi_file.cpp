#include "avi_file.h"

#include <string.h>

#include "system_message.h"

namespace {

const DWORD AVIF_HASINDEX = 0x10;
const DWORD AVIIF_KEYFRAME = 0x10;
const DWORD HEADER_BYTES = 224; // through the 'movi' list's FOURCC
const DWORD INDEX_RESERVE = 16 * 64 * 1024; // room kept below the limit for the index

DWORD FourCc(const char *text)
{
    return static_cast<DWORD>(static_cast<BYTE>(text[0])) | static_cast<DWORD>(static_cast<BYTE>(text[1])) << 8 |
           static_cast<DWORD>(static_cast<BYTE>(text[2])) << 16 | static_cast<DWORD>(static_cast<BYTE>(text[3])) << 24;
}

class ByteWriter {
public:
    explicit ByteWriter(std::vector<BYTE> &out) : out_(out) {}
    void Dword(DWORD value)
    {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
    void Word(WORD value)
    {
        out_.push_back(static_cast<BYTE>(value));
        out_.push_back(static_cast<BYTE>(value >> 8));
    }
    void Tag(const char *text) { Dword(FourCc(text)); }

private:
    std::vector<BYTE> &out_;
};

} // namespace

AviFile::~AviFile()
{
    Abandon();
}

// RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh, strf } }, LIST 'movi' ... }
std::vector<BYTE> AviFile::Headers() const
{
    std::vector<BYTE> out;
    out.reserve(HEADER_BYTES);
    ByteWriter b(out);
    const DWORD buffer = largest_ + 8;
    b.Tag("RIFF");
    b.Dword(end_ - 8);
    b.Tag("AVI ");
    b.Tag("LIST");
    b.Dword(192);
    b.Tag("hdrl");
    b.Tag("avih");
    b.Dword(56);
    b.Dword(1000000 / format_.fps);
    b.Dword(buffer * format_.fps); // the largest rate a reader needs
    b.Dword(0);
    b.Dword(AVIF_HASINDEX);
    b.Dword(frames_);
    b.Dword(0);
    b.Dword(1);
    b.Dword(buffer);
    b.Dword(format_.width);
    b.Dword(format_.height);
    for (int i = 0; i < 4; ++i)
        b.Dword(0);
    b.Tag("LIST");
    b.Dword(116);
    b.Tag("strl");
    b.Tag("strh");
    b.Dword(56);
    b.Tag("vids");
    b.Dword(format_.handler);
    b.Dword(0);
    b.Word(0);
    b.Word(0);
    b.Dword(0);
    b.Dword(1);
    b.Dword(format_.fps);
    b.Dword(0);
    b.Dword(frames_);
    b.Dword(buffer);
    b.Dword(0xFFFFFFFF); // no quality figure
    b.Dword(0);
    b.Word(0);
    b.Word(0);
    b.Word(static_cast<WORD>(format_.width));
    b.Word(static_cast<WORD>(format_.height));
    b.Tag("strf");
    b.Dword(40);
    b.Dword(40);
    b.Dword(format_.width);
    // Raw DIB lines go from the bottom up, as players expect; a codec's
    // frames carry their own order.
    b.Dword(format_.height);
    b.Word(1);
    b.Word(format_.bitCount);
    b.Dword(format_.compression);
    b.Dword(format_.imageBytes);
    for (int i = 0; i < 4; ++i)
        b.Dword(0);
    b.Tag("LIST");
    b.Dword(end_ - moviStart_);
    b.Tag("movi");
    return out;
}

bool AviFile::Create(const std::string &path, const AviFormat &format, std::string &error)
{
    Abandon();
    path_ = path;
    format_ = format;
    frames_ = 0;
    largest_ = format.imageBytes;
    index_.clear();
    moviStart_ = HEADER_BYTES - 4;
    end_ = HEADER_BYTES;
    file_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file_ == INVALID_HANDLE_VALUE) {
        error = FileFailure("cannot create", path, GetLastError());
        return false;
    }
    std::vector<BYTE> headers = Headers();
    return WriteAt(0, headers.data(), headers.size(), error);
}

bool AviFile::WriteAt(DWORD offset, const void *data, size_t bytes, std::string &error)
{
    if (SetFilePointer(file_, static_cast<LONG>(offset), NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        error = FileFailure("cannot write", path_, GetLastError());
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(file_, data, static_cast<DWORD>(bytes), &written, NULL) || written != bytes) {
        // A short write without an error is a full disk.
        DWORD code = GetLastError();
        error = FileFailure("cannot write", path_, code == NO_ERROR ? ERROR_DISK_FULL : code);
        return false;
    }
    return true;
}

bool AviFile::Fits(size_t bytes) const
{
    return frames_ == 0 || static_cast<double>(end_) + bytes + 8 + 16.0 * (index_.size() + 1) + INDEX_RESERVE <
                               static_cast<double>(SIZE_LIMIT);
}

bool AviFile::Write(const BYTE *data, size_t bytes, bool key, std::string &error)
{
    if (!IsOpen())
        return false;
    BYTE chunk[8];
    memcpy(chunk, &format_.chunkId, 4);
    DWORD size = static_cast<DWORD>(bytes);
    memcpy(chunk + 4, &size, 4);
    static const BYTE pad = 0;
    if (!WriteAt(end_, chunk, sizeof(chunk), error) || !WriteAt(end_ + 8, data, bytes, error) ||
        ((bytes & 1) && !WriteAt(end_ + 8 + size, &pad, 1, error)))
        return false;
    index_.push_back(IndexEntry{format_.chunkId, key ? AVIIF_KEYFRAME : 0, end_ - moviStart_, size});
    end_ += 8 + ((size + 1) & ~1u);
    if (size > largest_)
        largest_ = size;
    ++frames_;
    // About once a second of video the headers count what is on the disk.
    if (frames_ % format_.fps == 0)
        return UpdateHeaders(error);
    return true;
}

bool AviFile::UpdateHeaders(std::string &error)
{
    if (!FlushFileBuffers(file_)) {
        error = FileFailure("cannot write", path_, GetLastError());
        return false;
    }
    std::vector<BYTE> headers = Headers();
    return WriteAt(0, headers.data(), headers.size(), error);
}

bool AviFile::Close(std::string &error)
{
    if (!IsOpen())
        return true;
    std::vector<BYTE> index;
    index.reserve(8 + 16 * index_.size());
    ByteWriter b(index);
    b.Tag("idx1");
    b.Dword(static_cast<DWORD>(16 * index_.size()));
    for (const IndexEntry &entry : index_) {
        b.Dword(entry.id);
        b.Dword(entry.flags);
        b.Dword(entry.offset);
        b.Dword(entry.size);
    }
    const DWORD moviEnd = end_;
    bool ok = WriteAt(end_, index.data(), index.size(), error);
    if (ok) {
        end_ += static_cast<DWORD>(index.size());
        // The 'movi' list ends where the index begins.
        std::vector<BYTE> headers = Headers();
        DWORD moviSize = moviEnd - moviStart_;
        memcpy(&headers[HEADER_BYTES - 8], &moviSize, 4);
        ok = WriteAt(0, headers.data(), headers.size(), error);
    }
    HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file) && ok) {
        error = FileFailure("cannot write", path_, GetLastError());
        ok = false;
    }
    return ok;
}

void AviFile::Abandon()
{
    if (file_ == INVALID_HANDLE_VALUE)
        return;
    // The headers then count every frame written; they need no new room on
    // a full disk.
    std::string ignored;
    std::vector<BYTE> headers = Headers();
    WriteAt(0, headers.data(), headers.size(), ignored);
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}
