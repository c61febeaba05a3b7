// vorlix-record run as a user runs it: as a process of its own in this Wine
// prefix, against the driver simulator. Its PNG images are decoded and
// compared with the scene at the step the summary names; bad input must end
// with the documented exit code and message, with the desktop put back.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "sim_test.h"
#include "unix_command.h"
#include "vsim.h"

namespace {

// The exit codes of vorlix-record --help.
const DWORD EXIT_RUN_COMPLETE = 0, EXIT_USAGE = 1, EXIT_UNKNOWN_DEVICE = 3, EXIT_DEVICE_IN_USE = 4,
            EXIT_SIZE_REJECTED = 5, EXIT_OUTPUT_UNWRITABLE = 6, EXIT_DRIVER_LOST = 7, EXIT_INTERRUPTED = 130;
const DWORD RUN_LIMIT_MS = 120000;
const char PUT_BACK[] = "device detached, 0 library objects left";
const unsigned char POINTER_COLOUR[3] = {250, 20, 140}; // the simulated pointer's pixels

std::string Folder(const char *path)
{
    std::string text = path;
    return text.substr(0, text.find_last_of('\\'));
}

std::string BinFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, sizeof(path));
    return Folder(path);
}

std::string ReadText(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == NULL)
        return "";
    std::string text;
    char buffer[4096];
    size_t read;
    while ((read = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, read);
    fclose(file);
    return text;
}

bool FileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder for one run's output, in the prefix's temporary folder.
std::string OutFolder(const std::string &name)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    std::string folder = std::string(temp) + "record_test";
    CreateDirectoryA(folder.c_str(), NULL);
    folder += "\\" + name;
    CreateDirectoryA(folder.c_str(), NULL);
    return folder;
}

class Process {
public:
    // Starts a program of the bin folder; its output goes to outputPath. A
    // console of its own lets a test send it Ctrl+C.
    bool Start(const std::string &program, const std::string &arguments, const std::string &outputPath,
               bool ownConsole = false)
    {
        output_ = outputPath;
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
        HANDLE file = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, 0, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = NULL;
        startup.hStdOutput = file;
        startup.hStdError = file;
        std::string command = "\"" + BinFolder() + "\\" + program + "\" " + arguments;
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        BOOL started = CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, ownConsole ? CREATE_NEW_CONSOLE : 0, NULL,
                                      BinFolder().c_str(), &startup, &info_);
        CloseHandle(file);
        return started != FALSE;
    }
    // The exit code, or STILL_ACTIVE after killing a process that overran.
    DWORD Wait(DWORD limit = RUN_LIMIT_MS)
    {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(info_.hProcess, limit) == WAIT_OBJECT_0)
            GetExitCodeProcess(info_.hProcess, &code);
        else
            TerminateProcess(info_.hProcess, 255);
        return code;
    }
    std::string Output() const { return ReadText(output_); }
    DWORD Id() const { return info_.dwProcessId; }
    ~Process()
    {
        if (info_.hProcess == NULL)
            return;
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(info_.hProcess, 255);
        CloseHandle(info_.hProcess);
        CloseHandle(info_.hThread);
    }

private:
    PROCESS_INFORMATION info_ = {};
    std::string output_;
};

// Ctrl+C into another process's console, as a user presses it there.
bool SendCtrlC(DWORD processId)
{
    FreeConsole();
    if (!AttachConsole(processId))
        return false;
    // This process shares the console for a moment and must not stop itself.
    SetConsoleCtrlHandler(NULL, TRUE);
    BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
    return sent != FALSE;
}

struct RecorderRun {
    DWORD exitCode = STILL_ACTIVE;
    std::string output; // stdout and stderr
    std::string folder;
};

RecorderRun Record(const std::string &name, const std::string &arguments)
{
    RecorderRun run;
    run.folder = OutFolder(name);
    Process process;
    if (!process.Start("vorlix-record.exe", "--out \"" + run.folder + "\" " + arguments, run.folder + ".log")) {
        ADD_FAILURE() << "cannot start vorlix-record.exe in " << BinFolder();
        return run;
    }
    run.exitCode = process.Wait();
    run.output = process.Output();
    EXPECT_NE(run.exitCode, STILL_ACTIVE) << "vorlix-record " << arguments << " did not end within "
                                          << RUN_LIMIT_MS << " ms; its output:\n" << run.output;
    return run;
}

struct Snapshot {
    std::string file;
    unsigned frame = 0;
    unsigned step = 0;
    RECT pointer = {0, 0, 0, 0};
};

// summary.txt: "name: value" lines, and one "image:" line per snapshot.
struct Summary {
    std::map<std::string, std::string> fields;
    std::vector<Snapshot> snapshots;
    std::string text;

    explicit Summary(const std::string &folder)
    {
        text = ReadText(folder + "\\summary.txt");
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t colon = line.find(": ");
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon), value = line.substr(colon + 2);
            if (name != "image") {
                fields[name] = value;
                continue;
            }
            Snapshot shot;
            char file[64];
            long left, top, right, bottom;
            if (sscanf(value.c_str(), "%63s frame=%u scene-step=%u pointer-rect=%ld,%ld,%ld,%ld", file, &shot.frame,
                       &shot.step, &left, &top, &right, &bottom) == 7) {
                shot.file = file;
                shot.pointer = RECT{left, top, right, bottom};
                snapshots.push_back(shot);
            }
        }
    }
    std::string operator[](const std::string &name) const
    {
        auto found = fields.find(name);
        return found == fields.end() ? "(missing)" : found->second;
    }
};

