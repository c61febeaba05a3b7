#include "command_line.h"

CommandLine::CommandLine(int argc, char **argv, std::string &error) : argc_(argc), argv_(argv), error_(error) {}

bool CommandLine::Next()
{
    if (++index_ >= argc_)
        return false;
    name_ = argv_[index_];
    value_.clear();
    hasValue_ = false;
    size_t equals = name_.find('=');
    if (name_.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        value_ = name_.substr(equals + 1);
        name_ = name_.substr(0, equals);
        hasValue_ = true;
    }
    return true;
}

bool CommandLine::NeedValue()
{
    if (hasValue_)
        return true;
    if (index_ + 1 >= argc_) {
        error_ = name_ + " needs a value";
        return false;
    }
    value_ = argv_[++index_];
    hasValue_ = true;
    return true;
}

bool CommandLine::Bad(const char *what)
{
    error_ = "bad value \"" + value_ + "\" for " + name_ + ": " + what;
    return false;
}

bool CommandLine::Unknown()
{
    error_ = "unknown option \"" + std::string(argv_[index_]) + "\"";
    return false;
}

OptionMatch CommandLine::Simulation(SimulationOptions &options)
{
    return ParseSimulationOption(
        name_,
        [this](std::string &text) {
            if (!NeedValue())
                return false;
            text = value_;
            return true;
        },
        options, error_);
}
