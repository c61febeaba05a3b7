// Owned<Traits>: one kernel or GDI object, released once by its owner when
// it is reset or destroyed. The library links no C++ runtime, so this is all
// inline and plain: no exceptions, no moves, no allocation.
#pragma once

#include <windows.h>

template <typename Traits> class Owned {
public:
    typedef typename Traits::Type Type;

    Owned() : value(Traits::Empty()) {}
    explicit Owned(Type held) : value(held) {}
    ~Owned() { Reset(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    Type Get() const { return value; }
    bool Valid() const { return value != Traits::Empty(); }
    // Releases what is held, then holds the new value.
    void Reset(Type held = Traits::Empty())
    {
        if (Valid())
            Traits::Release(value);
        value = held;
    }

private:
    Type value;
};

// The usual kind: NULL is empty, and Free releases anything else.
template <typename T, void (*Free)(T)> struct NullIsEmpty {
    typedef T Type;
    static T Empty() { return NULL; }
    static void Release(T held) { Free(held); }
};

// CreateFile's failure is INVALID_HANDLE_VALUE, not NULL.
struct FileHandleTraits {
    typedef HANDLE Type;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Release(HANDLE handle) { CloseHandle(handle); }
};

inline void CloseKernelHandle(HANDLE handle) { CloseHandle(handle); }
inline void UnmapView(BYTE *view) { UnmapViewOfFile(view); }
// The process heap stands in for operator new, whose allocator is prebuilt
// for later processors than the library runs on.
inline void FreeHeapBlock(BYTE *block) { HeapFree(GetProcessHeap(), 0, block); }
inline void UnloadModule(HMODULE module) { FreeLibrary(module); }
// For contexts of CreateDC and CreateCompatibleDC; the library takes none
// from GetDC, which only the thread that took it may release.
inline void DeleteContext(HDC dc) { DeleteDC(dc); }
inline void DeleteBitmapObject(HBITMAP bitmap) { DeleteObject(bitmap); }

typedef Owned<NullIsEmpty<HANDLE, CloseKernelHandle> > OwnedHandle;
typedef Owned<FileHandleTraits> OwnedFile;
typedef Owned<NullIsEmpty<BYTE *, UnmapView> > OwnedView;
typedef Owned<NullIsEmpty<BYTE *, FreeHeapBlock> > OwnedHeapBlock;
typedef Owned<NullIsEmpty<HMODULE, UnloadModule> > OwnedModule;
typedef Owned<NullIsEmpty<HDC, DeleteContext> > OwnedDc;
typedef Owned<NullIsEmpty<HBITMAP, DeleteBitmapObject> > OwnedBitmap;
