// The hit push thread: drains the process-wide hit queue into the statistics database.
#pragma once

#include "threads/CZR_Thread.h"

// Its log texts call it the "CPushDB" thread. Once started it polls the queue every 30 ms
// while it is empty, inserts queued hits one after the other without pausing, and ends
// within one pass after a stop request.
class CHITStatisticThread : public CZR_Thread {
public:
    // Stops a running thread before this part of the object goes (see CZR_Thread).
    ~CHITStatisticThread() override;

    // The thread's body; answers 0.
    int Run() override;
};
