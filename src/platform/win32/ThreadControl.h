// Internals of the win32 thread primitives: the calling thread's suspension point and the
// cancellation of threads made by NativeThread.
//
// Win32 could stop a thread from outside (SuspendThread, TerminateThread), but a thread stopped
// or killed anywhere may hold a lock of the heap, the runtime or a library, and a killed one
// never runs its destructors. These primitives keep NativeThread's contract instead: a thread
// stops and is cancelled only in its own waits and sleeps. Cancellation unwinds the thread's
// stack by throwing a private exception that the thread's first frame catches; a catch (...)
// that swallows it only delays it, since every later wait or sleep throws it again.
#pragma once

#include "platform/Clock.h"
#include "platform/win32/Windows.h"

namespace platform::win32 {

// The platform's waits pass their time-out to the system's as it is.
static_assert(kWaitInfinite == INFINITE);

// Blocks while the NativeThread that calls it is suspended; returns at once in other threads.
// A cancellation point.
void PassSuspensionPoint();

// The manual-reset event that a cancellation request signals for the calling thread; null in
// threads not made by NativeThread.
HANDLE CurrentCancelEvent();

// Unwinds the calling NativeThread: it is being cancelled.
[[noreturn]] void ActOnCancellation();

}  // namespace platform::win32