struct Png {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    explicit Png(const std::string &path)
    {
        int channels = 0;
        unsigned char *data = stbi_load(path.c_str(), &width, &height, &channels, 3);
        if (data == NULL)
            return;
        rgb.assign(data, data + static_cast<size_t>(width) * height * 3);
        stbi_image_free(data);
    }
    const unsigned char *At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Compares a snapshot with the scene at its step, leaving out a rectangle
// (the pointer); "" when they match, else where and how they differ.
std::string CompareWithScene(const Png &image, const Snapshot &shot, int sceneWidth, int sceneHeight,
                             bool layeredWindow, const RECT &leftOut)
{
    std::vector<unsigned char> scene(static_cast<size_t>(sceneWidth) * sceneHeight * 3);
    vsim_render_scene(shot.step, sceneWidth, sceneHeight, layeredWindow, scene.data(), sceneWidth * 3);
    unsigned differing = 0;
    std::ostringstream first;
    for (int y = 0; y < image.height && y < sceneHeight; ++y)
        for (int x = 0; x < image.width && x < sceneWidth; ++x) {
            POINT point = {x, y};
            if (PtInRect(&leftOut, point))
                continue;
            const unsigned char *got = image.At(x, y), *want = &scene[(static_cast<size_t>(y) * sceneWidth + x) * 3];
            if (memcmp(got, want, 3) == 0)
                continue;
            if (differing++ == 0)
                first << "first at (" << x << ", " << y << "): RGB " << int(got[0]) << "," << int(got[1]) << ","
                      << int(got[2]) << ", the scene has " << int(want[0]) << "," << int(want[1]) << ","
                      << int(want[2]);
        }
    if (differing == 0)
        return "";
    std::ostringstream message;
    message << shot.file << " differs from scene step " << shot.step << " in " << differing << " pixels; "
            << first.str();
    return message.str();
}

bool ShowsPointer(const Png &image, const RECT &rect)
{
    for (int y = rect.top > 0 ? rect.top : 0; y < rect.bottom && y < image.height; ++y)
        for (int x = rect.left > 0 ? rect.left : 0; x < rect.right && x < image.width; ++x)
            if (memcmp(image.At(x, y), POINTER_COLOUR, 3) == 0)
                return true;
    return false;
}

// heatmap.txt: a header line "columns C rows R max M", then the counts.
struct HeatCounts {
    unsigned columns = 0, rows = 0, max = 0;
    std::vector<unsigned> counts;
    explicit HeatCounts(const std::string &path)
    {
        std::istringstream text(ReadText(path));
        std::string line;
        while (std::getline(text, line) && !line.empty() && line[0] == '#') {
        }
        if (sscanf(line.c_str(), "columns %u rows %u max %u", &columns, &rows, &max) != 3)
            return;
        unsigned count;
        while (text >> count)
            counts.push_back(count);
    }
    unsigned At(unsigned column, unsigned row) const { return counts[row * columns + column]; }
    unsigned long long Total() const
    {
        unsigned long long total = 0;
        for (unsigned count : counts)
            total += count;
        return total;
    }
};

// The desktop is put back when the driver's attach value is not left at 1.
long long AttachValue()
{
    return vtest::ReadDword(HKEY_LOCAL_MACHINE, vtest::SERVICE_KEY, "Attach.ToDesktop");
}

// ------------------------------------------------------------ the scene

const int SCENE_WIDTH = 640, SCENE_HEIGHT = 480;
const unsigned FRAMES = 45, SNAPSHOT_EVERY = 15;

struct SceneCase {
    const char *name;
    const char *options;
    bool layeredWindowShown; // the scene's layered window is in the image
    bool pointerDrawn;       // the library draws the pointer into the image
    const char *summaryLine; // a further line the summary must hold, or NULL
};

const SceneCase SCENE_CASES[] = {
    {"mirroring device, direct image", "--pointer off", true, false, NULL},
    {"mirroring device, direct image, overlay", "--pointer off --transparent-thread scene", false, false, NULL},
    {"mirroring device, shadow image", "--pointer off --sim-image shadow --transparent-thread scene", false, false,
     NULL},
    {"shadow image with the pointer", "--pointer on --sim-image shadow", false, true, NULL},
    {"virtual display, event signalled", "--pointer off --sim-device virtual --sim-wait-event", true, false, NULL},
    {"full movie mode", "--pointer off --movie", true, false, "movie frames as images: 45"},
    // Real time, so that the scene moves on while the driver is away.
    {"driver lost and back", "--pointer off --sim-clock real --sim-lose-driver 8:300", true, false,
     "surface lost: 1, repaired 1"},
};

TEST(RecordScene, SnapshotsShowTheSceneAtTheStepsTheSummaryNames)
{
    for (const SceneCase &test : SCENE_CASES) {
        SCOPED_TRACE(test.name);
        char arguments[256];
        snprintf(arguments, sizeof(arguments), "--simulate scene --sim-desktop %dx%d --frames %u --snapshot-every %u %s",
                 SCENE_WIDTH, SCENE_HEIGHT, FRAMES, SNAPSHOT_EVERY, test.options);
        RecorderRun run = Record(std::string("scene-") + std::to_string(&test - SCENE_CASES), arguments);
        ASSERT_EQ(run.exitCode, EXIT_RUN_COMPLETE) << "vorlix-record " << arguments << " said:\n" << run.output;

        Summary summary(run.folder);
        EXPECT_EQ(summary["ended"], "reached 45 frames") << summary.text;
        EXPECT_EQ(summary["frames"], "45") << summary.text;
        EXPECT_NE(summary["desktop put back"].find(PUT_BACK), std::string::npos) << summary.text;
        if (test.summaryLine != NULL)
            EXPECT_NE(summary.text.find(test.summaryLine), std::string::npos)
                << "the summary lacks \"" << test.summaryLine << "\":\n" << summary.text;
        ASSERT_EQ(summary.snapshots.size(), FRAMES / SNAPSHOT_EVERY) << summary.text;

        for (const Snapshot &shot : summary.snapshots) {
            Png image(run.folder + "\\" + shot.file);
            ASSERT_EQ(image.width, SCENE_WIDTH) << shot.file << " did not decode at the surface's size";
            ASSERT_EQ(image.height, SCENE_HEIGHT) << shot.file;
            RECT leftOut = {0, 0, 0, 0};
            if (test.pointerDrawn) {
                leftOut = shot.pointer;
                EXPECT_TRUE(ShowsPointer(image, shot.pointer))
                    << shot.file << " has no pointer pixel in " << shot.pointer.left << "," << shot.pointer.top << ","
                    << shot.pointer.right << "," << shot.pointer.bottom;
            }
            EXPECT_EQ(CompareWithScene(image, shot, SCENE_WIDTH, SCENE_HEIGHT, test.layeredWindowShown, leftOut), "");
        }
        // Frames 0, 15 and 30 show steps far enough apart for the scene to move.
        EXPECT_LT(summary.snapshots.front().step, summary.snapshots.back().step) << summary.text;

        Png heat(run.folder + "\\heatmap.png");
        EXPECT_EQ(heat.width, SCENE_WIDTH) << "heatmap.png missing or of the wrong size";
        HeatCounts counts(run.folder + "\\heatmap.txt");
        ASSERT_EQ(counts.columns, static_cast<unsigned>(SCENE_WIDTH / 8));
        ASSERT_EQ(counts.rows, static_cast<unsigned>(SCENE_HEIGHT / 8));
        ASSERT_EQ(counts.counts.size(), static_cast<size_t>(counts.columns) * counts.rows);
        // The clock's last digit changes every 25 steps; the text box's
        // corner never does.
        RECT clock = {SCENE_WIDTH - 170, 16, SCENE_WIDTH - 16, 46};
        unsigned clockChanges = 0;
        for (LONG row = clock.top / 8; row < clock.bottom / 8; ++row)
            for (LONG column = clock.left / 8; column < clock.right / 8; ++column)
                clockChanges += counts.At(column, row);
        EXPECT_GT(clockChanges, 0u) << "the heat map shows no change of the clock";
        EXPECT_EQ(counts.At(0, counts.rows - 1), 0u) << "the bottom-left block never changes in the scene";
        EXPECT_LE(counts.max, FRAMES);
        EXPECT_EQ(AttachValue() == 1, false) << "the device was left attached";
    }
}

// ------------------------------------------------------------ bad input

struct BadInput {
    const char *name;
    const char *arguments; // {OUT} stands for a path under a plain file
    DWORD exitCode;
    const char *message;
    bool summary; // the run got as far as writing its summary
};

const BadInput BAD_INPUTS[] = {
    {"unknown option", "--simulate scene --frobnicate", EXIT_USAGE, "unknown option \"--frobnicate\"", false},
    {"unknown device", "--simulate scene --device \"No Such Display\"", EXIT_UNKNOWN_DEVICE,
     "no display device has the identifier or description \"No Such Display\"", true},
    {"no driver without the simulator", "--device \"No Tarnex Here\" --frames 5", EXIT_UNKNOWN_DEVICE,
     "no display device has the identifier or description \"No Tarnex Here\"", true},
    {"size the device cannot take", "--simulate scene --sim-device virtual --sim-desktop 640x480 --size 1000x700",
     EXIT_SIZE_REJECTED, "device \"Tarnex Display\" cannot take a 1000x700 surface", true},
    {"output folder under a file", "--simulate scene --frames 5 --out \"{OUT}\"", EXIT_OUTPUT_UNWRITABLE,
     "cannot create output folder", false},
    {"driver gone for good", "--simulate scene --sim-desktop 320x240 --sim-lose-driver 5", EXIT_DRIVER_LOST,
     "the capture driver stopped answering (E_SURFACE_LOST) and the surface could not be brought back", true},
    {"frame rate out of range", "--simulate scene --fps 241", EXIT_USAGE,
     "bad value \"241\" for --fps: expected frames per second, 1 to 240", false},
    {"video file under a file", "--simulate scene --sim-desktop 320x240 --frames 5 --video \"{OUT}\\v.avi\"",
     EXIT_OUTPUT_UNWRITABLE, "cannot create", true},
    {"output folder on a drive that does not exist", "--simulate scene --frames 5 --out Q:\\no\\such",
     EXIT_OUTPUT_UNWRITABLE, "cannot create output folder Q:\\", false},
};

TEST(RecordBadInput, EachEndsWithItsExitCodeAndMessageAndPutsTheDesktopBack)
{
    std::string plainFile = OutFolder("bad-input-files") + "\\a-file";
    FILE *file = fopen(plainFile.c_str(), "w");
    ASSERT_NE(file, (FILE *)NULL);
    fclose(file);

    for (const BadInput &test : BAD_INPUTS) {
        SCOPED_TRACE(test.name);
        std::string arguments = test.arguments;
        size_t placeholder = arguments.find("{OUT}");
        if (placeholder != std::string::npos)
            arguments.replace(placeholder, 5, plainFile + "\\out");
        // A later --out wins over the folder Record names.
        RecorderRun run = Record(std::string("bad-") + std::to_string(&test - BAD_INPUTS), arguments);
        EXPECT_EQ(run.exitCode, test.exitCode) << "vorlix-record " << arguments << " said:\n" << run.output;
        EXPECT_NE(run.output.find(test.message), std::string::npos)
            << "vorlix-record " << arguments << " should say \"" << test.message << "\"; it said:\n" << run.output;
        for (const char *bare : {"(error", "system error", "(0x"})
            EXPECT_EQ(run.output.find(bare), std::string::npos) << "a code without words: " << run.output;
        if (test.summary) {
            Summary summary(run.folder);
            EXPECT_NE(summary["error"].find(test.message), std::string::npos) << summary.text;
            if (std::string(test.arguments).find("--simulate") != std::string::npos &&
                test.exitCode != EXIT_UNKNOWN_DEVICE)
                EXPECT_NE(summary["desktop put back"].find(PUT_BACK), std::string::npos) << summary.text;
        }
        EXPECT_NE(AttachValue(), 1) << "the device was left attached";
    }
}

// A second recorder while one runs is told the device is taken; Ctrl+C then
// ends the first one cleanly, with its summary and heat map written.
TEST(RecordBadInput, SecondRunFindsTheDeviceTakenAndCtrlCEndsTheFirst)
{
    std::string firstFolder = OutFolder("held");
    Process first;
    ASSERT_TRUE(first.Start("vorlix-record.exe",
                            "--simulate scene --sim-desktop 320x240 --sim-clock real --out \"" + firstFolder + "\"",
                            firstFolder + ".log", true));
    DWORD waited = 0;
    while (first.Output().find("recording") == std::string::npos && waited < 30000) {
        Sleep(100);
        waited += 100;
    }
    ASSERT_NE(first.Output().find("recording"), std::string::npos)
        << "the first recorder did not start recording; it said:\n" << first.Output();

    RecorderRun second = Record("held-second", "--simulate scene --sim-desktop 320x240 --frames 5");
    EXPECT_EQ(second.exitCode, EXIT_DEVICE_IN_USE) << second.output;
    EXPECT_NE(second.output.find("device \"Tarnex Mirror\" is in use by another host"), std::string::npos)
        << second.output;

    Sleep(500);
    ASSERT_TRUE(SendCtrlC(first.Id())) << "cannot send Ctrl+C to the first recorder";
    DWORD code = first.Wait(30000);
    EXPECT_EQ(code, EXIT_INTERRUPTED) << first.Output();
    Summary summary(firstFolder);
    EXPECT_EQ(summary["ended"], "stopped by Ctrl+C") << summary.text;
    EXPECT_EQ(summary["exit code"], "130") << summary.text;
    EXPECT_NE(summary["desktop put back"].find(PUT_BACK), std::string::npos) << summary.text;
    EXPECT_TRUE(FileExists(firstFolder + "\\heatmap.png"));
    EXPECT_TRUE(FileExists(firstFolder + "\\frame-000000.png"));
    EXPECT_NE(AttachValue(), 1) << "the device was left attached";
}

// ------------------------------------------------------------ figures and snapshots

const DWORD EXIT_NO_DISPLAY = 9;

// "name=value" words of a snapshot line, with the file name first.
struct Place {
    std::string file;
    std::map<std::string, std::string> words;
    bool Has(const std::string &name) const { return words.count(name) != 0; }
    unsigned Number(const std::string &name) const { return Has(name) ? strtoul(words.at(name).c_str(), NULL, 10) : 0; }
    double Seconds() const { return Has("time") ? atof(words.at("time").c_str()) : -1; }
};

Place ParsePlace(const std::string &value)
{
    Place place;
    std::istringstream words(value);
    words >> place.file;
    std::string word;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals != std::string::npos)
            place.words[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return place;
}

// Every line of the summary with that name, in order.
std::vector<std::string> Lines(const std::string &text, const std::string &name)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, name.size() + 2, name + ": ") == 0)
            found.push_back(line.substr(name.size() + 2));
    return found;
}

