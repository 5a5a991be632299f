/*
 * Wraps raw SQLite handles, shell commands, forked processes and pipes so that codec tests can
 * drive a database from one or several processes and inspect the resulting file bytes. A
 * connection is configured on opening, but its key is left to the caller, who supplies it before
 * touching the tables of an encrypted file. SQL failures come back as result codes or false, while
 * a failed open, fork or pipe throws. The process and pipe wrappers release what they hold on
 * destruction and exist on POSIX systems only.
 */
#include "store/codec/CodecTestSupport.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "store/codec/CodecVfs.h"
#include "support/HostCommand.h"
#include "support/Process.h"

namespace codectest {

Db::Db(const std::filesystem::path& path) {
    if (OpenCodecConnection(path.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK)
        throw std::runtime_error("open failed");
    // A statement that meets another connection's lock keeps retrying for up to 60 seconds before
    // it reports SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 60000);
    Exec("PRAGMA temp_store=MEMORY");
    Exec("PRAGMA secure_delete=ON");
}

Db::~Db() { Close(); }

// Clearing the handle makes a second call harmless, so a test may close early and still let the
// destructor run.
void Db::Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

// The length is passed explicitly, so a password containing a zero byte is handed over whole.
int Db::Key(const std::string& password) {
    return sqlite3_key_v2(db_, "main", password.data(), static_cast<int>(password.size()));
}

int Db::Rekey(const std::string& password) {
    return sqlite3_rekey_v2(db_, "main", password.empty() ? nullptr : password.data(),
                            static_cast<int>(password.size()));
}

int Db::Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

// Both a row and an empty result are reported as SQLITE_OK, so *rc holds either that or an error.
// The returned text is empty for no row, for NULL and for a failure alike; only *rc reveals the
// failure.
std::string Db::Text(const std::string& sql, int* rc) {
    sqlite3_stmt* stmt = nullptr;
    std::string text;
    int result = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (result == SQLITE_OK) {
        result = sqlite3_step(stmt);
        if (result == SQLITE_ROW) {
            // SQLite owns this text and frees it with the statement, so it is copied before the
            // finalize below.
            if (const auto* value = sqlite3_column_text(stmt, 0)) text = reinterpret_cast<const char*>(value);
            result = SQLITE_OK;
        } else if (result == SQLITE_DONE) {
            result = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    if (rc) *rc = result;
    return text;
}

// Yields -1 when the text is empty, which includes errors, so pass rc where -1 could be a real
// value. Text that does not start with a number makes std::stoll throw.
int64_t Db::Int(const std::string& sql, int* rc) {
    const std::string text = Text(sql, rc);
    return text.empty() ? -1 : std::stoll(text);
}

std::string Db::ErrorMessage() const { return sqlite3_errmsg(db_); }

bool FillRows(Db& db, int rows, const std::string& marker, int payloadBytes) {
    if (db.Exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body TEXT)") != SQLITE_OK) return false;
    if (db.Exec("BEGIN") != SQLITE_OK) return false;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "INSERT INTO t(body) VALUES(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    bool ok = true;
    for (int i = 0; ok && i < rows; ++i) {
        std::string body = marker + "-" + std::to_string(i) + "-";
        // Pads with letters that depend on position and row: for marker "row" and row 0 the prefix
        // "row-0-" has 6 bytes, so the next letter is 'a' + 42 % 26, a 'q'. A prefix already
        // longer than payloadBytes is not cut.
        while (static_cast<int>(body.size()) < payloadBytes)
            body += static_cast<char>('a' + (body.size() * 7 + i) % 26);
        sqlite3_bind_text(stmt, 1, body.c_str(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
        // A stepped statement must be reset before the next pass can bind a new value to it.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    // A successful ROLLBACK must not count as success, hence the final test of ok.
    return db.Exec(ok ? "COMMIT" : "ROLLBACK") == SQLITE_OK && ok;
}

std::string RunCommand(const std::string& command, int* status) { return testsupport::RunHostCommand(command, status); }

std::vector<std::string> Reference(const std::vector<std::string>& requests) {
    std::string command = "/usr/bin/python3 '" TALLYBOOK_SOURCE_DIR "/tests/store/codec/codec_reference.py'";
    // Each request is wrapped in single quotes for the shell, so it must not contain one itself.
    for (const std::string& request : requests) command += " '" + request + "'";
    int status = 0;
    std::istringstream lines(RunCommand(command, &status));
    std::vector<std::string> answers;
    for (std::string line; std::getline(lines, line);) answers.push_back(line);
    // Output of a failed script may be partial, so none of it is returned.
    if (status != 0) answers.clear();
    return answers;
}

std::string ToHex(const uint8_t* bytes, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

std::string ToHex(const std::string& bytes) {
    return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Takes two digits at a time and ignores an odd last one: "0aff1" gives the bytes 0a and ff.
// Characters that are not hex digits can make std::stoi throw.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileContains(const std::filesystem::path& path, const std::string& needle) {
    return FileBytes(path).find(needle) != std::string::npos;
}

#ifndef _WIN32
// The child runs body inside this constructor and never leaves it. An exception in body becomes
// exit code 98, since it must not unwind into the copied test runner.
ChildProcess::ChildProcess(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        _exit(code);  // skip the parent's exit handlers and test framework
    }
}

ChildProcess::~ChildProcess() {
    if (!waited_) {
        Kill();
        Wait();
    }
}

// The status is kept after the first call, so later calls return the same answer without reaping
// again. An exit with 3 gives 3, and death by SIGKILL gives -9.
int ChildProcess::Wait() {
    if (!waited_) {
        // A child that does not end within a generous bound is killed: the test fails, not hangs.
        status_ = testsupport::ReapWithin(pid_, std::chrono::seconds(120));
        waited_ = true;
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return -WTERMSIG(status_);
    return -1000;
}

// Once the child is reaped its pid may belong to another process, so no signal is sent then.
// Killing does not reap; Wait still has to follow.
void ChildProcess::Kill() {
    if (!waited_) kill(pid_, SIGKILL);
}

Pipe::Pipe() {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
}

Pipe::~Pipe() {
    CloseReadEnd();
    CloseWriteEnd();
}

bool Pipe::Send(char c) { return write(fds_[1], &c, 1) == 1; }

// A signal that interrupts the read only restarts it. A read error and a sent zero byte also
// return 0, so senders should use nonzero bytes. End of stream arrives only after every copy of
// the write end is closed, including the one the receiver inherited through fork.
char Pipe::Receive() {
    char c = 0;
    ssize_t n = 0;
    while ((n = read(fds_[0], &c, 1)) < 0 && errno == EINTR) {}
    return n == 1 ? c : 0;
}

void Pipe::CloseReadEnd() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
}

void Pipe::CloseWriteEnd() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
}

#endif

}  // namespace codectest
