#include "store/codec/CodecFile.h"

#include <cstring>
#include <new>

#include "platform/FileSystem.h"
#include "store/codec/PageTransform.h"

namespace codec {
namespace {

FileState& State(sqlite3_file* file) { return *reinterpret_cast<CodecFile*>(file)->state; }

// The file's name for a log line ("" for a file without one).
const char* FileName(sqlite3_file* file) {
    const char* name = State(file).name;
    return name ? name : "";
}
sqlite3_file* Wrapped(sqlite3_file* file) { return State(file).wrapped; }

// The codec of a database file, when it transforms pages.
PageCodec* ActiveCodec(FileState& database) {
    PageCodec* codec = database.codec.get();
    return codec && codec->encrypting ? codec : nullptr;
}

// A page that the cipher or the digest could not transform: said where it happened, answered
// with `code`. Nothing is read or written in its place.
int CipherFault(sqlite3_file* file, int code, const char* what, uint32_t page, sqlite3_int64 offset) {
    sqlite3_log(code, "cannot %s page %u at offset %lld of \"%s\": the cipher or digest failed", what, page,
                static_cast<long long>(offset), FileName(file));
    return code;
}

int WrappedRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_file* wrapped = Wrapped(file);
    return wrapped->pMethods->xRead(wrapped, buffer, amount, offset);
}

int WrappedWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_file* wrapped = Wrapped(file);
    return wrapped->pMethods->xWrite(wrapped, buffer, amount, offset);
}

// What a read of a range the file does not hold gives: zeros, with SQLITE_IOERR_SHORT_READ.
int ShortRead(void* buffer, int amount) {
    std::memset(buffer, 0, static_cast<size_t>(amount));
    return SQLITE_IOERR_SHORT_READ;
}

// A read that is not one whole page (the engine reads 100 header bytes at offset 0, and 16 bytes
// at offset 24 to check the change counter): decrypts the page holding the range and copies it
// out. Page 1 gives the page size. A failed read answers its error (the engine tries again); a
// page the file does not hold whole cannot be decrypted and reads as if the file ended before it.
// A file whose page 1 gives no page size (another key, not a database) is read as stored: the
// engine then refuses it as not a database.
int ReadDatabaseSlice(sqlite3_file* file, PageCodec& codec, void* buffer, int amount, sqlite3_int64 offset) {
    uint8_t first32[32];
    int rc = WrappedRead(file, first32, sizeof first32, 0);
    if (rc == SQLITE_IOERR_SHORT_READ) return ShortRead(buffer, amount);
    if (rc != SQLITE_OK) return rc;
    int pageSize = 0;
    if (!EncryptedPage1Size(codec, first32, codec.readKey, &pageSize))
        return CipherFault(file, SQLITE_IOERR_READ, "decrypt", 1, 0);
    if (pageSize == 0 || offset < 0 || offset % pageSize + amount > pageSize)
        return WrappedRead(file, buffer, amount, offset);
    const auto page = static_cast<uint32_t>(offset / pageSize + 1);
    const sqlite3_int64 pageOffset = offset - offset % pageSize;
    uint8_t* plain = codec.pageBuffer.data();
    rc = WrappedRead(file, plain, pageSize, pageOffset);
    if (rc == SQLITE_IOERR_SHORT_READ) return ShortRead(buffer, amount);
    if (rc != SQLITE_OK) return rc;
    if (!DecryptPage(codec, page, plain, static_cast<size_t>(pageSize)))
        return CipherFault(file, SQLITE_IOERR_READ, "decrypt", page, pageOffset);
    std::memcpy(buffer, plain + (offset - pageOffset), static_cast<size_t>(amount));
    return SQLITE_OK;
}

