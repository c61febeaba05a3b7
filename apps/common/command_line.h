// Walks a host program's command line: each option by name, its value after
// '=' or as the next argument, and the messages every host gives alike.
#pragma once

#include <string>

#include "sim_options.h"

class CommandLine {
public:
    CommandLine(int argc, char **argv, std::string &error);
    // Moves to the next option; false after the last.
    bool Next();
    const std::string &Name() const { return name_; }
    const std::string &Value() const { return value_; }
    // Takes the option's value; false, with the error set, when it has none.
    bool NeedValue();
    // Sets the error for a value the option does not take; always false.
    bool Bad(const char *what);
    // Sets the error for an option no parser takes; always false.
    bool Unknown();
    // Offers the option to the simulation's options.
    OptionMatch Simulation(SimulationOptions &options);

private:
    int argc_;
    char **argv_;
    std::string &error_;
    int index_ = 0;
    std::string name_;
    std::string value_;
    bool hasValue_ = false;
};
