// Page encryption for SQLite databases: a file-system layer (VFS shim) over the default VFS that
// encrypts the pages of keyed database files and their rollback journals, and SQLite's key entry
// points. The layer is registered under its own name and never made the default: only connections
// opened through it by name (OpenCodecConnection) are encrypted, and every other connection of the
// process, the default layer and SQLite's global configuration stay as they were.
//
// Connections that use keys must set PRAGMA temp_store=MEMORY (temporary databases, such as the
// copy VACUUM makes during a rekey, are not encrypted). WAL is refused for keyed databases.
//
// Layout of a keyed file. A password becomes a 16-byte database key (CodecKey.h). Every page keeps
// its size and place; nothing is added, no reserved bytes are used. Page p (counted from 1) is
// AES-128-CBC without padding under the page key MD5(key, p little-endian, "sAlT") and the page IV
// MD5 of four outputs of L'Ecuyer's generator started at p + 1; every page is one chain from its
// IV, except page 1: its plain header bytes 16-23 (page size, format versions, reserved bytes,
// payload fractions) stay readable, bytes 0-7 are the first eight of the header block encrypted
// alone, and bytes 8-15 and 24 onward are the encryption of bytes 16 to the end (PageTransform.h;
// a page 1 encrypted as one chain is read too). The rollback journal is SQLite's own: its headers
// and page numbers are plain, each page image is stored exactly as the database file held it
// (under the key in force before the transaction), and each record's checksum is that of the
// image as stored, so any reader can check and play back the journal. Only database files and
// their rollback journals pass through this layer; every other file is the underlying layer's.
#pragma once

#include <sqlite3.h>

// The layer's name among the process's VFS: "tallybook-codec-" followed by a text unique to this
// copy of the layer, so that two copies in one process (the program's code in a host that also
// loads libtallybook) never open each other's files.
const char* CodecVfsName();

// Registers the codec layer under CodecVfsName() (not as the default) over the VFS that is the
// default at the first call, once per process (later calls only return the first result);
// thread-safe. Returns an SQLite result code.
int RegisterCodecVfs();

// Opens the database `path` (UTF-8) on *db through the codec layer, registering it first:
// sqlite3_open_v2 with `flags` and the layer's name, and the connection remembered for the rekey
// pragma. Returns an SQLite result code; *db may be set on failure, as sqlite3_open_v2 does, and
// is the caller's to close.
int OpenCodecConnection(const char* path, sqlite3** db, int flags);

extern "C" {
// Keys database `zDbName` ("main" or an attached name; a name that matches none means "main") of
// `db` with `nKey` bytes at `pKey`: from now on the file is read and written encrypted under the
// key. Nothing is rewritten and a wrong key is not noticed here: the first statement that reads
// the file then fails with SQLITE_NOTADB. A null key or nKey <= 0 changes nothing. In-memory and
// temporary databases are never encrypted. Returns SQLITE_OK; SQLITE_MISUSE for a database file
// opened through another VFS (also one stacked above the codec), which cannot be encrypted;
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
