#include "options.h"

#include "command_line.h"
#include "option_values.h"
#include "video_codec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char HELP_BEFORE_SIMULATION[] =
    "Usage: vorlix-record [options]\n"
    "\n"
    "Records the desktop through Vorlix.dll and the tarnex capture driver: keeps\n"
    "its own copy of the image, updated from the changed 8x8 blocks, writes PNG\n"
    "snapshots, a heat map of the changes, a plot of changes over time\n"
    "(changes.svg) and a summary into the output folder, and a video if asked.\n"
    "\n"
    "Capture:\n"
    "  --device NAME            the capture device's identifier or description\n"
    "                           (default with --simulate: the simulated device)\n"
    "  --list-devices           lists the display devices and exits\n"
    "  --size WxH               surface size (default: the desktop's size)\n"
    "  --timeout MS             time-out of each wait for changes (default 100)\n"
    "  --frames N               stops after N changes after the first frame\n"
    "  --seconds S              stops after S seconds (default: at Ctrl+C)\n"
    "  --pointer on|off         the pointer in the image (default on)\n"
    "  --transparent-thread ID  leaves that thread's layered windows out of the\n"
    "                           image (decimal or 0x hex; \"scene\" with\n"
    "                           --simulate scene: the scene's layered window)\n"
    "  --movie                  full movie mode: whole frames from the driver\n"
    "  --out DIR                output folder (default vorlix-record-out)\n"
    "  --snapshot-every N       a PNG every N changes (default 100; 0: the first\n"
    "                           frame only); final.png always shows the end\n"
    "  --video FILE             an AVI of the run in real time\n"
    "  --fps N                  the video's frame rate (default 30)\n"
    "  --codec zmbv|raw         the video's frames: ZMBV, lossless and small\n"
    "                           (default), or uncompressed 24-bit\n"
    "  --keyframe-every S       a ZMBV key frame every S seconds, where players\n"
    "                           can seek (default 10)\n"
    "  --sim-change-mode MS:WxH with --simulate scene: the display's mode\n"
    "                           changes to WxH after MS ms (the video goes on in\n"
    "                           a new file at the new size)\n"
    "\n";

const char HELP_AFTER_SIMULATION[] =
    "\n"
    "Exit codes:\n"
    "    0  the run ended at its frame count or time\n"
    "    1  bad command line\n"
    "    2  Vorlix.dll missing or incomplete\n"
    "    3  no display device with that identifier or description\n"
    "    4  the device is in use by another host\n"
    "    5  the device cannot take a surface of that size\n"
    "    6  an output file or folder cannot be made or written (a full disk)\n"
    "    7  the driver stopped answering and the surface could not be repaired\n"
    "    8  any other failure of the library\n"
    "    9  no desktop to read: no X display under Wine (use xvfb-run or DISPLAY)\n"
    "  130  stopped by Ctrl+C; the summary is still written\n"
    "\n"
    "Every ending, Ctrl+C included, disables the surface and closes the instance,\n"
    "so the desktop is put back.\n";

} // namespace

const char *HelpText()
{
    static const std::string help = std::string(HELP_BEFORE_SIMULATION) + SimulationHelp() + HELP_AFTER_SIMULATION;
    return help.c_str();
}