// Page 1 read whole under a page size larger than the file's own came back short: a connection
// that opened the file while it was empty keeps the default page size until it reads page 1, and
// another connection may have made the store with a smaller one since. Page 1's clear header
// gives the real size; that page is decrypted and the rest of `buffer` stays zero, so the engine
// sees the page size and reads again with it. Answers SQLITE_IOERR_SHORT_READ as the read did,
// or the error of reading page 1 again.
int ReadShortPage1(sqlite3_file* file, PageCodec& codec, uint8_t* buffer, int amount) {
    int pageSize = 0;
    if (!EncryptedPage1Size(codec, buffer, codec.readKey, &pageSize))
        return CipherFault(file, SQLITE_IOERR_READ, "decrypt", 1, 0);
    // No page size, or no smaller one: a torn page 1, which the engine refuses as it is.
    if (pageSize == 0 || pageSize >= amount) return SQLITE_IOERR_SHORT_READ;
    const int rc = WrappedRead(file, buffer, pageSize, 0);
    if (rc != SQLITE_OK) return rc;
    if (!DecryptPage(codec, 1, buffer, static_cast<size_t>(pageSize)))
        return CipherFault(file, SQLITE_IOERR_READ, "decrypt", 1, 0);
    std::memset(buffer + pageSize, 0, static_cast<size_t>(amount - pageSize));
    return SQLITE_IOERR_SHORT_READ;
}

int ReadDatabase(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    PageCodec* codec = ActiveCodec(State(file));
    if (codec == nullptr || !codec->hasReadKey) return WrappedRead(file, buffer, amount, offset);
    if (!IsPageSize(amount) || offset % amount != 0) return ReadDatabaseSlice(file, *codec, buffer, amount, offset);
    // A short read of page 1 may hold a whole page 1 of a smaller size; any other short read
    // comes back zero-filled with SQLITE_IOERR_SHORT_READ and is not decrypted: the file holds no
    // whole page there.
    const int rc = WrappedRead(file, buffer, amount, offset);
    if (rc == SQLITE_IOERR_SHORT_READ && offset == 0)
        return ReadShortPage1(file, *codec, static_cast<uint8_t*>(buffer), amount);
    if (rc != SQLITE_OK) return rc;
    const auto page = static_cast<uint32_t>(offset / amount + 1);
    if (!DecryptPage(*codec, page, static_cast<uint8_t*>(buffer), static_cast<size_t>(amount)))
        return CipherFault(file, SQLITE_IOERR_READ, "decrypt", page, offset);
    return SQLITE_OK;
}

// Copies an image without letting an allocation failure escape into the engine.
bool CopyImage(std::vector<uint8_t>& to, const uint8_t* from, size_t size) noexcept {
    try {
        to.assign(from, from + size);
        return true;
    } catch (...) {
        to.clear();
        return false;
    }
}

int WriteDatabase(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    FileState& state = State(file);
    PageCodec* codec = ActiveCodec(state);
    const uint32_t restoring = state.restoringPage;
    state.restoringPage = 0;
    if (codec == nullptr) return WrappedWrite(file, buffer, amount, offset);

    const bool wholePage = IsPageSize(amount) && offset % amount == 0;
    const auto page = wholePage ? static_cast<uint32_t>(offset / amount + 1) : 0u;
    const bool restore = wholePage && page == restoring;
    if (restore && state.restoringPlain.size() == static_cast<size_t>(amount) &&
        std::memcmp(state.restoringPlain.data(), buffer, state.restoringPlain.size()) == 0)
        return WrappedWrite(file, state.restoringStored.data(), amount, offset);
    const CodecKey* key = nullptr;
    if (restore)
        key = codec->hasReadKey ? &codec->readKey : nullptr;
    else
        key = codec->hasWriteKey ? &codec->writeKey : nullptr;
    if (key == nullptr) return WrappedWrite(file, buffer, amount, offset);
    // The engine writes whole pages only; a part of a page can not be encrypted, and must not
    // reach the file in the clear.
    if (!wholePage) {
        sqlite3_log(SQLITE_IOERR_WRITE, "refused a write of %d bytes at offset %lld of \"%s\": not a whole page",
                    amount, static_cast<long long>(offset), FileName(file));
        return SQLITE_IOERR_WRITE;
    }
    // Pages are encrypted in units of the file's page size. A VACUUM or backup that changes the
    // page size writes the new layout through pages of the old size, which would leave the file
    // encrypted in the wrong units and unreadable: refused, so the transaction rolls back.
    if (page == 1) {
        const int announced = HeaderPageSize(static_cast<const uint8_t*>(buffer) + 16);
        if (announced != 0 && announced != amount) return SQLITE_READONLY;
    }

    uint8_t* cipherText = codec->pageBuffer.data();
    std::memcpy(cipherText, buffer, static_cast<size_t>(amount));
    if (!EncryptPage(*codec, page, cipherText, static_cast<size_t>(amount), *key))
        return CipherFault(file, SQLITE_IOERR_WRITE, "encrypt", page, offset);
    return WrappedWrite(file, cipherText, amount, offset);
}