unsigned long long SumOf(const std::string &figures)
{
    std::istringstream numbers(figures);
    unsigned long long sum = 0, number;
    while (numbers >> number)
        sum += number;
    return sum;
}

Snapshot AsSnapshot(const Place &place)
{
    Snapshot shot;
    shot.file = place.file;
    shot.frame = place.Number("frame");
    shot.step = place.Number("scene-step");
    return shot;
}

// The first whole image is no change: the figures, the heat map and the
// per-second counts cover the changes alone, and agree with each other.
TEST(RecordFigures, TheFirstFrameIsApartAndTheFiguresCoverTheChangesAlone)
{
    RecorderRun run = Record("figures", "--simulate scene --sim-desktop 640x480 --frames 20 --snapshot-every 5 "
                                        "--pointer off");
    ASSERT_EQ(run.exitCode, EXIT_RUN_COMPLETE) << run.output;
    Summary summary(run.folder);
    EXPECT_EQ(summary["first frame"].find("whole image, 4800 blocks, at "), 0u) << summary.text;
    EXPECT_EQ(summary["frames"], "20") << summary.text;
    EXPECT_EQ(summary["ended"], "reached 20 frames") << summary.text;

    unsigned long long blocks = strtoull(summary["blocks changed"].c_str(), NULL, 10);
    EXPECT_GT(blocks, 0u) << summary.text;
    EXPECT_LT(blocks, 20u * 4800u) << "the changes of the scene are smaller than whole images:\n" << summary.text;
    char perChange[32];
    snprintf(perChange, sizeof(perChange), "%.1f", blocks / 20.0);
    EXPECT_EQ(summary["blocks per change"], perChange) << summary.text;
    EXPECT_EQ(SumOf(summary["changes each second"]), 20u) << summary.text;
    // Piped, the progress line comes at the start, at each tenth of the 20
    // changes and at the end, not with every change.
    size_t progressLines = 0;
    for (size_t at = run.output.find(" changes/s | "); at != std::string::npos;
         at = run.output.find(" changes/s | ", at + 1))
        ++progressLines;
    EXPECT_GE(progressLines, 2u) << run.output;
    EXPECT_LE(progressLines, 12u) << run.output;
    EXPECT_EQ(SumOf(summary["blocks each second"]), blocks) << summary.text;
    EXPECT_EQ(HeatCounts(run.folder + "\\heatmap.txt").Total(), blocks) << "the heat map counts other blocks";

    std::string svg = ReadText(run.folder + "\\changes.svg");
    EXPECT_EQ(summary["plot"], "changes.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos) << "changes.svg is no SVG document";
    size_t first = svg.find("<polyline"), second = svg.find("<polyline", first + 1);
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos) << "changes.svg lacks its two lines";
}

