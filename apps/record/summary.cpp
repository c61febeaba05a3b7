#include "summary.h"

#include <stdio.h>

#include "video_writer.h"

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

// "frame-000015.png frame=15 scene-step=37 pointer-rect=1,2,3,4 time=0.612s"
std::string Place(const SnapshotRecord &shot)
{
    const FramePlace &place = shot.place;
    char value[224];
    int length = snprintf(value, sizeof(value), "%s frame=%u", shot.file.c_str(), place.frame);
    if (place.sceneStep)
        length += snprintf(value + length, sizeof(value) - length, " scene-step=%u", place.step);
    if (place.pointer)
        length += snprintf(value + length, sizeof(value) - length, " pointer-rect=%ld,%ld,%ld,%ld",
                           place.pointerRect.left, place.pointerRect.top, place.pointerRect.right,
                           place.pointerRect.bottom);
    snprintf(value + length, sizeof(value) - length, " time=%.3fs", place.seconds);
    return value;
}

void VideoLines(std::string &text, const OutputsReport &out)
{
    if (out.videoFiles.empty())
        return;
    std::string files;
    for (const std::string &file : out.videoFiles)
        files += (files.empty() ? "" : ", ") + file;
    char value[192];
    snprintf(value, sizeof(value), ": %u frames at %u fps (%.2f s), %s, %s (%s a second)", out.videoFrames,
             out.videoFps, out.videoSeconds, out.videoCodec.c_str(), DescribeBytes(out.videoBytes).c_str(),
             DescribeBytes(out.videoSeconds > 0 ? out.videoBytes / out.videoSeconds : 0).c_str());
    Line(text, "video", files + value);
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
    Line(text, "pointer", report.pointerText);
    Line(text, "transparent thread", report.thread);
    Line(text, "ended", report.ending.empty() ? "-" : report.ending);
    if (!report.message.empty())
        Line(text, "error", report.message);
    Line(text, "exit code", Number("%.0f", report.exitCode));

    const RunStats &stats = report.stats;
    const OutputsReport &out = report.outputs;
    if (stats.started) {
        Line(text, "run time", Number("%.2f s", report.endSeconds));
        if (stats.firstFrame) {
            char value[96];
            snprintf(value, sizeof(value), "whole image, %u blocks, at %.3f s", stats.firstFrameBlocks,
                     stats.firstFrameSeconds);
            Line(text, "first frame", value);
        } else {
            Line(text, "first frame", "none");
        }
        // The figures below are of the changes after the first frame.
        Line(text, "frames", Number("%.0f", stats.frames));
        double changing = stats.firstFrame ? report.endSeconds - stats.firstFrameSeconds : 0;
        Line(text, "changes per second", Number("%.1f", changing > 0 ? stats.frames / changing : 0));
        Line(text, "blocks per change", Number("%.1f", stats.BlocksPerChange()));
        Line(text, "blocks changed", Number("%.0f", static_cast<double>(stats.blocks)));
        if (stats.refills)
            Line(text, "whole images after repairs", Number("%.0f", stats.refills));
        if (stats.firstFrame) {
            Line(text, "changes each second", out.timelineChanges);
            Line(text, "blocks each second", out.timelineBlocks);
        }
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
        Line(text, "plot", out.plot ? "changes.svg" : "none");
        snprintf(value, sizeof(value), "%u written, %u skipped while the writer was busy",
                 static_cast<unsigned>(out.snapshots.size() + (out.finalSnapshot ? 1 : 0)), out.skipped);
        Line(text, "snapshots", value);
        VideoLines(text, out);
        if (stats.firstFrame) {
            double capturing = report.endSeconds - stats.firstFrameSeconds;
            snprintf(value, sizeof(value), "%.3f s over the %.2f s after the first frame (%.1f%% of one core)",
                     report.cpuSeconds, capturing, capturing > 0 ? 100 * report.cpuSeconds / capturing : 0);
            Line(text, "processor time", value);
        }
    }
    for (const SnapshotRecord &shot : out.snapshots)
        Line(text, "image", Place(shot));
    if (out.finalSnapshot)
        Line(text, "final image", Place(out.final));
    Line(text, "desktop put back", report.putBack);
    return text;
}
