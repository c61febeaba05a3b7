// Changes and changed blocks in each second of a run, for the summary and
// for changes.svg, a plot of both over time that a browser shows.
#pragma once

#include <string>
#include <vector>

class Timeline {
public:
    // A change of `blocks` blocks, `seconds` after the start.
    void Count(double seconds, unsigned blocks);
    // Makes the timeline cover the run's length, quiet seconds included.
    void Extend(double seconds);
    // The seconds the plot draws: the whole ones; a run shorter than a
    // second is drawn as its one part of a second.
    size_t PlottedSeconds() const;

    size_t Seconds() const { return changes_.size(); }
    const std::vector<unsigned> &Changes() const { return changes_; }
    const std::vector<unsigned long long> &Blocks() const { return blocks_; }

    // "3 0 12 ..." : one figure per second.
    std::string ChangesText() const;
    std::string BlocksText() const;
    // The plot as an SVG document. A last part of a second is left out: its
    // count is not one of a whole second.
    std::string Svg() const;
    bool WriteSvg(const std::string &path, std::string &error) const;

private:
    double length_ = 0;
    std::vector<unsigned> changes_;
    std::vector<unsigned long long> blocks_;
};