// Snapshots at frames 0, 5, 10 and 15 with their times, and the end state in
// final.png whatever the interval.
TEST(RecordSnapshots, EachHasItsTimeAndTheFinalOneShowsTheEnd)
{
    RecorderRun run = Record("final", "--simulate scene --sim-desktop 640x480 --frames 22 --snapshot-every 5 "
                                      "--pointer off");
    ASSERT_EQ(run.exitCode, EXIT_RUN_COMPLETE) << run.output;
    Summary summary(run.folder);
    std::vector<std::string> images = Lines(summary.text, "image");
    ASSERT_EQ(images.size(), 5u) << summary.text;
    double runTime = atof(summary["run time"].c_str()), previous = -1;
    for (size_t i = 0; i < images.size(); ++i) {
        Place place = ParsePlace(images[i]);
        EXPECT_EQ(place.Number("frame"), 5 * i) << images[i];
        EXPECT_GT(place.Seconds(), previous) << "snapshot times must grow: " << images[i];
        previous = place.Seconds();
    }
    std::vector<std::string> finals = Lines(summary.text, "final image");
    ASSERT_EQ(finals.size(), 1u) << summary.text;
    Place end = ParsePlace(finals[0]);
    EXPECT_EQ(end.file, "final.png");
    EXPECT_EQ(end.Number("frame"), 22u) << finals[0];
    EXPECT_GE(end.Seconds(), previous) << finals[0];
    EXPECT_LE(end.Seconds(), runTime + 0.01) << summary.text;
    EXPECT_EQ(summary["snapshots"], "6 written, 0 skipped while the writer was busy") << summary.text;

    Png image(run.folder + "\\final.png");
    ASSERT_EQ(image.width, 640) << "final.png missing";
    EXPECT_EQ(CompareWithScene(image, AsSnapshot(end), 640, 480, true, RECT{0, 0, 0, 0}), "");
}

// A writer slowed down (the test aid VORLIX_RECORD_SNAPSHOT_DELAY_MS) loses
// snapshots, counted, but not one change; the final snapshot still comes.
TEST(RecordSnapshots, ASlowWriterSkipsSnapshotsNeverChanges)
{
    SetEnvironmentVariableA("VORLIX_RECORD_SNAPSHOT_DELAY_MS", "300");
    RecorderRun run = Record("slow-writer", "--simulate scene --sim-desktop 320x240 --frames 30 --snapshot-every 1 "
                                            "--pointer off");
    SetEnvironmentVariableA("VORLIX_RECORD_SNAPSHOT_DELAY_MS", NULL);
    ASSERT_EQ(run.exitCode, EXIT_RUN_COMPLETE) << run.output;
    Summary summary(run.folder);
    EXPECT_EQ(summary["frames"], "30") << summary.text;
    unsigned written = 0, skipped = 0;
    ASSERT_EQ(sscanf(summary["snapshots"].c_str(), "%u written, %u skipped", &written, &skipped), 2) << summary.text;
    // Offered: the first frame and changes 1 to 29; change 30 is the final one.
    EXPECT_EQ(written + skipped, 31u) << summary.text;
    EXPECT_GT(skipped, 0u) << "a writer that takes 300 ms a file kept up with 30 changes:\n" << summary.text;
    std::vector<std::string> images = Lines(summary.text, "image");
    EXPECT_EQ(images.size() + 1, written) << summary.text;
    for (const std::string &line : images)
        EXPECT_TRUE(FileExists(run.folder + "\\" + ParsePlace(line).file)) << line;
    EXPECT_TRUE(FileExists(run.folder + "\\final.png"));
}

