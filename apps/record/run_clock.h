// Seconds since a run started, from the performance counter: snapshot times
// and video frames need better than the tick count's 10 to 16 ms.
#pragma once

#include <windows.h>

class RunClock {
public:
    void Start()
    {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        frequency_ = static_cast<double>(frequency.QuadPart);
        QueryPerformanceCounter(&start_);
    }
    double Seconds() const
    {
        if (frequency_ <= 0)
            return 0;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return (now.QuadPart - start_.QuadPart) / frequency_;
    }

private:
    LARGE_INTEGER start_ = {};
    double frequency_ = 0;
};