bool ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    CommandLine args(argc, argv, error);
    while (args.Next()) {
        const std::string &name = args.Name();
        const std::string &value = args.Value();
        unsigned long long number;

        if (name == "--help" || name == "-h" || name == "/?") {
            options.help = true;
        } else if (name == "--list-devices") {
            options.listDevices = true;
        } else if (name == "--device") {
            if (!args.NeedValue())
                return false;
            options.device = value;
        } else if (name == "--size") {
            if (!args.NeedValue())
                return false;
            if (!ParseSize(value, options.width, options.height))
                return args.Bad("expected WIDTHxHEIGHT, such as 1024x768");
        } else if (name == "--timeout") {
            if (!args.NeedValue())
                return false;
            if (!ParseUnsigned(value, 600000, number))
                return args.Bad("expected milliseconds, 0 to 600000");
            options.timeoutMs = static_cast<DWORD>(number);
        } else if (name == "--frames") {
            if (!args.NeedValue())
                return false;
            if (!ParseUnsigned(value, 0xFFFFFFFFull, number) || number == 0)
                return args.Bad("expected a positive number of frames");
            options.frames = static_cast<unsigned>(number);
        } else if (name == "--seconds") {
            if (!args.NeedValue())
                return false;
            char *end = NULL;
            options.seconds = strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(options.seconds > 0))
                return args.Bad("expected a positive number of seconds");
        } else if (name == "--pointer") {
            if (!args.NeedValue())
                return false;
            if (!ParseSwitch(value, "on", "off", options.pointer))
                return args.Bad("expected on or off");
        } else if (name == "--transparent-thread") {
            if (!args.NeedValue())
                return false;
            if (value == "scene") {
                options.thread = ThreadChoice::Scene;
            } else {
                if (!ParseUnsigned(value, 0xFFFFFFFEull, number) || number == 0)
                    return args.Bad("expected a thread id, or \"scene\"");
                options.thread = ThreadChoice::Id;
                options.threadId = static_cast<DWORD>(number);
            }
        } else if (name == "--movie") {
            options.movie = true;
        } else if (name == "--out") {
            if (!args.NeedValue())
                return false;
            if (value.empty())
                return args.Bad("expected a folder");
            options.out = value;
        } else if (name == "--snapshot-every") {
            if (!args.NeedValue())
                return false;
            if (!ParseUnsigned(value, 0xFFFFFFFFull, number))
                return args.Bad("expected a number of frames");
            options.snapshotEvery = static_cast<unsigned>(number);
        } else if (name == "--video") {
            if (!args.NeedValue())
                return false;
            if (value.empty())
                return args.Bad("expected a file name");
            options.video = value;
        } else if (name == "--fps") {
            if (!args.NeedValue())
                return false;
            if (!ParseUnsigned(value, 240, number) || number == 0)
                return args.Bad("expected frames per second, 1 to 240");
            options.fps = static_cast<unsigned>(number);
        } else if (name == "--sim-change-mode") {
            if (!args.NeedValue())
                return false;
            if (!ParseModeChange(value, options.simModeChangeMs, options.simModeWidth, options.simModeHeight))
                return args.Bad("expected MILLISECONDS:WIDTHxHEIGHT");
        } else if (name == "--codec") {
            if (!args.NeedValue())
                return false;
            if (!MakeVideoCodec(value))
                return args.Bad(VideoCodecNames());
            options.codec = value;
        } else if (name == "--keyframe-every") {
            if (!args.NeedValue())
                return false;
            char *end = NULL;
            options.keyFrameSeconds = strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(options.keyFrameSeconds > 0) || options.keyFrameSeconds > 86400)
                return args.Bad("expected seconds, more than 0 and at most 86400");
        } else if (OptionMatch match = args.Simulation(options.sim); match != OptionMatch::NotMine) {
            if (match == OptionMatch::Bad)
                return false;
        } else {
            return args.Unknown();
        }
    }

    if (options.help || options.listDevices)
        return true;
    if (options.sim.mode == SimulateMode::Off) {
        if (options.device.empty()) {
            error = "name the capture device with --device (see --list-devices), or use --simulate";
            return false;
        }
        if (options.thread == ThreadChoice::Scene) {
            error = "--transparent-thread scene needs --simulate scene";
            return false;
        }
    } else if (options.sim.mode == SimulateMode::Desktop && options.thread == ThreadChoice::Scene) {
        error = "--transparent-thread scene needs --simulate scene";
        return false;
    }
    if (options.simModeChangeMs >= 0 && options.sim.mode != SimulateMode::Scene) {
        error = "--sim-change-mode needs --simulate scene";
        return false;
    }
    if (options.sim.mode == SimulateMode::Desktop && options.movie) {
        error = "--movie needs the real driver or --simulate scene";
        return false;
    }
    return true;
}
