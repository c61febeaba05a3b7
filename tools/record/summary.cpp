#include "summary.h"

#include <stdio.h>

namespace {

void Line(std::string &text, const char *name, const std::string &value)
{
    text += name;
    text += ": ";
    text += value;
    text += "\n";
}

std::string Number(const char *format, double value)
{
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return text;
}

} // namespace

std::string FormatSummary(const RunReport &report)
{
    std::string text = "vorlix-record summary\n";
    Line(text, "device", "\"" + report.device + "\"");
    Line(text, "driver", report.simulation.empty() ? "tarnex" : "simulated: " + report.simulation);
    if (report.surfaceKnown) {
        const SurfaceInfo &s = report.surface;
        char value[160];
        snprintf(value, sizeof(value), "%ux%u, pitch %u, origin %d,%d, %ux%u blocks", s.surfaceWidth, s.surfaceHeight,
                 s.surfacePitch, s.originX, s.originY, s.blockColumns, s.blockRows);
        Line(text, "surface", value);
    }
    Line(text, "mode", report.movie ? "full movie mode" : "changed blocks");
    Line(text, "pointer", report.pointer ? "on" : "off");
    Line(text, "transparent thread", report.thread);
    Line(text, "ended", report.ending.empty() ? "-" : report.ending);
    if (!report.message.empty())
        Line(text, "error", report.message);
    Line(text, "exit code", Number("%.0f", report.exitCode));

    const RunStats &stats = report.stats;
    if (stats.startTick != 0) {
        Line(text, "run time", Number("%.2f s", stats.Seconds()));
        Line(text, "frames", Number("%.0f", stats.frames));
        Line(text, "changes per second", Number("%.1f", stats.ChangesPerSecond()));
        Line(text, "blocks per change", Number("%.1f", stats.BlocksPerChange()));
        Line(text, "blocks changed", Number("%.0f", static_cast<double>(stats.blocks)));
        Line(text, "waits without a change", Number("%.0f", stats.idleWaits));
        char value[96];
        snprintf(value, sizeof(value), "%u, repaired %u", stats.surfaceLost, stats.repaired);
        Line(text, "surface lost", value);
        if (stats.refreshFailures)
            Line(text, "refresh failures", Number("%.0f", stats.refreshFailures));
        if (report.movie) {
            snprintf(value, sizeof(value), "0:%u 1:%u 2:%u 3:%u 4:%u other:%u", report.movieStatuses[0],
                     report.movieStatuses[1], report.movieStatuses[2], report.movieStatuses[3],
                     report.movieStatuses[4], report.movieStatuses[5]);
            Line(text, "movie statuses", value);
            Line(text, "movie frames as images", Number("%.0f", report.movieFramesDecoded));
        }
        Line(text, "heat map", report.heatMap ? "heatmap.png, heatmap.txt" : "none");
    }
    for (const SnapshotRecord &shot : report.snapshots) {
        char value[192];
        int length = snprintf(value, sizeof(value), "%s frame=%u", shot.file.c_str(), shot.frame);
        if (shot.sceneStep)
            length += snprintf(value + length, sizeof(value) - length, " scene-step=%u", shot.step);
        if (shot.pointer)
            snprintf(value + length, sizeof(value) - length, " pointer-rect=%ld,%ld,%ld,%ld", shot.pointerRect.left,
                     shot.pointerRect.top, shot.pointerRect.right, shot.pointerRect.bottom);
        Line(text, "image", value);
    }
    Line(text, "desktop put back", report.putBack);
    return text;
}
