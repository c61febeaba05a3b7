#include "snapshot_writer.h"

#include <stdlib.h>

#include <algorithm>
#include <string.h>

#include "png_output.h"

namespace apps::record {

const char *SnapshotWriter::DELAY_VARIABLE = "VORLIX_RECORD_SNAPSHOT_DELAY_MS";

SnapshotWriter::SnapshotWriter()
{
    InitializeCriticalSection(&lock_);
}

SnapshotWriter::~SnapshotWriter()
{
    std::string ignored;
    Finish(ignored);
    DeleteCriticalSection(&lock_);
}

bool SnapshotWriter::Start(std::string &error)
{
    char delay[32];
    DWORD length = GetEnvironmentVariableA(DELAY_VARIABLE, delay, sizeof(delay));
    delayMs_ = length > 0 && length < sizeof(delay) ? strtoul(delay, NULL, 10) : 0;
    jobReady_ = CreateEventA(NULL, FALSE, FALSE, NULL);
    jobDone_ = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (jobReady_ != NULL && jobDone_ != NULL)
        thread_ = CreateThread(NULL, 0, ThreadMain, this, 0, NULL);
    if (thread_ == NULL) {
        error = "cannot start the snapshot writer";
        return false;
    }
    return true;
}

void SnapshotWriter::Queue(const std::string &path, const HeldImage &image)
{
    Job job;
    job.path = path;
    job.width = image.Width();
    job.height = image.Height();
    const size_t line = static_cast<size_t>(job.width) * 4;
    EnterCriticalSection(&lock_);
    if (!spare_.empty()) {
        job.pixels.swap(spare_.back());
        spare_.pop_back();
    }
    LeaveCriticalSection(&lock_);
    // Copied outside the lock: the writer never touches a job being filled.
    job.pixels.resize(line * job.height);
    for (int y = 0; y < job.height; ++y)
        memcpy(&job.pixels[y * line], image.Line(y), line);
    EnterCriticalSection(&lock_);
    queue_.push_back(std::move(job));
    LeaveCriticalSection(&lock_);
    SetEvent(jobReady_);
}

bool SnapshotWriter::Offer(const std::string &path, const HeldImage &image)
{
    EnterCriticalSection(&lock_);
    bool full = queue_.size() >= QUEUE_LENGTH;
    LeaveCriticalSection(&lock_);
    if (full || thread_ == NULL) {
        ++skipped_;
        return false;
    }
    Queue(path, image);
    return true;
}

void SnapshotWriter::Put(const std::string &path, const HeldImage &image)
{
    for (;;) {
        EnterCriticalSection(&lock_);
        bool full = queue_.size() >= QUEUE_LENGTH;
        LeaveCriticalSection(&lock_);
        if (!full || thread_ == NULL)
            break;
        WaitForSingleObject(jobDone_, 1000);
    }
    if (thread_ == NULL) {
        // No writer thread: write it here rather than lose it.
        std::string error;
        bool written = WritePng(path, image, error);
        EnterCriticalSection(&lock_);
        if (written)
            written_.push_back(path);
        else if (failure_.empty())
            failure_ = error;
        LeaveCriticalSection(&lock_);
        return;
    }
    Queue(path, image);
}

bool SnapshotWriter::Failed(std::string &error) const
{
    EnterCriticalSection(&lock_);
    bool failed = !failure_.empty();
    if (failed)
        error = failure_;
    LeaveCriticalSection(&lock_);
    return failed;
}

bool SnapshotWriter::Finish(std::string &error)
{
    if (thread_ != NULL) {
        EnterCriticalSection(&lock_);
        stopping_ = true;
        LeaveCriticalSection(&lock_);
        SetEvent(jobReady_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = NULL;
    }
    for (HANDLE *event : {&jobReady_, &jobDone_})
        if (*event != NULL) {
            CloseHandle(*event);
            *event = NULL;
        }
    return !Failed(error);
}

DWORD WINAPI SnapshotWriter::ThreadMain(void *self)
{
    static_cast<SnapshotWriter *>(self)->Work();
    return 0;
}

// Writes the queue in order; once the end is asked for, writes what is left
// and returns. After a failure the rest is dropped: the run is ending anyway.
void SnapshotWriter::Work()
{
    for (;;) {
        EnterCriticalSection(&lock_);
        bool empty = queue_.empty(), stop = stopping_;
        Job *job = empty ? NULL : &queue_.front();
        bool failed = !failure_.empty();
        LeaveCriticalSection(&lock_);
        if (empty) {
            if (stop)
                return;
            WaitForSingleObject(jobReady_, INFINITE);
            continue;
        }
        // The front job stays in the queue while it is written, so that a
        // full queue counts it; only this thread removes it.
        std::string error;
        if (!failed) {
            if (delayMs_ > 0)
                Sleep(delayMs_);
            HeldImage image(job->pixels.data(), job->width, job->height, job->width * 4);
            bool written = WritePng(job->path, image, error);
            EnterCriticalSection(&lock_);
            if (written)
                written_.push_back(job->path);
            else if (failure_.empty())
                failure_ = error;
            LeaveCriticalSection(&lock_);
        }
        EnterCriticalSection(&lock_);
        spare_.push_back(std::move(queue_.front().pixels));
        queue_.pop_front();
        LeaveCriticalSection(&lock_);
        SetEvent(jobDone_);
    }
}

bool SnapshotWriter::Written(const std::string &path) const
{
    EnterCriticalSection(&lock_);
    bool found = std::find(written_.begin(), written_.end(), path) != written_.end();
    LeaveCriticalSection(&lock_);
    return found;
}

} // namespace apps::record
