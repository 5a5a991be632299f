// The operator tool's one writer of the statistics store: it forgets every pending hit.
#pragma once

#include <string>

#include "files/InstallSettings.h"
#include "store/StoreOpener.h"

// Deletes every pending hit from the existing store (opened for writing as OpenStore
// says, never created), with secure delete on, so that their text is overwritten in the file
// rather than left in free pages. Ids are not reused afterwards. The caller holds the
// single-instance mutex, so that no upload is between reading its batch and deleting it.
// True with `deleted` set when done; otherwise `open` says how the open went (Opened when the
// delete itself failed) and `detail` why.
bool PurgePendingHits(const InstallSettings& settings, StoreOpen& open, long long& deleted, std::string& detail);
