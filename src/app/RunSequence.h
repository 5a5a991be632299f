// The statistics run of one process: store the command-line hit, then upload unless
// another instance is running; and the exit step that releases what the run made.
#pragma once

// Runs after the command line was accepted: store, hit queue holder, then the mutex and
// the upload in the first instance only.
void RunStatistics();

// Destroys the hit queue holder (and through it releases the statistics store).
void ExitStatistics();