// The database file a journal belongs to, with its codec when that transforms pages.
PageCodec* JournalCodec(FileState& journal, FileState** database) {
    *database = journal.database ? journal.database->state : nullptr;
    return *database ? ActiveCodec(**database) : nullptr;
}

int ReadJournal(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    FileState& state = State(file);
    const int rc = WrappedRead(file, buffer, amount, offset);
    if (rc != SQLITE_OK) {
        state.readRecords.Reset();
        return rc;
    }
    const JournalAccess access = state.readRecords.Observe(offset, amount, buffer);
    if (access.kind == JournalAccess::Kind::Checksum) {
        PutBigEndian32(buffer, GetBigEndian32(buffer) - state.readChecksumShift);
        return SQLITE_OK;
    }
    if (access.kind != JournalAccess::Kind::Image) return SQLITE_OK;
    state.readChecksumShift = 0;
    FileState* database = nullptr;
    PageCodec* codec = JournalCodec(state, &database);
    if (database) {
        database->restoringPage = access.page;
        database->restoringPlain.clear();
    }
    // The journal holds pages as the file held them: under readKey, also during a rekey.
    if (codec == nullptr || !codec->hasReadKey) return SQLITE_OK;
    auto* image = static_cast<uint8_t*>(buffer);
    const auto size = static_cast<size_t>(amount);
    const uint32_t storedSample = ChecksumSample(image, size);
    if (!CopyImage(database->restoringStored, image, size)) return SQLITE_IOERR_NOMEM;
    if (!DecryptPage(*codec, access.page, image, size))
        return CipherFault(file, SQLITE_IOERR_READ, "decrypt the journal image of", access.page, offset);
    if (!CopyImage(database->restoringPlain, image, size)) return SQLITE_IOERR_NOMEM;
    state.readChecksumShift = storedSample - ChecksumSample(image, size);
    return SQLITE_OK;
}

int WriteJournal(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    FileState& state = State(file);
    const JournalAccess access = state.writeRecords.Observe(offset, amount, buffer);
    if (access.kind == JournalAccess::Kind::Checksum) {
        uint8_t checksum[4];
        PutBigEndian32(checksum, GetBigEndian32(buffer) + state.writeChecksumShift);
        return WrappedWrite(file, checksum, sizeof checksum, offset);
    }
    if (access.kind != JournalAccess::Kind::Image) return WrappedWrite(file, buffer, amount, offset);
    state.writeChecksumShift = 0;
    FileState* database = nullptr;
    PageCodec* codec = JournalCodec(state, &database);
    if (codec == nullptr || !codec->hasReadKey) return WrappedWrite(file, buffer, amount, offset);
    const auto size = static_cast<size_t>(amount);
    uint8_t* cipherText = codec->pageBuffer.data();
    std::memcpy(cipherText, buffer, size);
    if (!EncryptPage(*codec, access.page, cipherText, size, codec->readKey))
        return CipherFault(file, SQLITE_IOERR_WRITE, "encrypt the journal image of", access.page, offset);
    state.writeChecksumShift =
        ChecksumSample(cipherText, size) - ChecksumSample(static_cast<const uint8_t*>(buffer), size);
    return WrappedWrite(file, cipherText, amount, offset);
}

