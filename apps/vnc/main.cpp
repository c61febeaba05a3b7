// vorlix-vnc: serves the desktop that Vorlix.dll captures to VNC viewers.
// Two threads: the capture loop (host library frames into the server's
// image) and the network loop (viewers' messages and updates).
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "capture_loop.h"
#include "clipboard.h"
#include "input.h"
#include "peer_address.h"
#include "server.h"
#include "device_list.h"
#include "display_check.h"
#include "exit_codes.h"
#include "simulation.h"
#include "status_line.h"
#include "system_message.h"
#include "stop_signal.h"
#include "vnc_auth.h"
#include "vnc_options.h"
#include "vsim.h"
#include "vorlix_host.h"

namespace apps::vnc {

namespace {

bool LoadPassword(const VncOptions &options, std::string &password, std::string &error)
{
    if (!options.passwordFile.empty())
        return rfb::LoadPasswordFile(options.passwordFile, password, error);
    if (getenv(PASSWORD_VARIABLE) != NULL)
        return rfb::LoadPasswordEnv(PASSWORD_VARIABLE, password, error);
    password.clear();
    return true;
}

// Without a password only loopback may be listened on, on either port:
// anyone who reaches the port would see the desktop.
bool RefuseOpenPort(const std::string &password, const std::string &address, const char *option)
{
    if (!password.empty() || rfb::IsLoopback(address))
        return false;
    fprintf(stderr,
            "vorlix-vnc: refusing to listen on %s without a password (%s): anyone who reaches it would see the "
            "desktop. Give one with --password-file or %s, or listen on 127.0.0.1 and tunnel.\n",
            address.c_str(), option, PASSWORD_VARIABLE);
    return true;
}

void PrintWebViewer(const VncOptions &options, int port)
{
    // The page connects back to the host and port it came from; path names
    // the WebSocket it asks for, which any path on this port is.
    printf("vorlix-vnc: web viewer at http://%s:%d/vnc.html?path=websockify&autoconnect=true\n",
           options.httpAddress.c_str(), port);
}

} // namespace

} // namespace apps::vnc

