// Full movie mode: the driver hands whole frames over through a temporary
// file that it and the library both map.
#include <string.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "sim_test.h"

namespace {

const int ESC_SURFACE_OPEN = 0x10001;
const int ESC_SURFACE_CLOSE = 0x10002;
const int ESC_MOVIE_BEGIN = 0x1000A;
const int ESC_MOVIE_FRAME = 0x1000B;
const int ESC_MOVIE_END = 0x1000C;
const int ESC_PING = 0x10014;

const UINT32 MOVIE_FILE_SIZE = 4096;

std::string TempFolder()
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return folder;
}

// Candidate n of the movie file, as the system names it.
std::string MovieFileName(UINT number)
{
    char name[MAX_PATH];
    GetTempFileNameA(TempFolder().c_str(), "CAP", number, name);
    return name;
}

// Every CAP*.tmp in the temporary folder.
std::vector<std::string> MovieFilesLeft()
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((TempFolder() + "CAP*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

void CreateMovieFile(const std::string &name)
{
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD written;
    WriteFile(file, "left behind", 11, &written, NULL);
    CloseHandle(file);
}

bool FileExists(const std::string &name)
{
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A host record the library should leave alone where it writes nothing.
MovieImage Untouched()
{
    MovieImage image;
    image.status = 0xDEAD;
    for (int i = 0; i < 6; ++i)
        image.frameInfo[i] = 0xA0 + i;
    image.frame = reinterpret_cast<BYTE *>(0x1234);
    return image;
}

bool SameRecord(const MovieImage &a, const MovieImage &b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

std::vector<BYTE> Bytes(const char *text)
{
    return std::vector<BYTE>(text, text + strlen(text));
}

vsim::MovieFrameAnswer Frame(UINT32 status, UINT32 offset = 0, UINT32 info = 0x51)
{
    vsim::MovieFrameAnswer frame;
    frame.status = status;
    frame.frameOffset = offset;
    for (int i = 0; i < 6; ++i)
        frame.frameInfo[i] = info + i;
    return frame;
}

// An instance on a mirror with its surface open; movie mode is entered by
// each test.
class MovieTest : public vtest::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        AddMirror();
        handle = Open();
        ASSERT_NE(handle, (VorlixHandle)NULL);
        instanceCounts = sim.objects.Live();
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        surfaceCounts = sim.objects.Live();
        sim.driver.log.clear();
    }

    void TearDown() override
    {
        EXPECT_EQ(0, sim.driver.escapesElsewhere) << "escapes were sent to a device context not the driver's";
        if (handle != NULL)
            VorlixUninitialize(handle);
        for (const std::string &name : MovieFilesLeft())
            DeleteFileA((TempFolder() + name).c_str());
        SimTest::TearDown();
    }

    // The driver asks to be waited for: the surface is opened again with
    // waitMovieEvent set.
    void ReopenWithMovieEvent()
    {
        sim.driver.reply.waitMovieEvent = true;
        ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        sim.driver.log.clear();
    }

    void Enter()
    {
        sim.driver.movieFileSize = MOVIE_FILE_SIZE;
        ASSERT_EQ(S_OK, VorlixEnterFullMovieMode(handle));
        sim.driver.log.clear();
    }

    std::vector<int> Codes() const
    {
        std::vector<int> codes;
        for (const vsim::EscapeRecord &record : sim.driver.log)
            codes.push_back(record.code);
        return codes;
    }

    std::vector<std::string> OfferedNames() const
    {
        std::vector<std::string> names;
        for (const vsim::EscapeRecord &record : sim.driver.log)
            if (record.code == ESC_MOVIE_BEGIN)
                names.push_back(std::string(reinterpret_cast<const char *>(record.input.data()),
                                            strnlen(reinterpret_cast<const char *>(record.input.data()),
                                                    record.input.size())));
        return names;
    }

    VorlixHandle handle = NULL;
    vsim::LiveCounts instanceCounts, surfaceCounts;
};

// ------------------------------------------------------------ entering

TEST_F(MovieTest, TenthNameIsUsedAfterNineRefusals)
{
    for (int n = 1; n <= 9; ++n)
        sim.driver.movieNameResults[n] = -2;
    sim.driver.movieNameResults[10] = 0;

    ASSERT_EQ(S_OK, VorlixEnterFullMovieMode(handle));

    std::vector<std::string> offered = OfferedNames();
    ASSERT_EQ(10u, offered.size()) << "the library offered " << Joined(offered);
    for (UINT n = 1; n <= 10; ++n)
        EXPECT_EQ(MovieFileName(n), offered[n - 1]) << "name number " << n;
    for (const vsim::EscapeRecord &record : sim.driver.log)
        EXPECT_EQ(260u, record.input.size()) << "each name goes in a 260-byte buffer";
    EXPECT_EQ(0, sim.driver.Count(ESC_PING)) << "refusals with -2 are no failure";
    EXPECT_EQ(MovieFileName(10), sim.driver.moviePath);

    // The tenth file is the one mapped: a frame written into it is read there.
    sim.driver.DeliverMovieFrame(Bytes("tenth"), 1, 16);
    MovieImage image = Untouched();
    ASSERT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 0));
    ASSERT_NE(image.frame, (BYTE *)NULL);
    EXPECT_EQ(0, memcmp(image.frame, "tenth", 5));

    sim.driver.log.clear();
    EXPECT_EQ(S_OK, VorlixExitFullMovieMode(handle));
    EXPECT_EQ(std::vector<int>{ESC_MOVIE_END}, Codes());
    EXPECT_EQ(std::vector<std::string>(), MovieFilesLeft()) << "left after exit: " << Joined(MovieFilesLeft());
}