int Close(sqlite3_file* file) {
    auto* codecFile = reinterpret_cast<CodecFile*>(file);
    std::unique_ptr<FileState> state(codecFile->state);
    codecFile->state = nullptr;
    sqlite3_file* wrapped = state->wrapped;
    return wrapped->pMethods ? wrapped->pMethods->xClose(wrapped) : SQLITE_OK;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    if (State(file).kind == FileKind::Database) return ReadDatabase(file, buffer, amount, offset);
    return ReadJournal(file, buffer, amount, offset);
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (State(file).kind == FileKind::Database) return WriteDatabase(file, buffer, amount, offset);
    return WriteJournal(file, buffer, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    FileState& state = State(file);
    if (state.kind == FileKind::Journal) {
        state.readRecords.Reset();
        state.writeRecords.Reset();
    }
    return state.wrapped->pMethods->xTruncate(state.wrapped, size);
}

int Sync(sqlite3_file* file, int flags) { return Wrapped(file)->pMethods->xSync(Wrapped(file), flags); }

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Wrapped(file)->pMethods->xFileSize(Wrapped(file), size);
}

int Lock(sqlite3_file* file, int level) { return Wrapped(file)->pMethods->xLock(Wrapped(file), level); }

int Unlock(sqlite3_file* file, int level) { return Wrapped(file)->pMethods->xUnlock(Wrapped(file), level); }

int CheckReservedLock(sqlite3_file* file, int* result) {
    return Wrapped(file)->pMethods->xCheckReservedLock(Wrapped(file), result);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
    if (op == SQLITE_FCNTL_PRAGMA && State(file).kind == FileKind::Database && State(file).pragmas) {
        const int rc = State(file).pragmas(reinterpret_cast<CodecFile*>(file), static_cast<char**>(arg));
        if (rc != SQLITE_NOTFOUND) return rc;
    }
    return Wrapped(file)->pMethods->xFileControl(Wrapped(file), op, arg);
}

int SectorSize(sqlite3_file* file) { return Wrapped(file)->pMethods->xSectorSize(Wrapped(file)); }

int DeviceCharacteristics(sqlite3_file* file) {
    int characteristics = Wrapped(file)->pMethods->xDeviceCharacteristics(Wrapped(file));
#ifdef SQLITE_IOCAP_SUBPAGE_READ
    // Pages are decrypted whole: a read of part of a page is not what the file holds there.
    characteristics &= ~SQLITE_IOCAP_SUBPAGE_READ;
#endif
    return characteristics;
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    sqlite3_file* wrapped = Wrapped(file);
    if (wrapped->pMethods->iVersion < 2 || wrapped->pMethods->xShmMap == nullptr) return SQLITE_IOERR_SHMMAP;
    return wrapped->pMethods->xShmMap(wrapped, region, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* wrapped = Wrapped(file);
    if (wrapped->pMethods->iVersion < 2 || wrapped->pMethods->xShmLock == nullptr) return SQLITE_IOERR_SHMLOCK;
    return wrapped->pMethods->xShmLock(wrapped, offset, n, flags);
}

void ShmBarrier(sqlite3_file* file) {
    sqlite3_file* wrapped = Wrapped(file);
    if (wrapped->pMethods->iVersion >= 2 && wrapped->pMethods->xShmBarrier) wrapped->pMethods->xShmBarrier(wrapped);
}

int ShmUnmap(sqlite3_file* file, int deleteFlag) {
    sqlite3_file* wrapped = Wrapped(file);
    if (wrapped->pMethods->iVersion < 2 || wrapped->pMethods->xShmUnmap == nullptr) return SQLITE_OK;
    return wrapped->pMethods->xShmUnmap(wrapped, deleteFlag);
}

// A memory mapping would hand the engine the stored bytes, so keyed files have none; the engine
// then reads through xRead.
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    FileState& state = State(file);
    *out = nullptr;
    if (state.kind == FileKind::Database && ActiveCodec(state) != nullptr) return SQLITE_OK;
    sqlite3_file* wrapped = state.wrapped;
    if (wrapped->pMethods->iVersion < 3 || wrapped->pMethods->xFetch == nullptr) return SQLITE_OK;
    return wrapped->pMethods->xFetch(wrapped, offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* mapped) {
    sqlite3_file* wrapped = Wrapped(file);
    if (wrapped->pMethods->iVersion < 3 || wrapped->pMethods->xUnfetch == nullptr) return SQLITE_OK;
    return wrapped->pMethods->xUnfetch(wrapped, offset, mapped);
}

const sqlite3_io_methods kCodecIoMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

CodecFile* AsCodecFile(sqlite3_file* file) {
    return file && file->pMethods == &kCodecIoMethods ? reinterpret_cast<CodecFile*>(file) : nullptr;
}

}  // namespace