struct PointerCase {
    const char *options;
    const char *line; // the summary's pointer line begins so
};

const PointerCase POINTER_CASES[] = {
    {"--pointer off", "not drawn (--pointer off)"},
    {"--pointer on", "not drawn: the simulated driver draws no pointer into its image"},
    {"--pointer on --sim-image shadow", "drawn by the library: the simulator's arrow at the scene's pointer"},
    {"--pointer on --movie", "not drawn: the simulated driver's movie frames hold no pointer"},
};

TEST(RecordFigures, ThePointerLineSaysWhoDrawsThePointer)
{
    for (const PointerCase &test : POINTER_CASES) {
        SCOPED_TRACE(test.options);
        RecorderRun run = Record("pointer-" + std::to_string(&test - POINTER_CASES),
                                 std::string("--simulate scene --sim-desktop 320x240 --frames 3 ") + test.options);
        ASSERT_EQ(run.exitCode, EXIT_RUN_COMPLETE) << run.output;
        Summary summary(run.folder);
        EXPECT_EQ(summary["pointer"].find(test.line), 0u) << summary.text;
    }
}

// Without an X display Wine shows an empty desktop: the recorder says so and
// stops with a code of its own instead of recording black.
TEST(RecordBadInput, DesktopWithoutAnXDisplayStopsWithItsOwnCode)
{
    char display[256] = "", wayland[256] = "";
    bool hadDisplay = GetEnvironmentVariableA("DISPLAY", display, sizeof(display)) > 0;
    bool hadWayland = GetEnvironmentVariableA("WAYLAND_DISPLAY", wayland, sizeof(wayland)) > 0;
    SetEnvironmentVariableA("DISPLAY", NULL);
    SetEnvironmentVariableA("WAYLAND_DISPLAY", NULL);
    RecorderRun run = Record("no-display", "--simulate desktop --seconds 1");
    SetEnvironmentVariableA("DISPLAY", hadDisplay ? display : NULL);
    SetEnvironmentVariableA("WAYLAND_DISPLAY", hadWayland ? wayland : NULL);

    EXPECT_EQ(run.exitCode, EXIT_NO_DISPLAY) << run.output;
    for (const char *words : {"no X display", "xvfb-run", "DISPLAY"})
        EXPECT_NE(run.output.find(words), std::string::npos) << "should say \"" << words << "\":\n" << run.output;
    EXPECT_FALSE(FileExists(run.folder + "\\frame-000000.png")) << "a desktop that is not there was recorded";
    EXPECT_NE(AttachValue(), 1) << "the device was left attached";
}

// ------------------------------------------------------------ video, read by ffmpeg

// Which of the steps that look alike a search names.
enum class Alike { Latest, Earliest };

// The scene at width x height, searched between steps `from` and `to`.
struct SceneSearch {
    int width, height;
    unsigned from, to;
    Alike alike;
};

// The scene step frame k of decoded rgb24 frames (width x height) shows;
// false when it shows none of the steps searched. A scene bigger than the
// frame is compared on its top-left part.
bool SceneStepOf(const std::string &pixels, size_t k, int width, int height, const SceneSearch &search,
                 unsigned &step)
{
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    Png image("");
    image.width = width;
    image.height = height;
    image.rgb.assign(pixels.begin() + k * frameBytes, pixels.begin() + (k + 1) * frameBytes);
    const bool latest = search.alike == Alike::Latest;
    for (unsigned n = 0; search.from + n <= search.to; ++n) {
        Snapshot shot;
        shot.step = latest ? search.to - n : search.from + n;
        if (CompareWithScene(image, shot, search.width, search.height, true, RECT{0, 0, 0, 0}).empty()) {
            step = shot.step;
            return true;
        }
    }
    return false;
}

// ffprobe's frame count of the video, and ffmpeg's frames as rgb24 bytes.
struct Decoded {
    unsigned frames = 0;
    std::string codec, pixels;
};

Decoded Decode(const std::string &video, const std::string &folder)
{
    Decoded decoded;
    std::string probe = folder + "\\probe.txt", raw = folder + "\\frames.rgb";
    if (!RunUnixCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=codec_name,nb_read_frames -of default=nw=1 '" + UnixPath(video) + "' > '" +
                            UnixPath(probe) + "' 2>&1; ffmpeg -v error -y -i '" + UnixPath(video) +
                            "' -f rawvideo -pix_fmt rgb24 '" + UnixPath(raw) + "'",
                        folder))
        return decoded;
    std::string probed = ReadText(probe);
    size_t at = probed.find("nb_read_frames=");
    decoded.frames = at == std::string::npos ? 0 : strtoul(probed.c_str() + at + 15, NULL, 10);
    at = probed.find("codec_name=");
    decoded.codec = at == std::string::npos ? "" : probed.substr(at + 11, probed.find('\n', at) - at - 11);
    decoded.pixels = ReadText(raw);
    return decoded;
}

// How far MatchScene got in a video's frames.
struct SceneRun {
    size_t next = 0;   // the first frame not matched
    unsigned step = 0; // the step the last frame matched shows
};

// Matches frames (width x height) from run.next on with the scene at
// sceneWidth x sceneHeight, each at a step no older than the frame before's
// and at most 150 steps on; stops at the first that shows none, and returns
// the number matched. Of steps that look alike (the dragged window bounces
// back over its path, the typed text hides under it) the earliest counts:
// a later one could be past the step the next frame really shows.
unsigned MatchScene(const Decoded &decoded, int width, int height, int sceneWidth, int sceneHeight, SceneRun &run)
{
    const size_t frames = decoded.pixels.size() / (static_cast<size_t>(width) * height * 3);
    unsigned matched = 0;
    for (; run.next < frames; ++run.next, ++matched)
        if (!SceneStepOf(decoded.pixels, run.next, width, height,
                         SceneSearch{sceneWidth, sceneHeight, run.step, run.step + 150, Alike::Earliest}, run.step))
            break;
    return matched;
}