TEST_F(MovieTest, AllTenNamesRefusedFailsWithoutLivenessCheck)
{
    for (int n = 1; n <= 10; ++n)
        sim.driver.movieNameResults[n] = -2;

    EXPECT_EQ(E_FAIL, VorlixEnterFullMovieMode(handle));

    EXPECT_EQ(10, sim.driver.Count(ESC_MOVIE_BEGIN));
    EXPECT_EQ(0, sim.driver.Count(ESC_PING)) << "ten refusals must not ask whether the driver lives";
    EXPECT_EQ(0, sim.driver.Count(ESC_MOVIE_END)) << "no name was accepted, so there is nothing to end";
    EXPECT_EQ(surfaceCounts, sim.objects.Live()) << sim.objects.Live().Describe();
    EXPECT_EQ(std::vector<std::string>(), MovieFilesLeft()) << Joined(MovieFilesLeft());
    MovieImage image = Untouched();
    EXPECT_EQ(E_FAIL, VorlixGetMovieImage(handle, &image, 0)) << "movie mode must have stayed off";
}

TEST_F(MovieTest, ZeroFromTheDriverAcceptsTheName)
{
    sim.driver.movieNameResults[1] = 0;
    EXPECT_EQ(S_OK, VorlixEnterFullMovieMode(handle));
    EXPECT_EQ(1, sim.driver.Count(ESC_MOVIE_BEGIN)) << "0 accepts; no second name should be offered";
    vsim::LiveCounts live = sim.objects.Live();
    EXPECT_EQ(surfaceCounts[vsim::ObjectKind::File] + 1, live[vsim::ObjectKind::File]);
    EXPECT_EQ(surfaceCounts[vsim::ObjectKind::Mapping] + 1, live[vsim::ObjectKind::Mapping]);
    EXPECT_EQ(surfaceCounts[vsim::ObjectKind::View] + 1, live[vsim::ObjectKind::View]);
}

// A temporary folder whose path does not fit in MAX_PATH gives no name to
// offer: nothing is sent and nothing is read past the unwritten buffer.
TEST_F(MovieTest, NoTemporaryFolderMeansNoMovieMode)
{
    char saved[MAX_PATH * 2] = "";
    DWORD savedLength = GetEnvironmentVariableA("TMP", saved, sizeof(saved));
    // The folder must exist for the system to take it; three levels of 100
    // characters make a path longer than MAX_PATH.
    std::string tooLong = "C:";
    for (char level : {'a', 'b', 'c'}) {
        tooLong += "\\" + std::string(100, level);
        CreateDirectoryW(std::wstring(L"\\\\?\\" + std::wstring(tooLong.begin(), tooLong.end())).c_str(), NULL);
    }
    SetEnvironmentVariableA("TMP", tooLong.c_str());
    SetEnvironmentVariableA("TEMP", tooLong.c_str());
    char probe[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, probe);
    HRESULT result = VorlixEnterFullMovieMode(handle);
    SetEnvironmentVariableA("TMP", savedLength ? saved : NULL);
    SetEnvironmentVariableA("TEMP", savedLength ? saved : NULL);
    if (length != 0 && length < MAX_PATH)
        GTEST_SKIP() << "this system's GetTempPathA does not follow TMP";

    EXPECT_EQ(E_FAIL, result);
    EXPECT_EQ(0, sim.driver.Count(ESC_MOVIE_BEGIN)) << "a name was offered without a temporary folder";
    EXPECT_EQ(surfaceCounts, sim.objects.Live()) << sim.objects.Live().Describe();
}

