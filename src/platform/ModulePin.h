// Keeping the code of this module (the shared library or DLL built from these sources, or the
// program) loaded until the process ends.
#pragma once

namespace platform {

// Pins the module that holds this code: from now on unloading it (dlclose, FreeLibrary) leaves
// it mapped, so that a thread of ours that has to outlive the call that started it (one that
// waits for a file another process holds locked) can never run into unmapped code. Called once
// for such a thread, before it is let go; later calls do nothing more. True when the module is
// pinned; false when the loader does not know it as a library (the program, never unloaded).
bool PinModule();

}  // namespace platform