// Every decoded frame is a render of the scene at a step no older than the
// frame before's; returns the number of frames that are.
unsigned SceneFrames(const Decoded &decoded, int width, int height)
{
    SceneRun run;
    unsigned matched = MatchScene(decoded, width, height, width, height, run);
    if (run.next * static_cast<size_t>(width) * height * 3 < decoded.pixels.size())
        ADD_FAILURE() << "video frame " << run.next << " is no render of the scene from step " << run.step;
    return matched;
}

struct VideoCase {
    unsigned fps;
    const char *options;
    const char *codec; // as ffprobe names it
};

// ZMBV by default; a key frame every half second brings key frames amid
// delta frames into two seconds.
const VideoCase VIDEO_CASES[] = {{10, "", "zmbv"},
                                 {25, "--keyframe-every 0.5", "zmbv"},
                                 {25, "--movie", "zmbv"},
                                 {25, "--codec raw", "rawvideo"}};

// Two seconds of the scene on the real clock: ffprobe counts the frames the
// duration and rate call for, ffmpeg's decoded frames are the scene's render,
// pixel for pixel, at a step within a few of the one due at each frame's time.
TEST(RecordVideo, FfmpegReadsTheRateTheSizeAndTheSceneAtEachFrameTime)
{
    ASSERT_TRUE(FileExists("Z:\\usr\\bin\\ffprobe") && FileExists("Z:\\usr\\bin\\ffmpeg"))
        << "Debian's ffmpeg is missing; tools/bootstrap.sh installs it";
    const int width = 320, height = 240;
    for (const VideoCase &test : VIDEO_CASES) {
        SCOPED_TRACE("--fps " + std::to_string(test.fps) + " " + test.options);
        std::string name = "video-" + std::to_string(&test - VIDEO_CASES);
        std::string video = OutFolder(name) + "\\run.avi";
        RecorderRun run = Record(name, "--simulate scene --sim-desktop 320x240 --sim-clock real --seconds 2 "
                                       "--pointer off --snapshot-every 0 --fps " +
                                           std::to_string(test.fps) + " --video \"" + video + "\" " + test.options);
        ASSERT_EQ(run.exitCode, EXIT_RUN_COMPLETE) << run.output;
        Summary summary(run.folder);
        unsigned frames = 0, fps = 0;
        ASSERT_EQ(sscanf(summary["video"].c_str() + video.size(), ": %u frames at %u fps", &frames, &fps), 2)
            << summary.text;
        EXPECT_EQ(fps, test.fps);
        Place first = ParsePlace(Lines(summary.text, "image").at(0));
        double length = atof(summary["run time"].c_str()) - first.Seconds();
        // The video lasts as long as the run after the first frame: two
        // seconds, or a little more on a loaded machine.
        // One frame for the part of a frame at the end, and the summary's
        // rounding of its times (run time to 0.01 s, the image's to 0.001 s).
        EXPECT_NEAR(frames, length * test.fps, 1.0 + 0.0055 * test.fps) << summary.text;
        EXPECT_GE(frames + 1, 2 * test.fps) << summary.text;

        std::string unixVideo = UnixPath(video), probe = run.folder + "\\probe.txt", raw = run.folder + "\\frames.rgb";
        ASSERT_TRUE(RunUnixCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 '" +
                                       unixVideo + "' > '" + UnixPath(probe) + "' 2>&1",
                                   run.folder));
        std::string probed = ReadText(probe);
        for (std::string want : {std::string("codec_name=") + test.codec, "width=" + std::to_string(width),
                                 "height=" + std::to_string(height), "r_frame_rate=" + std::to_string(fps) + "/1",
                                 "nb_read_frames=" + std::to_string(frames)})
            EXPECT_NE(probed.find(want + "\n"), std::string::npos) << "ffprobe should find " << want << ":\n" << probed;

        ASSERT_TRUE(RunUnixCommand("ffmpeg -v error -y -i '" + unixVideo + "' -f rawvideo -pix_fmt rgb24 '" +
                                       UnixPath(raw) + "'",
                                   run.folder));
        std::string pixels = ReadText(raw);
        size_t frameBytes = static_cast<size_t>(width) * height * 3;
        ASSERT_EQ(pixels.size(), frameBytes * frames) << "ffmpeg decoded another number of frames";
        // The scene moves on a step every 40 ms of the real clock. Each frame
        // shows a step no older than the frame before's and not yet due after
        // its time; most show one within 6 steps (240 ms) of their time, the
        // rest lag behind where a loaded machine held the recorder up.
        unsigned firstStep = first.Number("scene-step"), lastMatch = firstStep, onTime = 0;
        for (unsigned k = 0; k < frames; ++k) {
            unsigned due = static_cast<unsigned>(firstStep + k * 1000.0 / test.fps / 40.0), step = 0;
            bool matched = SceneStepOf(pixels, k, width, height,
                                       SceneSearch{width, height, lastMatch, due + 2, Alike::Latest}, step);
            if (matched) {
                lastMatch = step;
                onTime += step + 6 >= due ? 1 : 0;
            }
            EXPECT_TRUE(matched) << "video frame " << k << " is no render of the scene from step " << lastMatch
                                 << " to its due step " << due << " + 2";
        }
        EXPECT_GE(onTime * 2, frames) << "fewer than half the frames show the scene within 240 ms of their time";
        EXPECT_GT(lastMatch, firstStep + 25) << "the video does not show the scene moving on";
    }
}

// An AVI stream has one frame size: after a mode change the video goes on
// in NAME-002.avi at the new size, starting with a key frame.
TEST(RecordVideo, AModeChangeGoesOnInASecondFileAtTheNewSize)
{
    const unsigned CHANGE_MS = 1000;
    std::string video = OutFolder("mode-change") + "\\run.avi", second = OutFolder("mode-change") + "\\run-002.avi";
    RecorderRun run = Record("mode-change", "--simulate scene --sim-desktop 320x240 --sim-clock real --seconds 3 "
                                            "--pointer off --snapshot-every 0 --fps 25 --sim-change-mode " +
                                                std::to_string(CHANGE_MS) + ":400x300 --video \"" + video + "\"");
    ASSERT_EQ(run.exitCode, EXIT_RUN_COMPLETE) << run.output;
    Summary summary(run.folder);
    unsigned frames = 0, fps = 0;
    std::string files = video + ", " + second;
    ASSERT_EQ(summary["video"].compare(0, files.size(), files), 0) << summary.text;
    ASSERT_EQ(sscanf(summary["video"].c_str() + files.size(), ": %u frames at %u fps", &frames, &fps), 2);
    Decoded before = Decode(video, run.folder);
    EXPECT_GT(before.frames, 10u) << "the first second";
    // The old surface shows the desktop until the library takes the change
    // in, which a loaded machine can hold up for several frames: from the
    // change on, frames may show the top-left part of the new desktop at the
    // old size. None due before the change may, and nothing else may show.
    SceneRun run320;
    unsigned old = MatchScene(before, 320, 240, 320, 240, run320);
    unsigned corner = MatchScene(before, 320, 240, 400, 300, run320);
    EXPECT_EQ(old + corner, before.frames) << "video frame " << run320.next
                                           << " is no render of the scene at 320x240 nor the top-left of the one at "
                                              "400x300 from step " << run320.step;
    // The summary gives the first frame's time to the millisecond.
    double firstSeconds = ParsePlace(Lines(summary.text, "image").at(0)).Seconds();
    EXPECT_GE(old + 0.02, (CHANGE_MS / 1000.0 - firstSeconds) * fps) << "a frame due before the change shows the new mode";
    Decoded after = Decode(second, run.folder);
    EXPECT_GT(after.frames, 25u) << "the last two seconds";
    EXPECT_EQ(SceneFrames(after, 400, 300), after.frames);
    EXPECT_EQ(before.frames + after.frames, frames) << summary.text;
}