// A result other than -2 ends the search at once under the failure rule.
TEST_F(MovieTest, OtherNegativeAnswersEndTheSearchByTheFailureRule)
{
    struct Case {
        int answer;
        bool pingAnswers;
        HRESULT expected;
    } cases[] = {
        {-1, true, E_FAIL},
        {-1, false, E_SURFACE_LOST},
        {-3, true, E_FAIL},
        {INT_MIN, false, E_SURFACE_LOST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("driver answers " + std::to_string(c.answer) + (c.pingAnswers ? ", alive" : ", dead"));
        sim.driver.log.clear();
        sim.driver.pingAnswers = c.pingAnswers;
        sim.driver.movieNameResults.clear();
        sim.driver.movieNameResults[1] = -2;
        sim.driver.movieNameResults[2] = c.answer;

        EXPECT_EQ(c.expected, VorlixEnterFullMovieMode(handle));

        EXPECT_EQ(2, sim.driver.Count(ESC_MOVIE_BEGIN)) << "no name may be tried after a failure";
        EXPECT_EQ(1, sim.driver.Count(ESC_PING));
        EXPECT_EQ(0, sim.driver.Count(ESC_MOVIE_END));
        EXPECT_EQ(surfaceCounts, sim.objects.Live()) << sim.objects.Live().Describe();
        EXPECT_EQ(std::vector<std::string>(), MovieFilesLeft()) << Joined(MovieFilesLeft());
    }
}

// Once a name is accepted, any failure to open, size, map or view the file
// is cleaned up completely and the driver is told to end.
TEST_F(MovieTest, FileThatCannotBeMappedIsCleanedUp)
{
    struct Case {
        const char *what;
        DWORD fileSize;
        const char *failingCall;
    } cases[] = {
        {"empty file", 0, NULL},
        {"CreateFileA fails", MOVIE_FILE_SIZE, "CreateFileA"},
        {"CreateFileMappingA fails", MOVIE_FILE_SIZE, "CreateFileMappingA"},
        {"MapViewOfFile fails", MOVIE_FILE_SIZE, "MapViewOfFile"},
        // Without the file's size no frame offset can be checked.
        {"GetFileSize fails", MOVIE_FILE_SIZE, "GetFileSize"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim.driver.log.clear();
        sim.driver.movieFileSize = c.fileSize;
        if (c.failingCall)
            sim.objects.FailCalls(c.failingCall);

        EXPECT_EQ(E_FAIL, VorlixEnterFullMovieMode(handle));

        EXPECT_EQ((std::vector<int>{ESC_MOVIE_BEGIN, ESC_MOVIE_END}), Codes())
            << "after the accepted name only ESC_MOVIE_END should follow";
        EXPECT_EQ(surfaceCounts, sim.objects.Live()) << "leaked: " << sim.objects.Live().Describe();
        EXPECT_EQ(0, sim.objects.strayReleases);
        EXPECT_FALSE(FileExists(MovieFileName(1))) << "the accepted file should have been deleted";

        sim.driver.log.clear();
        EXPECT_EQ(E_FAIL, VorlixExitFullMovieMode(handle)) << "movie mode must have stayed off";
        EXPECT_TRUE(sim.driver.log.empty());
    }
}

// Decision (a): entering again ends the earlier movie mode first.
TEST_F(MovieTest, EnteringAgainEndsTheEarlierMovieModeFirst)
{
    Enter();
    vsim::LiveCounts inMovieMode = sim.objects.Live();
    sim.driver.movieNameResults[1] = -2; // the driver now wants another name

    EXPECT_EQ(S_OK, VorlixEnterFullMovieMode(handle));

    EXPECT_EQ((std::vector<int>{ESC_MOVIE_END, ESC_MOVIE_BEGIN, ESC_MOVIE_BEGIN}), Codes());
    EXPECT_FALSE(FileExists(MovieFileName(1))) << "the earlier file should be gone";
    EXPECT_TRUE(FileExists(MovieFileName(2)));
    EXPECT_EQ(inMovieMode, sim.objects.Live()) << "the earlier file, mapping and view must have been released: "
                                                 << sim.objects.Live().Describe();

    sim.driver.DeliverMovieFrame(Bytes("second"));
    MovieImage image = Untouched();
    ASSERT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 0));
    ASSERT_NE(image.frame, (BYTE *)NULL);
    EXPECT_EQ(0, memcmp(image.frame, "second", 6)) << "the frame should be read from the new file";

    EXPECT_EQ(S_OK, VorlixExitFullMovieMode(handle));
    EXPECT_EQ(surfaceCounts, sim.objects.Live()) << sim.objects.Live().Describe();
    EXPECT_EQ(std::vector<std::string>(), MovieFilesLeft()) << Joined(MovieFilesLeft());
}

