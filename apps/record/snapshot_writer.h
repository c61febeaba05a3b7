// PNG snapshots converted and encoded on a thread of their own, so that the
// capture loop only copies the image's lines. The queue is bounded: when the writer falls behind,
// a snapshot is skipped (and counted) rather than a change of the desktop.
// Win32 threads and critical sections, as everywhere in the hosts.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "held_image.h"

namespace apps::record {

class SnapshotWriter {
public:
    // Test aid: VORLIX_RECORD_SNAPSHOT_DELAY_MS=N makes the writer sleep N ms
    // before each file, so that tests can fill the queue.
    static const char *DELAY_VARIABLE;
    // Eight images: 66 MB at 1920x1080, and room for a burst of snapshots
    // before the first is skipped.
    static const size_t QUEUE_LENGTH = 8;

    SnapshotWriter();
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter &) = delete;
    SnapshotWriter &operator=(const SnapshotWriter &) = delete;

    bool Start(std::string &error);
    // Queues a copy of the image; false, and counted as skipped, when the
    // queue is full.
    bool Offer(const std::string &path, const HeldImage &image);
    // Queues a copy, waiting for room: the final snapshot is never skipped.
    void Put(const std::string &path, const HeldImage &image);
    // The first write that failed, if any; the loop stops on it.
    bool Failed(std::string &error) const;
    // Writes what is queued and ends the thread; false with the first failure.
    bool Finish(std::string &error);

    unsigned Skipped() const { return skipped_; }
    // Whether the file was written in full (after Finish).
    bool Written(const std::string &path) const;

private:
    struct Job {
        std::string path;
        int width = 0, height = 0;
        std::vector<BYTE> pixels; // 32-bit, width * 4 bytes a line
    };
    static DWORD WINAPI ThreadMain(void *self);
    void Work();
    void Queue(const std::string &path, const HeldImage &image);

    HANDLE thread_ = NULL;
    HANDLE jobReady_ = NULL; // auto-reset: a job was queued, or the end asked for
    HANDLE jobDone_ = NULL;  // auto-reset: a job left the queue
    mutable CRITICAL_SECTION lock_;
    std::deque<Job> queue_;      // queued and being written
    std::vector<std::vector<BYTE>> spare_; // buffers to reuse
    bool stopping_ = false;
    std::string failure_;
    std::vector<std::string> written_;
    unsigned skipped_ = 0;
    DWORD delayMs_ = 0;
};

} // namespace apps::record
