// A host that calls the sixteen exports in random order with random
// arguments, against a driver and desktop that behave at random within the
// driver's promises. Whatever happens, every result stays within its
// export's results, the host's records are written only as promised, nothing
// faults or hangs, and an uninitialised instance leaves no object behind.
//
// Reproducible: VORLIX_SEED=<n>[,<n>...] picks the seeds, VORLIX_CALLS=<n>
// the calls per seed; a failure names the seed and the calls before it.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <string>
#include <vector>

#include "random_driver.h"
#include "sim_test.h"

namespace {

enum Export {
    INITIALIZE,
    INITIALIZE2,
    UNINITIALIZE,
    ENABLE_SURFACE,
    DISABLE_SURFACE,
    SET_COMPOSITION,
    SET_TRANSPARENT_THREAD,
    GET_SURFACE_INFO,
    GET_DIRTY_INFO,
    IS_ENABLE,
    CURSOR,
    REPAIR,
    SET_DIRTY_RECT,
    ENTER_MOVIE,
    GET_MOVIE_IMAGE,
    EXIT_MOVIE,
    EXPORT_COUNT
};

const char *const EXPORT_NAMES[EXPORT_COUNT] = {
    "VorlixInitialize",       "VorlixInitialize2",  "VorlixUninitialize",        "VorlixEnableSurface",
    "VorlixDisableSurface",   "VorlixSetComposition", "VorlixSetTransparentThread", "VorlixGetSurfaceInfo",
    "VorlixGetDirtyInfo",     "VorlixIsEnable",     "VorlixCursor",              "VorlixRepair",
    "VorlixSetDirtyRect",     "VorlixEnterFullMovieMode", "VorlixGetMovieImage",   "VorlixExitFullMovieMode"};

// How often the host calls each export while it holds an instance, and while
// it holds none (then every export but the initialisers gets NULL).
const unsigned WEIGHT_WITH_INSTANCE[EXPORT_COUNT] = {2, 2, 1, 14, 3, 4, 6, 8, 60, 4, 6, 8, 8, 8, 20, 6};
const unsigned WEIGHT_WITHOUT_INSTANCE[EXPORT_COUNT] = {20, 20, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The results each export may give a live handle, besides the composition
// call's own.
std::vector<HRESULT> ResultsOf(Export which)
{
    switch (which) {
    case UNINITIALIZE:
        return {S_OK};
    case ENABLE_SURFACE:
    case DISABLE_SURFACE:
    case REPAIR:
        return {S_OK, E_FAIL, E_INVALIDARG};
    case SET_COMPOSITION:
        return {S_OK, S_FALSE, E_FAIL};
    case SET_TRANSPARENT_THREAD:
        return {S_OK};
    case GET_SURFACE_INFO:
        return {S_OK, E_FAIL, E_INVALIDARG};
    case GET_DIRTY_INFO:
        return {S_OK, E_FAIL, E_INVALIDARG, E_SURFACE_LOST, E_ACCESSDENIED};
    case CURSOR:
    case ENTER_MOVIE:
    case EXIT_MOVIE:
        return {S_OK, E_FAIL, E_SURFACE_LOST};
    case SET_DIRTY_RECT:
    case GET_MOVIE_IMAGE:
        return {S_OK, E_FAIL, E_INVALIDARG, E_SURFACE_LOST};
    default:
        return {};
    }
}

std::string Hex(unsigned long value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", value);
    return text;
}

std::string Number(long long value)
{
    return std::to_string(value);
}

std::vector<uint32_t> Seeds()
{
    std::vector<uint32_t> seeds;
    const char *text = getenv("VORLIX_SEED");
    if (text == NULL || *text == '\0')
        return {1, 2, 3, 4, 5};
    while (*text) {
        char *end;
        seeds.push_back(static_cast<uint32_t>(strtoul(text, &end, 0)));
        text = *end ? end + 1 : end;
    }
    return seeds;
}

uint32_t CallsPerSeed()
{
    const char *text = getenv("VORLIX_CALLS");
    return text && *text ? static_cast<uint32_t>(strtoul(text, NULL, 0)) : 20000;
}

std::vector<std::string> MovieFilesLeft()
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(folder) + "CAP*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// Host records filled with a pattern, so that a write the library should not
// make shows.
const UINT32 UNTOUCHED = 0xDEADBEEF;
BYTE *const UNTOUCHED_POINTER = reinterpret_cast<BYTE *>(0xDEADBEE0);

class RandomHost {
public:
    RandomHost(vsim::System &sim, uint32_t seed) : sim_(sim), world_(sim, seed), seed_(seed) {}

    void Run(uint32_t calls)
    {
        world_.SetUpDesktop();
        world_.ChooseSystem();
        for (calls_ = 0; calls_ < calls && failure_.empty(); ++calls_) {
            world_.Step();
            if (calls_ % 1024 == 0)
                vsim::ForgetRecords(sim_);
            Call();
            if (failure_.empty())
                CheckState();
        }
        if (failure_.empty() && handle_ != NULL) {
            world_.Calm();
            Trace("end of run: " + std::string(EXPORT_NAMES[UNINITIALIZE]));
            Uninitialize();
        }
    }

    const std::string &Failure() const { return failure_; }
    uint32_t Calls() const { return calls_; }
    std::string Summary() const
    {
        std::string text = "seed " + Number(seed_) + ": " + Number(calls_) + " calls, " + Number(instances_) +
                           " instances, " + Number(surfaces_) + " surfaces opened, " + Number(openCalls_) +
                           " calls on an open surface, " + Number(changes_) +
                           " changes reported, " + Number(movieModes_) + " movie modes, " + Number(frames_) +
                           " frames, " + Number(lostResults_) + " lost-surface results";
        return text;
    }
    // For a crash or an abort, where no assertion can report.
    std::string Report() const
    {
        std::string text = "random run: seed " + Number(seed_) + ", call " + Number(calls_) +
                           " (reproduce with VORLIX_SEED=" + Number(seed_) +
                           " VORLIX_CALLS=" + Number(calls_ + 1) + ")\n  driver: " + world_.Describe() +
                           "\n  last calls:";
        for (size_t i = 0; i < trace_.size(); ++i)
            text += "\n    " + trace_[(traceNext_ + i) % trace_.size()];
        return text;
    }

private:
    vsim::Random &random() { return world_.random(); }

    void Trace(const std::string &line)
    {
        std::string entry = "#" + Number(calls_) + " " + line;
        if (trace_.size() < 24) {
            trace_.push_back(entry);
        } else {
            trace_[traceNext_] = entry;
            traceNext_ = (traceNext_ + 1) % trace_.size();
        }
    }

    void Fail(const std::string &what)
    {
        if (failure_.empty())
            failure_ = what + "\n" + Report();
    }

    Export Choose()
    {
        const unsigned *weights = handle_ ? WEIGHT_WITH_INSTANCE : WEIGHT_WITHOUT_INSTANCE;
        unsigned total = 0;
        for (int i = 0; i < EXPORT_COUNT; ++i)
            total += weights[i];
        unsigned pick = random().Below(total);
        for (int i = 0; i < EXPORT_COUNT; ++i) {
            if (pick < weights[i])
                return static_cast<Export>(i);
            pick -= weights[i];
        }
        return GET_DIRTY_INFO;
    }

    // A time-out; one that would let a call wait without end gets a change
    // scheduled within it, as a desktop in use would bring one.
    DWORD Timeout()
    {
        DWORD timeout;
        switch (random().Below(20)) {
        case 0: case 1: case 2: case 3: case 4: case 5:
            timeout = 0;
            break;
        case 6: case 7: case 8: case 9: case 10: case 11:
            timeout = random().Between(1, 20);
            break;
        case 12: case 13: case 14:
            timeout = random().Between(21, 500);
            break;
        case 15:
            timeout = random().Between(1000, 5000);
            break;
        case 16:
            timeout = 0x80000000u + random().Below(0x7FFFFFFF);
            break;
        default:
            timeout = 0xFFFFFFFF;
            break;
        }
        if (timeout >= 0x10000000)
            world_.ScheduleWake();
        return timeout;
    }

    const char *Name(size_t &device)
    {
        static const std::string TOO_LONG(64, 'N');
        switch (random().Below(20)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6:
            device = 1;
            return world_.Mirror().description.c_str();
        case 7: case 8:
            device = 1;
            return world_.Mirror().id.c_str();
        case 9: case 10: case 11: case 12: case 13: case 14: case 15:
            device = 2;
            return world_.Extending().description.c_str();
        case 16:
            device = 2;
            return world_.Extending().id.c_str();
        case 17:
            return "No Such Display";
        case 18:
            return random().OneIn(2) ? NULL : "";
        default:
            return TOO_LONG.c_str();
        }
    }

    DWORD ThreadArgument()
    {
        switch (random().Below(4)) {
        case 0: return 0;
        case 1: return 0xFFFFFFFF;
        case 2: return GetCurrentThreadId();
        default: return random().Next();
        }
    }

    RECT OddRect()
    {
        switch (random().Below(6)) {
        case 0: return RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
        case 1: return RECT{500, 400, 100, 50}; // right and bottom before left and top
        case 2: return RECT{-30, -30, 5, 5};
        case 3: return RECT{7, 7, 7, 7};
        default: {
            RECT rect;
            rect.left = random().Between(-100, 2000);
            rect.top = random().Between(-100, 1200);
            rect.right = rect.left + random().Between(-50, 600);
            rect.bottom = rect.top + random().Between(-50, 400);
            return rect;
        }
        }
    }

    void Expect(Export which, HRESULT result, const std::string &call, const std::vector<HRESULT> &allowed)
    {
        Trace(call + " -> " + Hex(result));
        for (HRESULT one : allowed)
            if (result == one)
                return;
        std::string set;
        for (HRESULT one : allowed)
            set += (set.empty() ? "" : ", ") + Hex(one);
        Fail(std::string(EXPORT_NAMES[which]) + " returned " + Hex(result) + ", which is not among its results (" +
             set + ")");
    }

    void ExpectExactly(Export which, HRESULT result, HRESULT expected, const std::string &why)
    {
        if (result != expected)
            Fail(std::string(EXPORT_NAMES[which]) + " returned " + Hex(result) + " " + why + "; it should return " +
                 Hex(expected));
    }

    void Call()
    {
        Export which = Choose();
        // Now and then a live host passes NULL by mistake.
        bool nullHandle = handle_ == NULL || random().OneIn(40);
        if (which != INITIALIZE && which != INITIALIZE2 && nullHandle) {
            CallWithNullHandle(which);
            return;
        }
        switch (which) {
        case INITIALIZE:
        case INITIALIZE2:
            Initialize(which);
            break;
        case UNINITIALIZE:
            Uninitialize();
            break;
        default:
            CallWithHandle(which);
            break;
        }
    }

    void CallWithNullHandle(Export which)
    {
        SurfaceInfo info;
        DirtyInfo dirty;
        MovieImage image;
        RECT rect = {0, 0, 8, 8};
        LONG result = 0;
        switch (which) {
        case UNINITIALIZE: result = VorlixUninitialize(NULL); break;
        case ENABLE_SURFACE: result = VorlixEnableSurface(NULL, 1024, 768, TRUE); break;
        case DISABLE_SURFACE: result = VorlixDisableSurface(NULL); break;
        case SET_COMPOSITION: result = VorlixSetComposition(NULL, 0); break;
        case SET_TRANSPARENT_THREAD: result = VorlixSetTransparentThread(NULL, 0); break;
        case GET_SURFACE_INFO: result = VorlixGetSurfaceInfo(NULL, &info); break;
        case GET_DIRTY_INFO: result = VorlixGetDirtyInfo(NULL, &dirty, 0xFFFFFFFF); break;
        case IS_ENABLE: result = VorlixIsEnable(NULL); break;
        case CURSOR: result = VorlixCursor(NULL, TRUE); break;
        case REPAIR: result = VorlixRepair(NULL); break;
        case SET_DIRTY_RECT: result = VorlixSetDirtyRect(NULL, &rect); break;
        case ENTER_MOVIE: result = VorlixEnterFullMovieMode(NULL); break;
        case GET_MOVIE_IMAGE: result = VorlixGetMovieImage(NULL, &image, 0xFFFFFFFF); break;
        case EXIT_MOVIE: result = VorlixExitFullMovieMode(NULL); break;
        default: break;
        }
        Expect(which, result, std::string(EXPORT_NAMES[which]) + "(NULL, ...)", {E_HANDLE});
    }

    void Initialize(Export which)
    {
        size_t device = 0;
        const char *name = Name(device);
        DWORD thread = 0;
        LONG repairMode = 1;
        if (which == INITIALIZE2) {
            thread = ThreadArgument();
            repairMode = random().OneIn(2) ? 1 : static_cast<LONG>(random().Below(3));
        }
        if (handle_ == NULL)
            world_.ChooseSystem();
        const vsim::LiveCounts before = sim_.objects.Live();
        SetLastError(0xBAD);
        VorlixHandle handle =
            which == INITIALIZE ? VorlixInitialize(name) : VorlixInitialize2(name, thread, repairMode);
        DWORD error = GetLastError();
        std::string call = std::string(EXPORT_NAMES[which]) + "(\"" + (name ? name : "(null)") + "\"" +
                           (which == INITIALIZE2 ? ", " + Hex(thread) + ", " + Number(repairMode) : "") + ")";
        Trace(call + " -> " + (handle ? "handle" : "NULL") + ", last error " + Number(error));

        if (handle != NULL) {
            if (error != 0)
                Fail(call + " succeeded with the last-error value " + Number(error) + "; it should be 0");
            if (device == 0)
                Fail(call + " opened an instance on a name no device has");
            if (handle_ == NULL) {
                handle_ = handle;
                device_ = device;
                name_ = name;
                ++instances_;
                return;
            }
            // Another name string for the device of the live instance: a second
            // instance is allowed; it is closed at once and must leave the
            // first instance's objects as they were.
            if (name_ == name) // a live instance's name is never NULL
                Fail(call + " opened a second instance on the name string of a live one");
            HRESULT closed = VorlixUninitialize(handle);
            Trace("VorlixUninitialize(second instance) -> " + Hex(closed));
            if (closed != S_OK)
                Fail("VorlixUninitialize of a second instance returned " + Hex(closed));
            if (sim_.objects.Live() != before)
                Fail("a second instance, opened and closed, changed the live objects from " + before.Describe() +
                     " to " + sim_.objects.Live().Describe());
            return;
        }

        // Which codes a failure may carry: an injected failure of the first
        // events or of the mutex comes before the test of the name.
        std::vector<DWORD> allowed = {ERROR_OUTOFMEMORY};
        if (name == NULL || strlen(name) >= 64)
            allowed.push_back(ERROR_INVALID_PARAMETER);
        else if (device == 0)
            allowed.insert(allowed.end(), {ERROR_ACCESS_DENIED, ERROR_NOT_FOUND});
        else
            allowed.push_back(ERROR_ACCESS_DENIED);
        bool known = false;
        for (DWORD code : allowed)
            known = known || code == error;
        if (!known)
            Fail(call + " failed with the last-error value " + Number(error) + ", which is not one it can give");
        if (handle_ != NULL && name != NULL && name_ == name && error != ERROR_ACCESS_DENIED && error != ERROR_OUTOFMEMORY)
            Fail(call + " on the name of a live instance failed with " + Number(error) + "; it should be 5");
        if (sim_.objects.Live() != before)
            Fail(call + " failed and left objects behind: " + before.Describe() + " before, " +
                 sim_.objects.Live().Describe() + " after");
    }

    void Uninitialize()
    {
        HRESULT result = VorlixUninitialize(handle_);
        Expect(UNINITIALIZE, result, "VorlixUninitialize(handle)", ResultsOf(UNINITIALIZE));
        handle_ = NULL;
        vsim::LiveCounts live = sim_.objects.Live();
        if (live.Total() != 0)
            Fail("after VorlixUninitialize objects are still live: " + live.Describe());
        std::vector<std::string> files = MovieFilesLeft();
        if (!files.empty())
            Fail("after VorlixUninitialize the movie file " + files.front() + " is left in the temporary folder");
        CheckEnableAllowedGone("after VorlixUninitialize");
    }

    void CheckEnableAllowedGone(const std::string &when)
    {
        const vsim::DisplayDevice &device = device_ == 1 ? world_.Mirror() : world_.Extending();
        if (vtest::ReadDword(HKEY_LOCAL_MACHINE, vtest::DeviceKeyPath(device), "EnableAllowed") != -1)
            Fail(when + " \"EnableAllowed\" is still set for " + device.description + ", with no surface open");
    }

    void CallWithHandle(Export which)
    {
        const LONG open = VorlixIsEnable(handle_);
        if (open != 0 && open != 1) {
            Fail("VorlixIsEnable returned " + Hex(open) + " for a live handle; it is 0 or 1");
            return;
        }
        openCalls_ += open;
        const bool nullRecord = random().OneIn(12);
        HRESULT result = S_OK;
        std::string call = EXPORT_NAMES[which];
        std::vector<HRESULT> allowed = ResultsOf(which);
        switch (which) {
        case ENABLE_SURFACE: {
            static const UINT32 SIZES[][2] = {{1024, 768}, {800, 600}, {1366, 768}, {1920, 1080}, {640, 480},
                                              {1280, 720}, {1001, 77}, {1, 1},      {1366, 5}};
            UINT32 width, height;
            switch (random().Below(10)) {
            case 6: case 7:
                width = random().Between(1, 2000);
                height = random().Between(1, 1200);
                break;
            case 8:
                width = random().OneIn(2) ? 0 : 1024;
                height = width ? 0 : 768;
                break;
            case 9: {
                static const UINT32 HUGE_SIDES[] = {0xFFFFFFFF, 40000, 0x10000, 32768};
                width = HUGE_SIDES[random().Below(4)];
                height = random().OneIn(2) ? 768 : HUGE_SIDES[random().Below(4)];
                break;
            }
            default: {
                const UINT32 *size = SIZES[random().Below(9)];
                width = size[0];
                height = size[1];
                break;
            }
            }
            static const BOOL CURSORS[] = {0, 1, 2, -1};
            BOOL cursor = CURSORS[random().Below(4)];
            result = VorlixEnableSurface(handle_, width, height, cursor);
            call += "(handle, " + Number(width) + ", " + Number(height) + ", " + Number(cursor) + ")";
            Expect(which, result, call, allowed);
            if ((VorlixIsEnable(handle_) == 1) != (result == S_OK))
                Fail(call + " returned " + Hex(result) + " and left VorlixIsEnable " +
                     Number(VorlixIsEnable(handle_)));
            surfaces_ += result == S_OK;
            return;
        }
        case DISABLE_SURFACE:
            result = VorlixDisableSurface(handle_);
            Expect(which, result, call + "(handle)", allowed);
            if (VorlixIsEnable(handle_) != 0)
                Fail("VorlixDisableSurface left the surface open");
            return;
        case SET_COMPOSITION: {
            static const UINT ENABLES[] = {0, 1, 2, 0xFFFFFFFF};
            UINT enable = ENABLES[random().Below(4)];
            result = VorlixSetComposition(handle_, enable);
            allowed.push_back(sim_.modules.dwmResult);
            Expect(which, result, call + "(handle, " + Number(enable) + ")", allowed);
            return;
        }
        case SET_TRANSPARENT_THREAD: {
            DWORD thread = ThreadArgument();
            result = VorlixSetTransparentThread(handle_, thread);
            Expect(which, result, call + "(handle, " + Hex(thread) + ")", allowed);
            return;
        }
        case GET_SURFACE_INFO: {
            SurfaceInfo info;
            result = VorlixGetSurfaceInfo(handle_, nullRecord ? NULL : &info);
            Expect(which, result, call + (nullRecord ? "(handle, NULL)" : "(handle, &info)"), allowed);
            ExpectExactly(which, result, !open ? E_FAIL : nullRecord ? E_INVALIDARG : S_OK,
                          open ? "on an open surface" : "on a closed surface");
            return;
        }
        case GET_DIRTY_INFO:
            GetDirtyInfo(open, nullRecord);
            return;
        case IS_ENABLE: {
            LONG enabled = VorlixIsEnable(handle_);
            Trace(call + "(handle) -> " + Number(enabled));
            if (enabled != open)
                Fail("VorlixIsEnable gave " + Number(enabled) + " right after it gave " + Number(open));
            return;
        }
        case CURSOR: {
            BOOL flag = random().OneIn(2) ? random().Below(3) : -1;
            result = VorlixCursor(handle_, flag);
            Expect(which, result, call + "(handle, " + Number(flag) + ")", allowed);
            if (!open)
                ExpectExactly(which, result, E_FAIL, "on a closed surface");
            return;
        }
        case REPAIR:
            result = VorlixRepair(handle_);
            Expect(which, result, call + "(handle)", allowed);
            return;
        case SET_DIRTY_RECT: {
            RECT rect = OddRect();
            result = VorlixSetDirtyRect(handle_, nullRecord ? NULL : &rect);
            Expect(which, result,
                   call + (nullRecord ? "(handle, NULL)"
                                      : "(handle, {" + Number(rect.left) + ", " + Number(rect.top) + ", " +
                                            Number(rect.right) + ", " + Number(rect.bottom) + "})"),
                   allowed);
            if (!open || nullRecord)
                ExpectExactly(which, result, !open ? E_FAIL : E_INVALIDARG,
                              !open ? "on a closed surface" : "for a NULL rectangle");
            return;
        }
        case ENTER_MOVIE:
            result = VorlixEnterFullMovieMode(handle_);
            Expect(which, result, call + "(handle)", allowed);
            if (!open)
                ExpectExactly(which, result, E_FAIL, "on a closed surface");
            movieModes_ += result == S_OK;
            return;
        case GET_MOVIE_IMAGE:
            GetMovieImage(open, nullRecord);
            return;
        case EXIT_MOVIE:
            result = VorlixExitFullMovieMode(handle_);
            Expect(which, result, call + "(handle)", allowed);
            if (!open)
                ExpectExactly(which, result, E_FAIL, "on a closed surface");
            return;
        default:
            return;
        }
    }

    void GetDirtyInfo(LONG open, bool nullRecord)
    {
        DWORD timeout = Timeout();
        DirtyInfo info = {UNTOUCHED, UNTOUCHED_POINTER};
        HRESULT result = VorlixGetDirtyInfo(handle_, nullRecord ? NULL : &info, timeout);
        Expect(GET_DIRTY_INFO, result,
               std::string("VorlixGetDirtyInfo(handle, ") + (nullRecord ? "NULL" : "&info") + ", " + Hex(timeout) +
                   ") -> dirty " + Hex(info.dirty),
               ResultsOf(GET_DIRTY_INFO));
        if (!open || nullRecord) {
            ExpectExactly(GET_DIRTY_INFO, result, !open ? E_FAIL : E_INVALIDARG,
                          !open ? "on a closed surface" : "for a NULL record");
            return;
        }
        if (result == E_FAIL || result == E_SURFACE_LOST) {
            lostResults_ += result == E_SURFACE_LOST;
            if (info.dirty != UNTOUCHED || info.map != UNTOUCHED_POINTER)
                Fail("VorlixGetDirtyInfo failed with " + Hex(result) + " and wrote the host's record");
            return;
        }
        if (info.dirty == 0) {
            if (result != S_OK)
                Fail("VorlixGetDirtyInfo reported no change with " + Hex(result));
            if (info.map != UNTOUCHED_POINTER)
                Fail("VorlixGetDirtyInfo reported no change and wrote map");
            return;
        }
        if (info.dirty != 1) {
            Fail("VorlixGetDirtyInfo set dirty to " + Hex(info.dirty) + "; it is 0 or 1");
            return;
        }
        ++changes_;
        if (info.map != sim_.driver.BlockMap()) {
            Fail("VorlixGetDirtyInfo handed out a map that is not the driver's block map");
            return;
        }
        // The host reads the whole map.
        SurfaceInfo surface;
        if (VorlixGetSurfaceInfo(handle_, &surface) == S_OK) {
            sum_ += info.map[0] + info.map[surface.mapPitch * surface.blockRows - 1];
            if (result == E_ACCESSDENIED && surface.pixels == sim_.driver.Image())
                Fail("VorlixGetDirtyInfo reported a failed copy on a surface whose image the driver keeps");
        }
    }

    void GetMovieImage(LONG open, bool nullRecord)
    {
        DWORD timeout = Timeout();
        MovieImage image;
        image.status = UNTOUCHED;
        for (UINT32 &word : image.frameInfo)
            word = UNTOUCHED;
        image.frame = UNTOUCHED_POINTER;
        HRESULT result = VorlixGetMovieImage(handle_, nullRecord ? NULL : &image, timeout);
        Expect(GET_MOVIE_IMAGE, result,
               std::string("VorlixGetMovieImage(handle, ") + (nullRecord ? "NULL" : "&image") + ", " + Hex(timeout) +
                   ") -> status " + Hex(image.status),
               ResultsOf(GET_MOVIE_IMAGE));
        if (!open) {
            ExpectExactly(GET_MOVIE_IMAGE, result, E_FAIL, "on a closed surface");
            return;
        }
        if (result != S_OK || nullRecord)
            return;
        if (image.status != UNTOUCHED && image.status > 4)
            Fail("VorlixGetMovieImage set status " + Hex(image.status) + "; it passes on 0 to 4 only");
        if (image.frame == UNTOUCHED_POINTER) {
            Fail("VorlixGetMovieImage succeeded without writing frame");
            return;
        }
        if (image.frame != NULL) {
            if (image.status != 1 && image.status != 2)
                Fail("VorlixGetMovieImage handed out a frame with status " + Hex(image.status));
            // The host reads the frame where the driver put it.
            sum_ += *image.frame;
            ++frames_;
        }
    }

    // After every call: nothing released that was not made, nothing kept
    // beyond what one instance holds, and an open surface readable end to end.
    void CheckState()
    {
        if (sim_.objects.strayReleases != 0) {
            Fail("the library released " + Number(sim_.objects.strayReleases) + " handles it never made");
            return;
        }
        vsim::LiveCounts live = sim_.objects.Live();
        if (handle_ == NULL) {
            if (live.Total() != 0)
                Fail("with no instance objects are live: " + live.Describe());
            return;
        }
        // Two events, the name's and the device's mutexes, dwmapi; the
        // driver's DC, and either the desktop's DC, the shadow image, the
        // band's memory seen in at most six shapes of 8 to 256 lines and the
        // pointer's image, each image with its DC, or the overlay's five
        // kept captures with theirs; the movie file, mapping and view.
        static const int MOST[vsim::OBJECT_KIND_COUNT] = {2, 2, 10, 8, 1, 1, 2, 1};
        for (int kind = 0; kind < vsim::OBJECT_KIND_COUNT; ++kind)
            if (live.counts[kind] > MOST[kind]) {
                Fail("one instance holds more objects than it can use: " + live.Describe());
                return;
            }
        if (VorlixIsEnable(handle_) != 1) {
            CheckEnableAllowedGone("with the surface closed");
            return;
        }
        SurfaceInfo info;
        HRESULT result = VorlixGetSurfaceInfo(handle_, &info);
        if (result != S_OK || info.pixels == NULL) {
            Fail("an open surface gave VorlixGetSurfaceInfo " + Hex(result) + " and pixels " +
                 Hex(reinterpret_cast<UINT_PTR>(info.pixels)));
            return;
        }
        const vsim::Driver &driver = sim_.driver;
        if (!driver.Open() || info.surfaceWidth != driver.Width() || info.surfaceHeight != driver.Height() ||
            info.mapPitch != driver.MapPitch() || info.blockRows != driver.BlockRows()) {
            Fail("the library's surface (" + Number(info.surfaceWidth) + "x" + Number(info.surfaceHeight) +
                 ") is not the driver's (" + (driver.Open() ? "" : "closed, ") + Number(driver.Width()) + "x" +
                 Number(driver.Height()) + ")");
            return;
        }
        // The host reads the first and the last pixel.
        const BYTE *last = info.pixels + (info.surfaceHeight - 1) * info.surfacePitch + 3 * info.surfaceWidth - 1;
        sum_ += info.pixels[0] + *last;
    }

    vsim::System &sim_;
    vsim::RandomDriver world_;
    uint32_t seed_;
    uint32_t calls_ = 0;
    VorlixHandle handle_ = NULL;
    size_t device_ = 0;
    std::string name_;
    std::string failure_;
    std::vector<std::string> trace_;
    size_t traceNext_ = 0;
    unsigned instances_ = 0, surfaces_ = 0, openCalls_ = 0, changes_ = 0, movieModes_ = 0, frames_ = 0, lostResults_ = 0;
    volatile unsigned sum_ = 0; // what the host read, so that the reads are made
};

// A fault or an abort (a hang the clock caught) ends the program before any
// assertion can speak; the run's seed and last calls are told first.
const RandomHost *running = NULL;

LONG WINAPI TellFault(EXCEPTION_POINTERS *exception)
{
    if (running)
        fprintf(stderr, "fault 0x%08lX at %p\n%s\n", exception->ExceptionRecord->ExceptionCode,
                exception->ExceptionRecord->ExceptionAddress, running->Report().c_str());
    fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

void TellAbort(int)
{
    if (running)
        fprintf(stderr, "%s\n", running->Report().c_str());
    fflush(stderr);
}

class RandomRunTest : public vtest::SimTest {};

TEST_F(RandomRunTest, RandomDriverAndHostKeepEveryResultInItsSetAndLeakNothing)
{
    SetUnhandledExceptionFilter(TellFault);
    signal(SIGABRT, TellAbort);
    const std::vector<uint32_t> seeds = Seeds();
    const uint32_t calls = CallsPerSeed();
    unsigned long long total = 0;
    std::string seedList;
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (i > 0) {
            TearDown();
            SetUp();
        }
        printf("random run: seed %u, %u calls\n", seeds[i], calls);
        fflush(stdout);
        RandomHost host(sim, seeds[i]);
        running = &host;
        host.Run(calls);
        running = NULL;
        total += host.Calls();
        seedList += (seedList.empty() ? "" : ",") + Number(seeds[i]);
        printf("  %s\n", host.Summary().c_str());
        EXPECT_EQ("", host.Failure());
    }
    printf("random run: %llu calls made, seeds %s, objects live at the end: %s, stray releases %d\n", total,
           seedList.c_str(), sim.objects.Live().Describe().c_str(), sim.objects.strayReleases);
    EXPECT_EQ(0, sim.objects.Live().Total());
    EXPECT_EQ(0, sim.objects.strayReleases);
}

} // namespace