// --------------------------------------------------------- preconditions

TEST_F(MovieTest, OperationsOnAClosedSurfaceOrOutsideMovieModeFailAndSendNothing)
{
    MovieImage image = Untouched();
    EXPECT_EQ(E_FAIL, VorlixGetMovieImage(handle, NULL, 0)) << "movie mode off comes before the NULL test";
    EXPECT_EQ(E_FAIL, VorlixGetMovieImage(handle, &image, 0));
    EXPECT_EQ(E_FAIL, VorlixExitFullMovieMode(handle));
    EXPECT_TRUE(sim.driver.log.empty());

    Enter();
    EXPECT_EQ(E_INVALIDARG, VorlixGetMovieImage(handle, NULL, 0));
    EXPECT_TRUE(sim.driver.log.empty());

    ASSERT_EQ(S_OK, VorlixDisableSurface(handle));
    sim.driver.log.clear();
    EXPECT_EQ(E_FAIL, VorlixGetMovieImage(handle, NULL, 0)) << "a closed surface comes before the NULL test";
    EXPECT_EQ(E_FAIL, VorlixGetMovieImage(handle, &image, 0));
    EXPECT_EQ(E_FAIL, VorlixExitFullMovieMode(handle));
    EXPECT_EQ(E_FAIL, VorlixEnterFullMovieMode(handle));
    EXPECT_TRUE(sim.driver.log.empty()) << sim.driver.log.size() << " escapes sent on a closed surface";
    EXPECT_TRUE(SameRecord(Untouched(), image));
}

// ---------------------------------------------------------- fetching

TEST_F(MovieTest, ZeroTimeOutWithoutTheEventFetchesOnceAndNeverPauses)
{
    Enter();
    MovieImage image = Untouched();
    EXPECT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 0));
    EXPECT_EQ(std::vector<int>{ESC_MOVIE_FRAME}, Codes());
    EXPECT_TRUE(sim.clock.sleeps.empty()) << sim.clock.sleeps.size() << " pauses";
    EXPECT_EQ(0, sim.clock.timeReads) << "no time-out, so no reason to read the clock";
    EXPECT_TRUE(sim.clock.waits.empty());
    EXPECT_EQ(0u, image.status);
    EXPECT_EQ(NULL, image.frame);
}

