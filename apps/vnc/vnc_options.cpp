#include "vnc_options.h"

#include <stdlib.h>

#include "command_line.h"
#include "option_values.h"

namespace {

const char HELP_BEFORE_SIMULATION[] =
    "Usage: vorlix-vnc [options]\n"
    "\n"
    "Serves the desktop that Vorlix.dll captures to VNC viewers (RFB 3.3, 3.7\n"
    "and 3.8): only what changed travels, as Raw, CopyRect, Hextile or ZRLE.\n"
    "\n"
    "Network:\n"
    "  --listen ADDR:PORT       where to listen: an IPv4 address or localhost\n"
    "                           (default 127.0.0.1:5900; port 0: any free port,\n"
    "                           printed at the start)\n"
    "  --password-file FILE     VNC Authentication with the password on the\n"
    "                           file's first line (8 characters count); else the\n"
    "                           variable VORLIX_VNC_PASSWORD; else no password,\n"
    "                           which only a loopback address allows\n"
    "  --allow-input            viewers' keys and pointer drive the desktop, and\n"
    "                           viewers share its clipboard (default: view only)\n"
    "  --max-viewers N          viewers past the handshake at once (default 32)\n"
    "\n"
    "Capture:\n"
    "  --device NAME            the capture device's identifier or description\n"
    "                           (default: the first capture device)\n"
    "  --list-devices           lists the display devices and exits\n"
    "  --size WxH               surface size (default: the desktop's size)\n"
    "  --timeout MS             time-out of each wait for changes (default 50)\n"
    "  --seconds S              stops after S seconds (default: at Ctrl+C)\n"
    "\n";

const char HELP_AFTER_SIMULATION[] =
    "  --sim-change-mode MS:WxH the display's mode changes to WxH after MS ms\n"
    "\n"
    "Exit codes:\n"
    "    0  the run ended at its time\n"
    "    1  bad command line, or a password file or variable that cannot be used\n"
    "    2  Vorlix.dll missing or incomplete\n"
    "    3  no display device with that identifier or description\n"
    "    4  the device is in use by another host\n"
    "    5  the device cannot take a surface of that size\n"
    "    7  the driver stopped answering and the surface could not be repaired\n"
    "    8  any other failure of the capture\n"
    "    9  no desktop to read: no X display under Wine (use xvfb-run or DISPLAY)\n"
    "   10  cannot listen on that address and port\n"
    "  130  stopped by Ctrl+C\n"
    "\n"
    "Every ending closes every connection and puts the desktop back.\n";

// Four decimal numbers 0 to 255: the one form whose meaning (and whether it
// is loopback) can be read from the text itself.
bool IsDottedQuad(const std::string &text)
{
    int parts = 0, digits = 0, value = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255)
                return false;
        } else if (c == '.' && digits > 0) {
            ++parts;
            digits = value = 0;
        } else {
            return false;
        }
    }
    return parts == 4;
}

bool ParseListen(const std::string &text, std::string &address, int &port)
{
    size_t colon = text.rfind(':');
    unsigned long long number;
    if (colon == std::string::npos || colon == 0 || !ParseUnsigned(text.substr(colon + 1), 65535, number))
        return false;
    address = text.substr(0, colon);
    // No resolver is asked: localhost is loopback by definition.
    if (address == "localhost")
        address = "127.0.0.1";
    port = static_cast<int>(number);
    return IsDottedQuad(address);
}

} // namespace

const char *VncHelpText()
{
    static const std::string help = std::string(HELP_BEFORE_SIMULATION) + SimulationHelp() + HELP_AFTER_SIMULATION;
    return help.c_str();
}

bool ParseVncOptions(int argc, char **argv, VncOptions &options, std::string &error)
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
        } else if (name == "--listen") {
            if (!args.NeedValue())
                return false;
            if (!ParseListen(value, options.address, options.port))
                return args.Bad("expected IPV4-ADDRESS:PORT or localhost:PORT, such as 127.0.0.1:5900");
        } else if (name == "--password-file") {
            if (!args.NeedValue())
                return false;
            options.passwordFile = value;
        } else if (name == "--password" || name == "--passwd") {
            error = "a password on the command line is visible to every user of the machine; use "
                    "--password-file or the variable VORLIX_VNC_PASSWORD";
            return false;
        } else if (name == "--allow-input") {
            options.allowInput = true;
        } else if (name == "--max-viewers") {
            if (!args.NeedValue())
                return false;
            if (!ParseUnsigned(value, 60, number) || number == 0)
                return args.Bad("expected 1 to 60");
            options.maxViewers = static_cast<unsigned>(number);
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
            if (!ParseUnsigned(value, 10000, number))
                return args.Bad("expected milliseconds, 0 to 10000");
            options.timeoutMs = static_cast<DWORD>(number);
        } else if (name == "--seconds") {
            if (!args.NeedValue())
                return false;
            char *end = NULL;
            options.seconds = strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(options.seconds > 0))
                return args.Bad("expected a positive number of seconds");
        } else if (name == "--sim-change-mode") {
            if (!args.NeedValue())
                return false;
            size_t colon = value.find(':');
            if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), 0x7FFFFFFF, number) ||
                !ParseSize(value.substr(colon + 1), options.simModeWidth, options.simModeHeight))
                return args.Bad("expected MILLISECONDS:WIDTHxHEIGHT");
            options.simModeChangeMs = static_cast<int>(number);
        } else if (OptionMatch match = args.Simulation(options.sim); match != OptionMatch::NotMine) {
            if (match == OptionMatch::Bad)
                return false;
        } else {
            return args.Unknown();
        }
    }
    if (options.simModeChangeMs >= 0 && options.sim.mode != SimulateMode::Scene) {
        error = "--sim-change-mode needs --simulate scene";
        return false;
    }
    return true;
}
