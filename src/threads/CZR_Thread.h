// Thread base class: one system thread with a stop event and a running flag; a derived class
// supplies the body by overriding Run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/AutoResetEvent.h"
#include "platform/NativeThread.h"

// Start creates the stop event and the thread (suspended), gives it the stored priority,
// sets the running flag and lets it run; the thread calls OnThreadBegin, Run, OnThreadEnd.
// Run bodies poll IsRunning, and wait with WaitForStop or SleepMs, and must end once the
// running flag is false or the stop event is signalled.
//
// A thread is never killed (that could leave it holding a lock of the heap or a library), so
// Terminate cancels the thread and then waits for it: the cancellation takes effect when the
// body is (or next gets) inside WaitForStop or SleepMs, and its stack is unwound there. A body
// that never waits or sleeps again cannot be terminated. StopWait, the bounded form, cancels
// the thread at its time-out and lets it go without waiting; Stop, Start and the destructor
// wait for a thread let go that way. Suspend and Resume keep Win32's counting
// answers, but a suspended thread stops only at its next WaitForStop or SleepMs.
//
// The object must not be destroyed from inside Run on its own thread. A derived class whose
// Run may still be running when the object is destroyed stops the thread in its own
// destructor, before its part of the object is gone.
class CZR_Thread {
public:
    CZR_Thread();
    virtual ~CZR_Thread();
    CZR_Thread(const CZR_Thread&) = delete;
    CZR_Thread& operator=(const CZR_Thread&) = delete;

    // Stores the priority (platform::kThreadPriority*); it takes effect at the next Start.
    virtual void SetPriority(int priority);
    virtual int GetPriority();
    // Creates the stop event and the thread; false (and nothing created) while the running
    // flag is set, false when no thread could be created.
    virtual bool Start();
    // Stop request, then waits for the thread without limit. Always true.
    virtual bool Stop();
    virtual bool IsRunning();
    // Clears the suspended flag, then resumes: the suspend count before the call, or
    // platform::kSuspendCountFailed without a thread.
    virtual int32_t Resume();
    // Sets the suspended flag, then suspends: the suspend count before the call, or
    // platform::kSuspendCountFailed without a thread.
    virtual int32_t Suspend();
    // Pauses the calling thread; in the object's own thread a cancellation and suspension point.
    virtual void SleepMs(uint32_t milliseconds);
    // Called during every stop request; does nothing here.
    virtual void OnStop();
    // Cancels the thread (see the class comment), waits for it and drops its handle.
    // The running flag is not touched.
    virtual void Terminate();
    // Stop request, then waits at most `milliseconds`; when the thread has not ended by then
    // (or there is none) it is cancelled and let go (see the class comment), and the
    // terminated flag set. Answers 0 without waiting any longer.
    virtual int StopWait(uint32_t milliseconds);
    // On the new thread before Run: sets the running flag.
    virtual void OnThreadBegin();
    // On the thread after Run: clears the running flag.
    virtual void OnThreadEnd();
    // The system's identifier of the last thread started; 0 before the first Start.
    virtual uint32_t GetId();
    virtual void ClearRunning();
    // The thread's body; does nothing here and answers 0. The answer is not used.
    virtual int Run();
    virtual void SetRunning(bool running);

    // True once StopWait had to terminate the thread; never reset.
    bool IsTerminated() const { return m_bTerminated; }
    // True while the object holds a thread (from Start until Terminate, a StopWait time-out or
    // destruction).
    bool HasThread() const { return m_pThread != nullptr; }
    // True after Suspend, false after Resume.
    bool IsSuspended() const { return m_bSuspended; }

protected:
    // Waits at most `milliseconds` for the stop event; true when it was signalled (which
    // clears it). False without a stop event. In the object's own thread a cancellation and
    // suspension point.
    bool WaitForStop(uint32_t milliseconds);

private:
    static void ThreadProc(void* self);
    // Signals the stop event when there is one.
    void SignalStop();
    // Waits for a thread that StopWait let go, and drops it.
    void CollectLetGo();

    std::unique_ptr<platform::NativeThread> m_pThread;
    std::unique_ptr<platform::NativeThread> m_pLetGo;  // cancelled by StopWait, not yet waited for
    std::atomic<bool> m_bLetGo{false};                 // the thread was cancelled: it skips OnThreadEnd
    uint32_t m_dwThreadId = 0;
    std::atomic<bool> m_bRunning{false};  // written by both threads
    std::unique_ptr<platform::AutoResetEvent> m_pStopEvent;
    std::atomic<bool> m_bSuspended{false};
    bool m_bTerminated = false;
    int m_nPriority = platform::kThreadPriorityNormal;
};
