// vorlix-record: a console host of Vorlix.dll. It loads the DLL at run time,
// records the desktop's changes into PNG snapshots, a heat map and a summary,
// and with --simulate runs against the driver simulator instead of tarnex.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "../common/text_file.h"
#include "display_check.h"
#include "exit_codes.h"
#include "options.h"
#include "recorder.h"
#include "device_list.h"
#include "simulation.h"
#include "stop_signal.h"
#include "system_message.h"
#include "summary.h"
#include "vorlix_host.h"
#include "vsim.h"

namespace {

// Makes the folder and its parents, and proves that files can be written
// there before any display setting is touched.
bool PrepareFolder(const std::string &wanted, std::string &folder, std::string &error)
{
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(wanted.c_str(), sizeof(full), full, NULL);
    if (length == 0 || length >= sizeof(full)) {
        error = "cannot use output folder " + wanted + ": bad path";
        return false;
    }
    folder = full;
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    for (size_t at = folder.find_first_of("\\/", 3); ; at = folder.find_first_of("\\/", at + 1)) {
        std::string part = folder.substr(0, at);
        if (!CreateDirectoryA(part.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = FileFailure("cannot create output folder", part, GetLastError());
            return false;
        }
        if (at == std::string::npos)
            break;
    }
    DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "output folder " + folder + " is not a folder";
        return false;
    }
    std::string probe = folder + "\\.vorlix-record-probe";
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, NULL);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, "x", 1, &written, NULL) || written != 1) {
        error = FileFailure("cannot write into output folder", folder, GetLastError());
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        return false;
    }
    CloseHandle(file);
    return true;
}

// A run's files replace those of an earlier run in the same folder.
void RemoveEarlierOutput(const std::string &folder)
{
    for (const char *pattern : {"frame-*.png", "final.png", "heatmap.png", "heatmap.txt", "changes.svg", "movie.log",
                                "summary.txt"}) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do
            DeleteFileA((folder + "\\" + found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        fprintf(stderr, "vorlix-record: %s (vorlix-record --help lists the options)\n", error.c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        fputs(HelpText(), stdout);
        return EXIT_RUN_COMPLETE;
    }

    // Loaded here too, so that the simulator can take it over before the
    // host library opens it; the library checks its exports.
    std::string library = vorlix::ProgramFolder() + "\\Vorlix.dll";
    HMODULE vorlix = LoadLibraryA(library.c_str());
    if (vorlix == NULL) {
        fprintf(stderr, "vorlix-record: %s\n", FileFailure("cannot load", library, GetLastError()).c_str());
        return EXIT_LIBRARY_MISSING;
    }
    Simulation simulation;
    if (!simulation.Start(options.sim, vorlix, error)) {
        fprintf(stderr, "vorlix-record: %s\n", error.c_str());
        return EXIT_CAPTURE_FAILED;
    }
    // The host library's own calls (devices, desktop size, clock) see the
    // simulated system too.
    if (simulation.Active()) {
        vsim_attach(GetModuleHandleA(NULL));
        vsim_attach(GetModuleHandleA("VorlixHost.dll"));
    }
    if (options.listDevices) {
        ListDevices(simulation);
        return EXIT_RUN_COMPLETE;
    }

    if (options.sim.mode == SimulateMode::Desktop && !DesktopReadable("vorlix-record", error)) {
        fprintf(stderr, "vorlix-record: %s\n", error.c_str());
        return EXIT_NO_DISPLAY;
    }

    std::string folder;
    if (!PrepareFolder(options.out, folder, error)) {
        fprintf(stderr, "vorlix-record: %s\n", error.c_str());
        return EXIT_OUTPUT_UNWRITABLE;
    }
    RemoveEarlierOutput(folder);

    InstallStopHandler();
    std::string device = options.device.empty() ? simulation.DeviceName() : options.device;
    Recorder recorder(options, simulation, device, folder);
    int code = recorder.Run();

    const RunReport &report = recorder.Report();
    std::string summary = FormatSummary(report);
    fputs(summary.c_str(), stdout);
    fflush(stdout);
    if (!report.message.empty())
        fprintf(stderr, "vorlix-record: %s\n", report.message.c_str());
    if (!WriteTextFile(folder + "\\summary.txt", summary, error)) {
        fprintf(stderr, "vorlix-record: %s\n", error.c_str());
        if (code == EXIT_RUN_COMPLETE)
            code = EXIT_OUTPUT_UNWRITABLE;
    }
    StopHandled();
    return code;
}
