#include "sim_options.h"

#include "option_values.h"

namespace apps {

namespace {

const char HELP[] =
    "Simulation (no driver needed; runs under Wine):\n"
    "  --simulate scene|desktop|changes attaches the driver simulator to Vorlix.dll;\n"
    "                           scene: a scripted desktop; desktop: the real one;\n"
    "                           changes: one small square painted each millisecond\n"
    "  --sim-device mirror|virtual   the kind of capture device (default mirror)\n"
    "  --sim-image direct|shadow     direct: the host reads the driver's image (default)\n"
    "  --sim-wait-event         the driver signals its events (default: polled)\n"
    "  --sim-clock simulated|real    the scene's clock (default simulated)\n"
    "  --sim-desktop WxH        the simulated desktop (default 1024x768)\n"
    "  --sim-lose-driver N[:MS] the driver stops answering after N frames and\n"
    "                           comes back MS milliseconds later (never without MS)\n";

} // namespace

const char *SimulationHelp()
{
    return HELP;
}

OptionMatch ParseSimulationOption(const std::string &name, const std::function<bool(std::string &)> &value,
                                  SimulationOptions &options, std::string &error)
{
    std::string text;
    auto bad = [&](const char *what) {
        error = "bad value \"" + text + "\" for " + name + ": " + what;
        return OptionMatch::Bad;
    };
    if (name == "--sim-wait-event") {
        options.waitEvent = true;
        return OptionMatch::Parsed;
    }
    if (name != "--simulate" && name != "--sim-device" && name != "--sim-image" && name != "--sim-clock" &&
        name != "--sim-desktop" && name != "--sim-lose-driver")
        return OptionMatch::NotMine;
    if (!value(text))
        return OptionMatch::Bad;
    if (name == "--simulate") {
        if (text == "scene")
            options.mode = SimulateMode::Scene;
        else if (text == "desktop")
            options.mode = SimulateMode::Desktop;
        else if (text == "changes")
            options.mode = SimulateMode::Changes;
        else
            return bad("expected scene, desktop or changes");
    } else if (name == "--sim-device") {
        if (!ParseSwitch(text, "virtual", "mirror", options.virtualDisplay))
            return bad("expected mirror or virtual");
    } else if (name == "--sim-image") {
        if (!ParseSwitch(text, "shadow", "direct", options.shadow))
            return bad("expected direct or shadow");
    } else if (name == "--sim-clock") {
        if (!ParseSwitch(text, "real", "simulated", options.realClock))
            return bad("expected simulated or real");
    } else if (name == "--sim-desktop") {
        if (!ParseSize(text, options.width, options.height))
            return bad("expected WIDTHxHEIGHT, such as 1024x768");
    } else {
        size_t colon = text.find(':');
        unsigned long long number = 0, back = 0;
        if (!ParseUnsigned(text.substr(0, colon), 0x7FFFFFFF, number) ||
            (colon != std::string::npos && !ParseUnsigned(text.substr(colon + 1), 0x7FFFFFFF, back)))
            return bad("expected FRAMES or FRAMES:MILLISECONDS");
        options.loseDriverAfter = static_cast<int>(number);
        options.driverBackMs = colon == std::string::npos ? -1 : static_cast<int>(back);
    }
    return OptionMatch::Parsed;
}

} // namespace apps