TEST_F(MovieTest, WithTheEventOneWaitIsFollowedByExactlyOneFetch)
{
    ReopenWithMovieEvent();
    Enter();

    // Nothing comes: the wait runs out, and one fetch is made all the same.
    MovieImage image = Untouched();
    DWORD before = sim.clock.now;
    EXPECT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 40));
    ASSERT_EQ(1u, sim.clock.waits.size());
    EXPECT_EQ(sim.driver.movieEvent, sim.clock.waits[0].handle);
    EXPECT_EQ(40u, sim.clock.waits[0].timeout);
    EXPECT_EQ(40u, sim.clock.now - before);
    EXPECT_EQ(std::vector<int>{ESC_MOVIE_FRAME}, Codes()) << "status 0 after the wait must not start polling";
    EXPECT_TRUE(sim.clock.sleeps.empty());
    EXPECT_EQ(0u, image.status);

    // A frame arrives during the wait: the wait ends there, one fetch gets it.
    sim.clock.waits.clear();
    sim.driver.log.clear();
    sim.clock.At(sim.clock.now + 15, [this] { sim.driver.DeliverMovieFrame(Bytes("ready"), 2); });
    image = Untouched();
    before = sim.clock.now;
    EXPECT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 1000));
    ASSERT_EQ(1u, sim.clock.waits.size());
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, sim.clock.waits[0].result);
    EXPECT_EQ(15u, sim.clock.now - before);
    EXPECT_EQ(std::vector<int>{ESC_MOVIE_FRAME}, Codes());
    EXPECT_EQ(2u, image.status);
    ASSERT_NE(image.frame, (BYTE *)NULL);
    EXPECT_EQ(0, memcmp(image.frame, "ready", 5));
}

// With nothing ready the library polls with pauses of 0 ms (five times),
// 1 ms (25 times) and then 5 ms, until more than the time-out has passed
// since the first reply.
TEST_F(MovieTest, StatusZeroThroughoutBacksOffUntilTheTimeOut)
{
    struct Case {
        DWORD timeout;
        DWORD clockStart;
        DWORD firstReplyTakes; // ms the driver takes to answer the first fetch
        int ones;              // 1-ms pauses expected after the five 0s
        int fives;             // 5-ms pauses expected after the 1s
    } cases[] = {
        {3, 1000, 0, 4, 0},           // 1-ms pauses up to 4 ms elapsed, and 4 > 3
        {25, 1000, 0, 25, 1},         // 25 ms elapsed is not yet more than 25
        {100, 1000, 0, 25, 16},       // 105 ms is the first reading past 100
        {100, 0xFFFFFFC0, 0, 25, 16}, // the millisecond counter wraps on the way
        {25, 1000, 40, 25, 1},        // the time-out runs from the first reply
    };
    Enter();
    for (const Case &c : cases) {
        SCOPED_TRACE("time-out " + std::to_string(c.timeout) + " from " + std::to_string(c.clockStart) +
                     ", first reply after " + std::to_string(c.firstReplyTakes) + " ms");
        sim.clock.now = c.clockStart;
        bool first = true;
        sim.driver.beforeMovieFrame = [&] {
            if (first)
                sim.clock.Advance(c.firstReplyTakes);
            first = false;
        };
        sim.clock.sleeps.clear();
        sim.driver.log.clear();
        std::vector<DWORD> expected(5, 0);
        expected.insert(expected.end(), c.ones, 1);
        expected.insert(expected.end(), c.fives, 5);

        MovieImage image = Untouched();
        EXPECT_EQ(S_OK, VorlixGetMovieImage(handle, &image, c.timeout));

        sim.driver.beforeMovieFrame = nullptr;
        EXPECT_EQ(expected, sim.clock.sleeps);
        EXPECT_EQ(static_cast<int>(expected.size()) + 1, sim.driver.Count(ESC_MOVIE_FRAME));
        EXPECT_EQ(0u, image.status);
        EXPECT_EQ(NULL, image.frame);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(0xA0u + i, image.frameInfo[i]) << "frameInfo must stay untouched for status 0";
    }
}

TEST_F(MovieTest, StatusThreeKeepsPollingAndHandsOverTheLastFrameInfo)
{
    Enter();
    for (UINT32 i = 1; i <= 40; ++i)
        sim.driver.movieFrames.push_back(Frame(3, 0, 1000 * i));

    MovieImage image = Untouched();
    EXPECT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 3));

    std::vector<DWORD> expected = {0, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(expected, sim.clock.sleeps) << "status 3 should be polled again while time remains";
    int fetches = sim.driver.Count(ESC_MOVIE_FRAME);
    ASSERT_EQ(10, fetches);
    EXPECT_EQ(3u, image.status);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(1000u * fetches + i, image.frameInfo[i]) << "frameInfo of the last reply, word " << i;
    EXPECT_EQ(NULL, image.frame);
}

