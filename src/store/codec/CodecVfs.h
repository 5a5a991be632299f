// Page encryption for SQLite databases: a file-system layer (VFS shim) over the default VFS that
// encrypts the pages of keyed database files and their rollback journals, and SQLite's key entry
// points. Call RegisterCodecVfs() before opening the first database.
//
// Connections that use keys must set PRAGMA temp_store=MEMORY (temporary databases, such as the
// copy VACUUM makes during a rekey, are not encrypted). WAL is refused for keyed databases.
#pragma once

#include <sqlite3.h>

// Registers the codec layer as the default VFS, once per process (later calls only return the
// first result); thread-safe. Returns an SQLite result code.
int RegisterCodecVfs();

extern "C" {
// Keys database `zDbName` ("main" or an attached name; a name that matches none means "main") of
// `db` with `nKey` bytes at `pKey`: from now on the file is read and written encrypted under the
// key. Nothing is rewritten and a wrong key is not noticed here: the first statement that reads
// the file then fails with SQLITE_NOTADB. A null key or nKey <= 0 changes nothing. In-memory and
// temporary databases are never encrypted. Returns SQLITE_OK; SQLITE_MISUSE for a database file
// opened through another VFS (opened before RegisterCodecVfs()), which cannot be encrypted;
// SQLITE_NOMEM when out of memory; SQLITE_ERROR when the system cannot provide the digest or the
// cipher the key needs (the file is then left unkeyed, so nothing can be read from a keyed file).
int sqlite3_key_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey);

// Rewrites every page of the database under a new key (a null key or nKey <= 0 decrypts it) in
// one transaction; an empty file gets its page 1. On failure the transaction is rolled back and
// the previous key stays in force. Must be called outside a transaction. Returns an SQLite result
// code (SQLITE_ERROR for a database in WAL mode or when the digest or cipher cannot be had,
// SQLITE_MISUSE as for sqlite3_key_v2).
int sqlite3_rekey_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey);

// Accepted for compatibility; does nothing.
void sqlite3_activate_see(const char* zPassPhrase);
}
