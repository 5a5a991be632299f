// Helpers for the codec tests: connections opened through the codec VFS, statements, external
// commands (the reference script, openssl, the sqlite3 tool) and child processes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/HostCommand.h"

namespace codectest {

// One connection opened through the codec (OpenCodecConnection), set up the way the database
// layer sets up its connections (busy timeout, temp_store=MEMORY, secure_delete=ON).
class Db {
public:
    explicit Db(const std::filesystem::path& path);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* handle() const { return db_; }
    int Key(const std::string& password);    // sqlite3_key_v2 on "main"
    int Rekey(const std::string& password);  // sqlite3_rekey_v2 on "main"; empty: decrypt
    int Exec(const std::string& sql);        // sqlite3_exec result code
    // The first column of the first row as text ("" when there is none); the result code of
    // preparing or stepping lands in *rc when given.
    std::string Text(const std::string& sql, int* rc = nullptr);
    int64_t Int(const std::string& sql, int* rc = nullptr);
    std::string ErrorMessage() const;
    void Close();

private:
    sqlite3* db_ = nullptr;
};

// Creates a table and inserts `rows` rows, each carrying `marker` in its text, in one
// transaction; returns false when a statement fails.
bool FillRows(Db& db, int rows, const std::string& marker, int payloadBytes = 100);

// Output of a shell command of the Linux machine (stdout), with its exit status in *status; paths
// in it go through testsupport::HostPath.
std::string RunCommand(const std::string& command, int* status);

// Answers of the reference script (one lower-case hex line per request).
std::vector<std::string> Reference(const std::vector<std::string>& requests);

std::string ToHex(const std::string& bytes);
std::string ToHex(const uint8_t* bytes, size_t size);
std::string FromHex(const std::string& hex);

// The bytes of a file, and whether `needle` occurs in them.
std::string FileBytes(const std::filesystem::path& path);
bool FileContains(const std::filesystem::path& path, const std::string& needle);

#ifndef _WIN32
// A forked child process that runs `body` and exits with its result (never returning into the
// test runner). The parent waits for it or kills it.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Exit code, or -signal number when a signal ended it.
    int Wait();
    void Kill();

private:
    int pid_ = -1;
    bool waited_ = false;
    int status_ = 0;
};

// A one-way channel between a parent and a forked child.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool Send(char c);
    // The next byte, or 0 at end of stream.
    char Receive();
    void CloseReadEnd();
    void CloseWriteEnd();

private:
    int fds_[2] = {-1, -1};
};

#endif

}  // namespace codectest