// What the host's record gets for a status that ends the polling at once.
TEST_F(MovieTest, EachFinalStatusFillsTheRecordByTheTable)
{
    struct Case {
        UINT32 status;
        bool statusWritten, infoWritten, frameGiven;
    } cases[] = {
        {1, true, true, true},
        {2, true, true, true},
        {4, true, false, false},
        {7, false, false, false},
        {0xFFFFFFFF, false, false, false},
    };
    Enter();
    for (const Case &c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        sim.driver.log.clear();
        sim.clock.sleeps.clear();
        std::string text = "frame with status " + std::to_string(c.status);
        sim.driver.DeliverMovieFrame(Bytes(text.c_str()), c.status, 256);
        vsim::MovieFrameAnswer sent = sim.driver.movieFrames.back();

        MovieImage image = Untouched();
        EXPECT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 100));

        EXPECT_EQ(1, sim.driver.Count(ESC_MOVIE_FRAME)) << "this status should end the polling";
        EXPECT_TRUE(sim.clock.sleeps.empty());
        EXPECT_EQ(c.statusWritten ? c.status : 0xDEADu, image.status);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(c.infoWritten ? sent.frameInfo[i] : 0xA0u + i, image.frameInfo[i]) << "word " << i;
        if (c.frameGiven) {
            ASSERT_NE(image.frame, (BYTE *)NULL);
            EXPECT_EQ(0, memcmp(image.frame, text.data(), text.size())) << "the driver's bytes at the frame";
        } else {
            EXPECT_EQ(NULL, image.frame);
        }
    }
}

TEST_F(MovieTest, FramePointsAtItsOffsetInTheMappedFile)
{
    Enter();
    sim.driver.DeliverMovieFrame(Bytes("first"), 1, 0);
    sim.driver.DeliverMovieFrame(Bytes("second"), 2, 1000);
    sim.driver.DeliverMovieFrame(Bytes("L"), 1, MOVIE_FILE_SIZE - 1);

    MovieImage first = Untouched(), second = Untouched(), last = Untouched();
    ASSERT_EQ(S_OK, VorlixGetMovieImage(handle, &first, 0));
    ASSERT_EQ(S_OK, VorlixGetMovieImage(handle, &second, 0));
    ASSERT_EQ(S_OK, VorlixGetMovieImage(handle, &last, 0));
    ASSERT_NE(first.frame, (BYTE *)NULL);
    EXPECT_EQ(1000, second.frame - first.frame);
    EXPECT_EQ(0, memcmp(second.frame, "second", 6));
    EXPECT_EQ(static_cast<ptrdiff_t>(MOVIE_FILE_SIZE - 1), last.frame - first.frame) << "the last byte is inside";
    EXPECT_EQ('L', *last.frame);
}

// Decision (b): an offset outside the file gives the status and frameInfo,
// but no pointer past the mapping.
TEST_F(MovieTest, OffsetOutsideTheFileGivesNoFrame)
{
    Enter();
    for (UINT32 offset : {MOVIE_FILE_SIZE, MOVIE_FILE_SIZE + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        sim.driver.movieFrames.push_back(Frame(1, offset, 0x700));
        MovieImage image = Untouched();
        EXPECT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 0));
        EXPECT_EQ(1u, image.status);
        EXPECT_EQ(0x700u, image.frameInfo[0]);
        EXPECT_EQ(0x705u, image.frameInfo[5]);
        EXPECT_EQ(NULL, image.frame) << "the library handed out a pointer past the mapping";
    }
}

TEST_F(MovieTest, InfiniteTimeOutPollsUntilAFrameComes)
{
    Enter();
    DWORD start = sim.clock.now;
    sim.clock.At(start + 500, [this] { sim.driver.DeliverMovieFrame(Bytes("late"), 1); });
    MovieImage image = Untouched();
    EXPECT_EQ(S_OK, VorlixGetMovieImage(handle, &image, INFINITE));
    EXPECT_EQ(1u, image.status);
    EXPECT_GE(sim.clock.now - start, 500u);
    EXPECT_LT(sim.clock.now - start, 505u) << "the first 5-ms pause after the frame came should end the wait";
}

