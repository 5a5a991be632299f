// The key pragmas of a codec database file ("key", "hexkey", "rekey", "hexrekey") and the refusal
// of WAL journal mode for a keyed database, answered through SQLITE_FCNTL_PRAGMA.
#pragma once

#include "store/codec/CodecFile.h"

namespace codec {

// `args` is the SQLITE_FCNTL_PRAGMA array: [0] receives a message (sqlite3_malloc'ed), [1] is the
// pragma name, [2] its value or null. Returns SQLITE_NOTFOUND for pragmas it leaves to the engine.
int HandleCodecPragma(CodecFile* file, char** args);

}  // namespace codec