// SIGKILL mid-run, as a crash or the power going leaves it: no index, no
// final headers. The frames up to the last header update (about a second)
// must play, pixel for pixel.
TEST(RecordVideo, AKilledRecorderLeavesAVideoThatPlaysUpToTwoSecondsBeforeTheKill)
{
    const int width = 320, height = 240;
    const unsigned fps = 25, killAfterMs = 5000;
    std::string folder = OutFolder("killed"), video = folder + "\\killed.avi";
    std::string log = folder + ".log", pidFile = folder + "\\pid";
    DeleteFileA(log.c_str());
    // Started from a shell, so that the test knows the Unix process to kill.
    ASSERT_TRUE(RunUnixCommand("cd '" + UnixPath(BinFolder()) + "' && (wine ./vorlix-record.exe --out '" + folder +
                                   "' --simulate scene --sim-desktop 320x240 --sim-clock real --seconds 60 "
                                   "--pointer off --snapshot-every 0 --fps 25 --video '" + video + "' > '" +
                                   UnixPath(log) + "' 2>&1 & echo $! > '" + UnixPath(pidFile) + "')",
                               folder));
    DWORD waited = 0;
    while (ReadText(log).find("recording") == std::string::npos && waited < 30000) {
        Sleep(100);
        waited += 100;
    }
    ASSERT_NE(ReadText(log).find("recording"), std::string::npos) << "the recorder did not start:\n" << ReadText(log);
    Sleep(killAfterMs);
    ASSERT_TRUE(RunUnixCommand("pid=$(cat '" + UnixPath(pidFile) + "'); kill -9 $pid; "
                                   "for i in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done",
                               folder));
    EXPECT_EQ(ReadText(log).find("vorlix-record summary"), std::string::npos) << "the recorder was not killed";

    Decoded decoded = Decode(video, folder);
    EXPECT_EQ(decoded.codec, "zmbv");
    // The first frame comes a moment after "recording": half a second is
    // allowed for it.
    EXPECT_GE(decoded.frames, (killAfterMs / 1000.0 - 2.5) * fps) << "frames lost before the last two seconds";
    EXPECT_EQ(decoded.pixels.size(), static_cast<size_t>(width) * height * 3 * decoded.frames);
    EXPECT_EQ(SceneFrames(decoded, width, height), decoded.frames);
}

// A small file system of its own that fills: the recorder ends with exit
// code 6 and the system's words for it, and what it wrote stays usable.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &name) : folder_(OutFolder(name))
    {
        unixPath_ = UnixPath(folder_) + "/disk";
        mounted_ = RunUnixCommand("mkdir -p '" + unixPath_ + "' && mount -t tmpfs -o size=" + std::to_string(SIZE_KB) +
                                      "k tmpfs '" + unixPath_ + "' && touch '" + unixPath_ + "/.mounted'",
                                  folder_) &&
                   FileExists(Path() + "\\.mounted");
    }
    ~SmallDisk()
    {
        if (mounted_)
            RunUnixCommand("umount '" + unixPath_ + "'", folder_);
    }
    bool Mounted() const { return mounted_; }
    std::string Path() const { return folder_ + "\\disk"; }
    static const unsigned SIZE_KB = 384;

private:
    std::string folder_, unixPath_;
    bool mounted_ = false;
};

struct FullDiskCase {
    const char *name;
    bool videoOnDisk, outOnDisk; // which files go to the small disk
    const char *options;
    const char *failedFile;      // the file the message names
};

const FullDiskCase FULL_DISK_CASES[] = {
    // Key frames five times a second fill the disk within seconds.
    {"video", true, false, "--keyframe-every 0.2 --snapshot-every 0", "full.avi"},
    {"snapshots", false, true, "--snapshot-every 1", ".png"},
};

TEST(RecordFullDisk, EndsWithExitCode6AndTheSystemsWordsAndKeepsWhatItWrote)
{
    const int width = 320, height = 240;
    for (const FullDiskCase &test : FULL_DISK_CASES) {
        SCOPED_TRACE(test.name);
        SmallDisk disk(std::string("full-") + test.name);
        if (!disk.Mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root): the full-disk cases are not run";
        std::string video = (test.videoOnDisk ? disk.Path() : OutFolder(std::string("full-") + test.name)) +
                            "\\full.avi";
        std::string arguments = "--simulate scene --sim-desktop 320x240 --sim-clock real --seconds 60 --pointer off "
                                "--fps 25 --video \"" + video + "\" " + test.options;
        if (test.outOnDisk)
            arguments += " --out \"" + disk.Path() + "\\out\"";
        RecorderRun run = Record(std::string("full-") + test.name, arguments);
        EXPECT_EQ(run.exitCode, EXIT_OUTPUT_UNWRITABLE) << run.output;
        size_t message = run.output.find("vorlix-record: cannot write ");
        ASSERT_NE(message, std::string::npos) << run.output;
        std::string line = run.output.substr(message, run.output.find('\n', message) - message);
        EXPECT_NE(line.find(test.failedFile), std::string::npos) << line;
        EXPECT_NE(line.find(": disk full"), std::string::npos) << "the system's words for a full disk: " << line;

        // The summary on the console counts what is on the disk.
        std::string out = test.outOnDisk ? disk.Path() + "\\out" : run.folder;
        unsigned written = 0, skipped = 0, frames = 0, fps = 0;
        size_t at = run.output.find("snapshots: ");
        ASSERT_NE(at, std::string::npos) << run.output;
        sscanf(run.output.c_str() + at, "snapshots: %u written, %u skipped", &written, &skipped);
        unsigned onDisk = 0;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((out + "\\*.png").c_str(), &found);
        for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileA(search, &found))
            onDisk += std::string(found.cFileName).compare(0, 6, "frame-") == 0 ||
                      std::string(found.cFileName) == "final.png";
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
        EXPECT_EQ(written, onDisk) << "the summary counts snapshots that are not on the disk:\n" << run.output;
        EXPECT_GT(onDisk, 0u);

        at = run.output.find("video: ");
        ASSERT_NE(at, std::string::npos) << run.output;
        ASSERT_EQ(sscanf(run.output.c_str() + at + 7 + video.size(), ": %u frames at %u fps", &frames, &fps), 2)
            << run.output;
        Decoded decoded = Decode(video, run.folder);
        EXPECT_EQ(decoded.frames, frames) << "ffprobe does not find every frame written";
        EXPECT_GT(frames, 0u);
        EXPECT_EQ(SceneFrames(decoded, width, height), decoded.frames);
        EXPECT_NE(AttachValue(), 1) << "the device was left attached";
    }
}