TEST_F(MovieTest, FailedFetchFollowsTheFailureRuleAndLeavesTheRecordAlone)
{
    struct Case {
        int result;
        bool pingAnswers;
        HRESULT expected;
    } cases[] = {
        {0, true, E_FAIL},
        {-1, true, E_FAIL},
        {0, false, E_SURFACE_LOST},
    };
    Enter();
    for (const Case &c : cases) {
        SCOPED_TRACE("ESC_MOVIE_FRAME answers " + std::to_string(c.result) + (c.pingAnswers ? ", alive" : ", dead"));
        sim.driver.log.clear();
        sim.driver.pingAnswers = c.pingAnswers;
        vsim::MovieFrameAnswer frame = Frame(1);
        frame.result = c.result;
        sim.driver.movieFrames.push_back(frame);

        MovieImage image = Untouched();
        EXPECT_EQ(c.expected, VorlixGetMovieImage(handle, &image, 100));

        EXPECT_EQ((std::vector<int>{ESC_MOVIE_FRAME, ESC_PING}), Codes());
        EXPECT_TRUE(SameRecord(Untouched(), image)) << "the host's record was written after a failed fetch";
    }
}

// ----------------------------------------------------------- leaving

TEST_F(MovieTest, ExitingTwiceFailsTheSecondTimeAndSendsNothing)
{
    Enter();
    EXPECT_TRUE(FileExists(MovieFileName(1)));

    EXPECT_EQ(S_OK, VorlixExitFullMovieMode(handle));
    EXPECT_EQ(std::vector<int>{ESC_MOVIE_END}, Codes());
    EXPECT_FALSE(FileExists(MovieFileName(1)));
    EXPECT_EQ(surfaceCounts, sim.objects.Live()) << sim.objects.Live().Describe();

    sim.driver.log.clear();
    EXPECT_EQ(E_FAIL, VorlixExitFullMovieMode(handle));
    EXPECT_TRUE(sim.driver.log.empty()) << "the second exit sent " << sim.driver.log.size() << " escapes";
}

TEST_F(MovieTest, FailedEndStillReleasesEverything)
{
    struct Case {
        bool pingAnswers;
        HRESULT expected;
    } cases[] = {{true, E_FAIL}, {false, E_SURFACE_LOST}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pingAnswers ? "driver alive" : "driver dead");
        sim.driver.results.clear();
        sim.driver.pingAnswers = true;
        Enter();
        sim.driver.results[ESC_MOVIE_END] = 0;
        sim.driver.pingAnswers = c.pingAnswers;

        EXPECT_EQ(c.expected, VorlixExitFullMovieMode(handle));

        EXPECT_EQ((std::vector<int>{ESC_MOVIE_END, ESC_PING}), Codes());
        EXPECT_EQ(surfaceCounts, sim.objects.Live()) << "leaked: " << sim.objects.Live().Describe();
        EXPECT_EQ(std::vector<std::string>(), MovieFilesLeft()) << Joined(MovieFilesLeft());
        sim.driver.log.clear();
        EXPECT_EQ(E_FAIL, VorlixExitFullMovieMode(handle)) << "movie mode must be off";
        EXPECT_TRUE(sim.driver.log.empty());
    }
}

