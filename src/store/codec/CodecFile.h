// The codec layer's file object: wraps a database file or rollback journal of the underlying VFS
// and encrypts the pages of a keyed database file and the page images of its journal.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/codec/JournalRecords.h"
#include "store/codec/PageCodec.h"

namespace codec {

// The files the layer wraps; every other file is the underlying layer's own.
enum class FileKind { Database, Journal };

struct FileState;
struct CodecFile;

// Answers SQLITE_FCNTL_PRAGMA for a database file; SQLITE_NOTFOUND leaves the pragma to the
// underlying layer.
using PragmaHandler = int (*)(CodecFile* file, char** args);

// Start of the memory SQLite hands to xOpen; the wrapped file follows at kWrappedFileOffset.
struct CodecFile {
    sqlite3_file base;  // first: SQLite only sees this part
    FileState* state;   // owned; made by OpenCodecFile, destroyed by the file's xClose
};

inline constexpr size_t kWrappedFileOffset = (sizeof(CodecFile) + 15) & ~size_t{15};

struct FileState {
    FileKind kind = FileKind::Database;
    sqlite3_file* wrapped = nullptr;   // the underlying VFS's file, in the same allocation
    const char* name = nullptr;        // the name xOpen was given (SQLite keeps it until xClose); may be null
    CodecFile* database = nullptr;     // journal: its database file, when that is one of ours
    std::unique_ptr<PageCodec> codec;  // database: present while the file is keyed
    sqlite3* connection = nullptr;     // database: the connection that opened it (used by the key pragmas)
    PragmaHandler pragmas = nullptr;   // database: the key pragmas, given by the layer that opened it

    // Database: the page whose journal image was just read back; the write that puts it back into
    // the file (a rollback) uses readKey, so the file again holds what the journal held.
    uint32_t restoringPage = 0;
    // Database: that image as the journal stored it and as it was decrypted for the engine. When
    // the rollback writes the decrypted image, the stored bytes go back into the file unchanged:
    // under a wrong key (or a key given to a plain file) decrypting and encrypting page 1 again
    // would not give them back.
    std::vector<uint8_t> restoringStored;
    std::vector<uint8_t> restoringPlain;

    // Journal: page records recognised in the reads and in the writes, and for the last image
    // the stored checksum sum minus the plain one: the engine checksums the plain image, the
    // journal stores the checksum of the image as stored, so any reader (keyed or not) can check
    // and restore the stored bytes.
    JournalRecords readRecords;
    JournalRecords writeRecords;
    uint32_t readChecksumShift = 0;
    uint32_t writeChecksumShift = 0;
};

// szOsFile of the codec VFS over `underlying`.
int CodecFileSize(const sqlite3_vfs* underlying);

// xOpen of the codec VFS: opens the file with `underlying`, wrapping database files and their
// rollback journals; a database file hands its pragmas to `pragmas` first. Either of them is
// refused (SQLITE_CANTOPEN) when something other than a regular file with one name stands at its
// name.
int OpenCodecFile(sqlite3_vfs* underlying, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags,
                  PragmaHandler pragmas);

// The codec view of `file` when it is a database file opened through the codec VFS, else null.
CodecFile* AsCodecDatabase(sqlite3_file* file);

// True when page 1 as stored now reads back under `key` (null: stored in the clear), that is,
// decrypts to a page that begins with the header string. False for an empty file.
bool Page1StoredUnder(CodecFile* database, const CodecKey* key);

}  // namespace codec
