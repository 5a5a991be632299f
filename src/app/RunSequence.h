// The statistics run of one process: store the command-line hit, then upload unless
// another instance is running; and the exit step that releases what the run made.
#pragma once

// The name of the machine-wide single-instance mutex; only its existence counts.
inline constexpr const wchar_t* kSingleInstanceMutexName = L"{uz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL}";

// Runs after the command line was accepted: store, hit queue holder, then the mutex and
// the upload in the first instance only.
void RunStatistics();

// Destroys the hit queue holder (and through it releases the statistics store).
void ExitStatistics();