int CodecFileSize(const sqlite3_vfs* underlying) { return static_cast<int>(kWrappedFileOffset) + underlying->szOsFile; }

CodecFile* AsCodecDatabase(sqlite3_file* file) {
    CodecFile* codecFile = AsCodecFile(file);
    return codecFile && codecFile->state->kind == FileKind::Database ? codecFile : nullptr;
}

bool Page1StoredUnder(CodecFile* database, const CodecKey* key) {
    sqlite3_file* file = &database->base;
    uint8_t first32[32];
    if (WrappedRead(file, first32, sizeof first32, 0) != SQLITE_OK) return false;
    const bool clear = std::memcmp(first32, kSqliteHeaderString, 16) == 0;
    // Decrypting leaves the header string of a page stored in the clear where it is.
    if (key == nullptr || clear) return key == nullptr && clear;
    PageCodec* codec = database->state->codec.get();
    int pageSize = 0;
    if (codec == nullptr || !EncryptedPage1Size(*codec, first32, *key, &pageSize) || pageSize == 0) return false;
    std::vector<uint8_t> page(static_cast<size_t>(pageSize));
    if (WrappedRead(file, page.data(), pageSize, 0) != SQLITE_OK) return false;
    if (!DecryptPageWithKey(*codec, 1, page.data(), page.size(), *key)) return false;
    return std::memcmp(page.data(), kSqliteHeaderString, 16) == 0;
}

int OpenCodecFile(sqlite3_vfs* underlying, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags,
                  PragmaHandler pragmas) {
    // The write-ahead log format has no place for encrypted pages.
    if ((flags & SQLITE_OPEN_WAL) && name) {
        CodecFile* database = AsCodecDatabase(sqlite3_database_file_object(name));
        if (database && ActiveCodec(*database->state)) {
            sqlite3_log(SQLITE_CANTOPEN, "no write-ahead log for the encrypted database of \"%s\"", name);
            return SQLITE_CANTOPEN;
        }
    }
    // Only database files and their journals carry pages of a keyed file; every other file
    // (temporary databases and journals, statement journals, logs of plain files) is the
    // underlying layer's own.
    if ((flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) == 0)
        return underlying->xOpen(underlying, name, file, flags, outFlags);

    auto* codecFile = reinterpret_cast<CodecFile*>(file);
    auto* wrapped = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kWrappedFileOffset);
    codecFile->base.pMethods = nullptr;
    codecFile->state = nullptr;

    std::unique_ptr<FileState> state(new (std::nothrow) FileState);
    if (!state) return SQLITE_NOMEM;
    state->wrapped = wrapped;
    state->name = name;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        state->kind = FileKind::Database;
        state->pragmas = pragmas;
    } else {
        state->kind = FileKind::Journal;
        state->database = name ? AsCodecDatabase(sqlite3_database_file_object(name)) : nullptr;
    }

    // A database file or journal is only ever a regular file with one name: a link, folder,
    // fifo, device or second name of another file planted at its name is not opened.
    if (name && platform::InspectOwnFileNarrow(name) == platform::OwnFileState::Foreign) {
        sqlite3_log(SQLITE_CANTOPEN, "not a plain file: \"%s\"", name);
        return SQLITE_CANTOPEN;
    }
    std::memset(wrapped, 0, static_cast<size_t>(underlying->szOsFile));
    const int rc = underlying->xOpen(underlying, name, wrapped, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (wrapped->pMethods) wrapped->pMethods->xClose(wrapped);
        return rc;
    }
    codecFile->state = state.release();
    codecFile->base.pMethods = &kCodecIoMethods;
    return SQLITE_OK;
}

}  // namespace codec
