#include "timeline.h"

#include <stdio.h>

#include "../common/text_file.h"

namespace {

const int PLOT_WIDTH = 720, PLOT_HEIGHT = 240;
const int MARGIN_LEFT = 60, MARGIN_RIGHT = 70, MARGIN_TOP = 30, MARGIN_BOTTOM = 40;
const char CHANGES_COLOUR[] = "#1f5fbf", BLOCKS_COLOUR[] = "#d9661f";

// A round figure at or above the largest value, for the axis.
double AxisTop(double largest)
{
    double top = 1;
    while (top < largest) {
        if (top * 2 >= largest)
            return top * 2;
        if (top * 5 >= largest)
            return top * 5;
        top *= 10;
    }
    return top;
}

template <typename T> std::string Figures(const std::vector<T> &values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += ' ';
        text += std::to_string(values[i]);
    }
    return text.empty() ? "-" : text;
}

template <typename T> std::string Polyline(const std::vector<T> &values, size_t count, double top, const char *colour)
{
    std::string points;
    for (size_t i = 0; i < count; ++i) {
        // Each second's figure sits at the middle of its second.
        double x = MARGIN_LEFT + (count == 1 ? 0.5 : (i + 0.5) / count) * PLOT_WIDTH;
        double y = MARGIN_TOP + PLOT_HEIGHT - values[i] / top * PLOT_HEIGHT;
        char point[48];
        snprintf(point, sizeof(point), "%s%.1f,%.1f", i ? " " : "", x, y);
        points += point;
    }
    return std::string("<polyline fill=\"none\" stroke=\"") + colour + "\" stroke-width=\"2\" points=\"" + points +
           "\"/>\n";
}

} // namespace

size_t Timeline::PlottedSeconds() const
{
    size_t whole = static_cast<size_t>(length_);
    if (whole > changes_.size())
        whole = changes_.size();
    return whole > 0 ? whole : changes_.size();
}

void Timeline::Extend(double seconds)
{
    length_ = seconds > length_ ? seconds : length_;
    size_t wanted = seconds > 0 ? static_cast<size_t>(seconds) + 1 : 1;
    // A run that ends on a whole second has no part of a second after it.
    if (wanted > 1 && seconds == static_cast<double>(wanted - 1))
        --wanted;
    if (changes_.size() < wanted) {
        changes_.resize(wanted, 0);
        blocks_.resize(wanted, 0);
    }
}

void Timeline::Count(double seconds, unsigned blocks)
{
    size_t second = seconds > 0 ? static_cast<size_t>(seconds) : 0;
    if (changes_.size() <= second) {
        changes_.resize(second + 1, 0);
        blocks_.resize(second + 1, 0);
    }
    ++changes_[second];
    blocks_[second] += blocks;
}

std::string Timeline::ChangesText() const
{
    return Figures(changes_);
}

std::string Timeline::BlocksText() const
{
    return Figures(blocks_);
}

std::string Timeline::Svg() const
{
    size_t plotted = PlottedSeconds();
    unsigned mostChanges = 0;
    unsigned long long mostBlocks = 0;
    for (size_t i = 0; i < plotted; ++i) {
        mostChanges = changes_[i] > mostChanges ? changes_[i] : mostChanges;
        mostBlocks = blocks_[i] > mostBlocks ? blocks_[i] : mostBlocks;
    }
    double changesTop = AxisTop(mostChanges), blocksTop = AxisTop(static_cast<double>(mostBlocks));
    int width = MARGIN_LEFT + PLOT_WIDTH + MARGIN_RIGHT, height = MARGIN_TOP + PLOT_HEIGHT + MARGIN_BOTTOM;
    char text[1024];
    std::string svg;
    snprintf(text, sizeof(text),
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
             "font-family=\"sans-serif\" font-size=\"12\">\n"
             "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
             "<text x=\"%d\" y=\"18\" fill=\"%s\">changes per second</text>\n"
             "<text x=\"%d\" y=\"18\" fill=\"%s\" text-anchor=\"end\">changed blocks per second</text>\n"
             "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#999\"/>\n",
             width, height, width, height, MARGIN_LEFT, CHANGES_COLOUR, MARGIN_LEFT + PLOT_WIDTH, BLOCKS_COLOUR,
             MARGIN_LEFT, MARGIN_TOP, PLOT_WIDTH, PLOT_HEIGHT);
    svg += text;
    // Axis figures: the left one for changes, the right one for blocks.
    for (int tick = 0; tick <= 4; ++tick) {
        double y = MARGIN_TOP + PLOT_HEIGHT - tick * PLOT_HEIGHT / 4.0;
        snprintf(text, sizeof(text),
                 "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n"
                 "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" fill=\"%s\">%g</text>\n"
                 "<text x=\"%d\" y=\"%.1f\" fill=\"%s\">%g</text>\n",
                 MARGIN_LEFT, y, MARGIN_LEFT + PLOT_WIDTH, y, MARGIN_LEFT - 6, y + 4, CHANGES_COLOUR,
                 changesTop * tick / 4, MARGIN_LEFT + PLOT_WIDTH + 6, y + 4, BLOCKS_COLOUR, blocksTop * tick / 4);
        svg += text;
    }
    snprintf(text, sizeof(text),
             "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">seconds since the first frame</text>\n"
             "<text x=\"%d\" y=\"%d\" text-anchor=\"start\">0</text>\n"
             "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%u</text>\n",
             MARGIN_LEFT + PLOT_WIDTH / 2, height - 8, MARGIN_LEFT, MARGIN_TOP + PLOT_HEIGHT + 16,
             MARGIN_LEFT + PLOT_WIDTH, MARGIN_TOP + PLOT_HEIGHT + 16, static_cast<unsigned>(plotted));
    svg += text;
    svg += Polyline(blocks_, plotted, blocksTop, BLOCKS_COLOUR);
    svg += Polyline(changes_, plotted, changesTop, CHANGES_COLOUR);
    svg += "</svg>\n";
    return svg;
}

bool Timeline::WriteSvg(const std::string &path, std::string &error) const
{
    return WriteTextFile(path, Svg(), error);
}