// ------------------------------------------------------------ the real desktop

const RECT WINDOW = {200, 160, 200 + 320, 160 + 200};

TEST(RecordDesktop, ChangesInsideARealWindowAreRecorded)
{
    char display[256];
    if (GetEnvironmentVariableA("DISPLAY", display, sizeof(display)) == 0)
        GTEST_SKIP() << "no X display, so Wine shows no windows; tools/test.sh runs this case under xvfb-run "
                        "(ctest -R record_test_desktop)";
    int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GE(screenWidth, WINDOW.right) << "the screen is too small for the test window";
    ASSERT_GE(screenHeight, WINDOW.bottom);

    HANDLE ready = CreateEventA(NULL, TRUE, FALSE, "vorlix-record-test-window-ready");
    std::string folder = OutFolder("desktop");
    char arguments[128];
    snprintf(arguments, sizeof(arguments), "%ld %ld %ld %ld 20 vorlix-record-test-window-ready", WINDOW.left,
             WINDOW.top, WINDOW.right - WINDOW.left, WINDOW.bottom - WINDOW.top);
    Process window;
    ASSERT_TRUE(window.Start("moving_window.exe", arguments, folder + "-window.log"));
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << "the test window did not show";
    CloseHandle(ready);
    Sleep(1000);

    RecorderRun run = Record("desktop", "--simulate desktop --seconds 3 --pointer off --snapshot-every 0");
    ASSERT_EQ(run.exitCode, EXIT_RUN_COMPLETE) << run.output;
    Summary summary(run.folder);
    EXPECT_NE(summary["desktop put back"].find(PUT_BACK), std::string::npos) << summary.text;

    // The first frame shows the window's background.
    Png first(run.folder + "\\frame-000000.png");
    ASSERT_EQ(first.width, screenWidth);
    const unsigned char background[3] = {20, 40, 90};
    EXPECT_EQ(memcmp(first.At(WINDOW.left + 4, WINDOW.top + 4), background, 3), 0)
        << "frame-000000.png does not show the test window at " << WINDOW.left << "," << WINDOW.top;

    // The changes are the moving rectangle's, inside the window.
    HeatCounts counts(run.folder + "\\heatmap.txt");
    ASSERT_EQ(counts.columns, static_cast<unsigned>((screenWidth + 7) / 8));
    unsigned long long inside = 0;
    for (LONG row = WINDOW.top / 8; row < (WINDOW.bottom + 7) / 8; ++row)
        for (LONG column = WINDOW.left / 8; column < (WINDOW.right + 7) / 8; ++column)
            inside += counts.At(column, row);
    unsigned long long total = counts.Total();
    EXPECT_GE(inside, 20u) << "the recorder saw hardly any change inside the window; summary:\n" << summary.text;
    EXPECT_GE(inside * 10, total * 9) << inside << " of " << total << " block changes lie inside the window";
}

struct DesktopPointerCase {
    const char *options;
    const char *line; // the pointer line begins so
    bool named;       // snapshot lines name the pointer's rectangle
};

const DesktopPointerCase DESKTOP_POINTER_CASES[] = {
    {"--sim-image shadow --pointer on", "drawn by the library: the simulator's arrow where the real pointer is", true},
    {"--pointer on", "not drawn: the simulated driver draws no pointer into its image", false},
};

// The simulated pointer is where Wine's pointer is, and the summary names a
// pointer only where one is drawn.
TEST(RecordDesktop, ThePointerFollowsTheRealOneAndIsNamedOnlyWhenDrawn)
{
    char display[256];
    if (GetEnvironmentVariableA("DISPLAY", display, sizeof(display)) == 0)
        GTEST_SKIP() << "no X display; tools/test.sh runs this case under xvfb-run (ctest -R record_test_desktop)";
    const POINT at = {300, 220};
    ASSERT_TRUE(SetCursorPos(at.x, at.y));
    for (const DesktopPointerCase &test : DESKTOP_POINTER_CASES) {
        SCOPED_TRACE(test.options);
        RecorderRun run = Record("desktop-pointer-" + std::to_string(&test - DESKTOP_POINTER_CASES),
                                 std::string("--simulate desktop --seconds 1 --snapshot-every 0 ") + test.options);
        ASSERT_EQ(run.exitCode, EXIT_RUN_COMPLETE) << run.output;
        Summary summary(run.folder);
        EXPECT_EQ(summary["pointer"].find(test.line), 0u) << summary.text;
        int blocks = ((GetSystemMetrics(SM_CXSCREEN) + 7) / 8) * ((GetSystemMetrics(SM_CYSCREEN) + 7) / 8);
        EXPECT_EQ(summary["first frame"].find("whole image, " + std::to_string(blocks) + " blocks"), 0u)
            << summary.text;
        std::vector<std::string> finals = Lines(summary.text, "final image");
        ASSERT_EQ(finals.size(), 1u) << summary.text;
        Place end = ParsePlace(finals[0]);
        EXPECT_EQ(end.Has("pointer-rect"), test.named) << finals[0];
        if (!test.named)
            continue;
        RECT rect;
        ASSERT_EQ(sscanf(end.words["pointer-rect"].c_str(), "%ld,%ld,%ld,%ld", &rect.left, &rect.top, &rect.right,
                         &rect.bottom),
                  4);
        EXPECT_TRUE(PtInRect(&rect, at)) << "the pointer is at " << at.x << "," << at.y << ", the summary says "
                                         << finals[0];
        EXPECT_TRUE(ShowsPointer(Png(run.folder + "\\final.png"), rect)) << "final.png shows no pointer there";
    }
}

} // namespace
