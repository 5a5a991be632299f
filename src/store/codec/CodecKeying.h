// Keying and rekeying of one database of a connection, shared by the C entry points and the
// key pragmas.
#pragma once

#include <sqlite3.h>

#include "store/codec/CodecFile.h"

namespace codec {

// Index of the first database of `db` named exactly `name` (case-sensitive); 0 ("main") when the
// name is null or matches none.
int FindDatabaseIndex(sqlite3* db, const char* name);

// Gives `file` a codec under the key of `size` bytes at `key` (replacing any codec it had); a null
// key or size <= 0 changes nothing. The caller holds the connection's mutex.
int KeyDatabaseFile(CodecFile* file, const void* key, int size);

// Keys database `name` of `db` (the body of sqlite3_key_v2, under the connection's mutex).
int KeyDatabase(sqlite3* db, const char* name, const void* key, int size);

// Rewrites database `index` of `db` under the key of `size` bytes at `key` (none: in the clear).
int RekeyDatabase(sqlite3* db, int index, const void* key, int size);

}  // namespace codec
