// A file-system layer for tests that sits beneath the codec and fails the n-th call of one kind
// (read, write, sync, truncate or lock) with that kind's I/O error, once or from then on.
#pragma once

#include <sqlite3.h>

namespace codectest {

enum class FaultKind { Read, Write, Sync, Truncate, Lock };

// Registers the layer as the default over the system's own, then the codec over it. Must be the
// first registration of the process (the codec wraps whatever is the default when registered).
// Returns an SQLite result code.
int InstallFaultVfsBeneathCodec();

// From now on the `n`-th call of `kind` (counted from 1) fails; with `persist`, every later call
// of that kind fails too.
void ArmFault(FaultKind kind, int n, bool persist);
// No more failures.
void DisarmFault();
// True when the armed fault has struck since it was armed.
bool FaultStruck();

}  // namespace codectest