// Every way of closing the surface ends movie mode first.
TEST_F(MovieTest, ClosingTheSurfaceEndsMovieModeBeforeTheClose)
{
    enum CountsAfter { INSTANCE, SURFACE, START };
    struct Case {
        const char *how;
        std::function<void()> close;
        CountsAfter countsAfter;
    } cases[] = {
        {"disable", [this] { EXPECT_EQ(S_OK, VorlixDisableSurface(handle)); }, INSTANCE},
        {"enable again", [this] { EXPECT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE)); }, SURFACE},
        {"repair after a depth change",
         [this] {
             vsim::DisplayMode mode = *sim.displays.Primary().current;
             mode.bitsPerPel = 16;
             sim.displays.ChangeCurrent(sim.displays.Primary(), mode);
             EXPECT_EQ(S_OK, VorlixRepair(handle));
         },
         SURFACE},
        {"teardown",
         [this] {
             EXPECT_EQ(S_OK, VorlixUninitialize(handle));
             handle = NULL;
         },
         START},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        if (handle == NULL) {
            handle = Open();
            ASSERT_NE(handle, (VorlixHandle)NULL);
        }
        if (!VorlixIsEnable(handle))
            ASSERT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
        Enter();

        c.close();

        std::vector<int> codes = Codes();
        ASSERT_GE(codes.size(), 2u);
        EXPECT_EQ(ESC_MOVIE_END, codes[0]) << "ESC_MOVIE_END should be the first thing sent";
        EXPECT_EQ(ESC_SURFACE_CLOSE, codes[1]) << "ESC_SURFACE_CLOSE should follow ESC_MOVIE_END";
        EXPECT_EQ(1, sim.driver.Count(ESC_MOVIE_END));
        EXPECT_EQ(std::vector<std::string>(), MovieFilesLeft()) << "left after closing: " << Joined(MovieFilesLeft());
        vsim::LiveCounts expected =
            c.countsAfter == INSTANCE ? instanceCounts : c.countsAfter == SURFACE ? surfaceCounts : startCounts;
        EXPECT_EQ(expected, sim.objects.Live()) << "live: " << sim.objects.Live().Describe()
                                                << "; expected: " << expected.Describe();
        if (handle != NULL) {
            sim.driver.log.clear();
            EXPECT_EQ(E_FAIL, VorlixExitFullMovieMode(handle)) << "movie mode must not survive the close";
        }
        sim.driver.log.clear();
    }
}

// A whole movie session returns every object it took.
TEST_F(MovieTest, EnterFetchAndExitLeaveNothingBehind)
{
    ReopenWithMovieEvent();
    vsim::LiveCounts before = sim.objects.Live();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(S_OK, VorlixEnterFullMovieMode(handle));
        for (int i = 0; i < 5; ++i) {
            std::string text = "frame " + std::to_string(i);
            sim.driver.DeliverMovieFrame(Bytes(text.c_str()), 1, 64 * i);
            MovieImage image = Untouched();
            ASSERT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 10));
            ASSERT_NE(image.frame, (BYTE *)NULL);
            EXPECT_EQ(0, memcmp(image.frame, text.data(), text.size()));
        }
        MovieImage image = Untouched();
        EXPECT_EQ(S_OK, VorlixGetMovieImage(handle, &image, 10)); // nothing ready: a wait, then status 0
        EXPECT_EQ(S_OK, VorlixExitFullMovieMode(handle));
        EXPECT_EQ(before, sim.objects.Live()) << sim.objects.Live().Describe();
        EXPECT_EQ(std::vector<std::string>(), MovieFilesLeft()) << Joined(MovieFilesLeft());
    }
    EXPECT_EQ(0, sim.objects.strayReleases);
}

// ------------------------------------------------------ stale files

class StaleMovieFilesTest : public vtest::SimTest {
protected:
    void TearDown() override
    {
        for (const std::string &name : MovieFilesLeft())
            DeleteFileA((TempFolder() + name).c_str());
        SimTest::TearDown();
    }
};

TEST_F(StaleMovieFilesTest, ConstructionDeletesTheTenNamesLeftBehind)
{
    AddMirror();
    for (UINT n = 1; n <= 10; ++n)
        CreateMovieFile(MovieFileName(n));
    std::string unrelated = TempFolder() + "CAPb.tmp"; // an eleventh name is not ours
    CreateMovieFile(unrelated);

    VorlixHandle handle = Open();
    ASSERT_NE(handle, (VorlixHandle)NULL);

    EXPECT_EQ(std::vector<std::string>{"CAPb.tmp"}, MovieFilesLeft()) << "left: " << Joined(MovieFilesLeft());
    EXPECT_EQ(S_OK, VorlixUninitialize(handle));
}

TEST_F(StaleMovieFilesTest, FileHeldOpenElsewhereStaysAndConstructionSucceeds)
{
    AddMirror();
    for (UINT n = 1; n <= 10; ++n)
        CreateMovieFile(MovieFileName(n));
    std::string held = MovieFileName(3);
    HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    VorlixHandle handle = Open();
    EXPECT_NE(handle, (VorlixHandle)NULL);

    EXPECT_EQ(std::vector<std::string>{"CAP3.tmp"}, MovieFilesLeft()) << "left: " << Joined(MovieFilesLeft());
    CloseHandle(holder);
    if (handle != NULL)
        EXPECT_EQ(S_OK, VorlixUninitialize(handle));
}

} // namespace