int main(int argc, char **argv)
{
    using namespace apps;
    using namespace apps::vnc;
    VncOptions options;
    std::string error;
    if (!ParseVncOptions(argc, argv, options, error)) {
        fprintf(stderr, "vorlix-vnc: %s (vorlix-vnc --help lists the options)\n", error.c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        fputs(VncHelpText(), stdout);
        return EXIT_RUN_COMPLETE;
    }
    std::string password;
    if (!LoadPassword(options, password, error)) {
        fprintf(stderr, "vorlix-vnc: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    if (RefuseOpenPort(password, options.address, "--listen") ||
        (options.http && RefuseOpenPort(password, options.httpAddress, "--http")))
        return EXIT_USAGE;
    if (password.size() > 8)
        fprintf(stderr, "vorlix-vnc: only the password's first 8 characters count in VNC Authentication\n");

    WSADATA wsa;
    if (int code = WSAStartup(MAKEWORD(2, 2), &wsa)) {
        fprintf(stderr, "vorlix-vnc: %s\n", CodedFailure("no sockets", code).c_str());
        return EXIT_CANNOT_LISTEN;
    }

    std::string library = vorlix::ProgramFolder() + "\\Vorlix.dll";
    Simulation simulation;
    if (options.sim.mode != SimulateMode::Off) {
        // The simulator must own the library's imports before its first call.
        HMODULE vorlix = LoadLibraryA(library.c_str());
        if (vorlix == NULL) {
            fprintf(stderr, "vorlix-vnc: %s\n", FileFailure("cannot load", library, GetLastError()).c_str());
            return EXIT_LIBRARY_MISSING;
        }
        if (!simulation.Start(options.sim, vorlix, error)) {
            fprintf(stderr, "vorlix-vnc: %s\n", error.c_str());
            return EXIT_CAPTURE_FAILED;
        }
        vsim_attach(GetModuleHandleA(NULL));
        vsim_attach(GetModuleHandleA("VorlixHost.dll"));
    }
    if (options.listDevices) {
        ListDevices(simulation);
        return EXIT_RUN_COMPLETE;
    }

    if (options.sim.mode == SimulateMode::Desktop && !DesktopReadable("vorlix-vnc", error)) {
        fprintf(stderr, "vorlix-vnc: %s\n", error.c_str());
        return EXIT_NO_DISPLAY;
    }

    InstallStopHandler();
    rfb::SharedDesktop desktop;
    QueuedInput input;
    CaptureLoop capture(desktop, input);
    CaptureSettings settings;
    settings.options.device = options.device.empty() && simulation.Active() ? simulation.DeviceName() : options.device;
    settings.options.size.width = static_cast<LONG>(options.width);
    settings.options.size.height = static_cast<LONG>(options.height);
    settings.options.drawPointer = false;
    settings.options.readPointer = true;
    settings.options.libraryPath = library;
    // Its own CopyRect detector takes every changed rectangle.
    settings.options.detectMoves = false;
    settings.timeoutMs = options.timeoutMs;
    settings.simulated = simulation.Scene();
    settings.modeChangeMs = options.simModeChangeMs;
    settings.modeWidth = static_cast<int>(options.simModeWidth);
    settings.modeHeight = static_cast<int>(options.simModeHeight);
    ExitCode failure;
    if (!capture.Start(settings, error, failure)) {
        fprintf(stderr, "vorlix-vnc: %s\n", error.c_str());
        capture.Stop();
        return failure;
    }

    rfb::ServerConfig config;
    config.address = options.address;
    config.port = options.port;
    config.password = password;
    config.allowInput = options.allowInput;
    config.maxViewers = options.maxViewers;
    config.http = options.http;
    config.httpAddress = options.httpAddress;
    config.httpPort = options.httpPort;
    config.webFolder = vorlix::ProgramFolder() + "\\web";
    config.reverse = options.reverse;
    config.reverseSchedule.retryMs = options.reconnectMs;
    // The clipboard is shared with viewers that may give input: who can type
    // and paste can read and set it anyway.
    ClipboardWatcher clipboard(config.limits.maxCutText);
    if (options.allowInput && !clipboard.Start(error)) {
        fprintf(stderr, "vorlix-vnc: %s\n", error.c_str());
        capture.Stop();
        return EXIT_CAPTURE_FAILED; // no thread or window: the system is short of them
    }
    rfb::Server server(config, desktop, &input, options.allowInput ? &clipboard : nullptr);
    if (!server.Start(error)) {
        fprintf(stderr, "vorlix-vnc: %s\n", error.c_str());
        capture.Stop();
        return EXIT_CANNOT_LISTEN;
    }
    // The server and its sessions hold their own copies and wipe them.
    bool authenticated = !password.empty();
    rfb::WipePassword(password);
    rfb::WipePassword(config.password);
    if (options.http)
        PrintWebViewer(options, server.HttpPort());
    printf("vorlix-vnc: listening on %s:%d, %dx%d, %s, %s\n", options.address.c_str(), server.Port(),
           desktop.Width(), desktop.Height(), authenticated ? "VNC Authentication" : "no password (loopback only)",
           options.allowInput ? "input and clipboard allowed"
                              : "view only (--allow-input lets viewers type, point and share the clipboard)");
    fflush(stdout);

    StatusLine status;
    DWORD start = GetTickCount();
    int code = EXIT_RUN_COMPLETE;
    for (;;) {
        server.Turn(50);
        status.Tick(server, capture);
        if (StopRequested()) {
            code = EXIT_INTERRUPTED;
            break;
        }
        if (options.seconds > 0 && (GetTickCount() - start) / 1000.0 >= options.seconds)
            break;
        std::string reason;
        if (capture.Failed(reason, failure)) {
            fprintf(stderr, "vorlix-vnc: %s\n", reason.c_str());
            code = failure;
            break;
        }
    }
    server.Stop();
    capture.Stop();
    input.ReleaseAll();
    clipboard.Stop();
    status.Summary(server, capture, (GetTickCount() - start) / 1000.0);
    if (simulation.Active()) {
        std::string state;
        simulation.PutBack(state);
        printf("vorlix-vnc: simulated desktop after the run: %s\n", state.c_str());
    }
    fflush(stdout);
    StopHandled();
    WSACleanup();
    return code;
}
