// tallybook-collector as a real process for the tests: a scratch folder with its configuration,
// `serve` started and waited for until it listens, and its `report` and `check` commands.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

namespace collectortest {

class CollectorProcess {
public:
    // Writes `configLines` (with "listen = 127.0.0.1:0" unless they name a listener) to
    // collector.conf in a scratch folder. Nothing is started yet.
    explicit CollectorProcess(const std::string& configLines = "");
    ~CollectorProcess();

    // Starts `serve` and waits (at most 60 s) until it prints its addresses; throws when it
    // ends first or prints none.
    void Start();
    // SIGTERM, then waits for its end; answers the exit code.
    int Stop();
    // SIGKILL.
    void Kill();
    bool Running() const { return process_ != nullptr; }
    int pid() const;

    // The first listener's port, and the statistics URL on it.
    std::uint16_t port() const { return ports_.at(0); }
    const std::vector<std::uint16_t>& ports() const { return ports_; }
    std::string Url(const std::string& scheme = "http") const;

    // Runs `tallybook-collector COMMAND --config ... ARGS`; answers the exit code and fills `out`
    // and `err` with what it printed.
    int Command(const std::string& command, const std::vector<std::string>& args, std::string& out,
                std::string& err) const;
    // `report ... --format json` parsed: one map per row, its keys and "hits", "machines".
    std::vector<std::map<std::string, std::string>> Report(const std::vector<std::string>& args) const;

    const testsupport::TempDir& dir() const { return dir_; }
    std::string configPath() const { return (dir_.path() / "collector.conf").string(); }
    std::string databasePath() const { return (dir_.path() / "collector.db").string(); }
    std::string stderrText() const;

private:
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    std::vector<std::uint16_t> ports_;
    int starts_ = 0;
};

// Posts `body` to 127.0.0.1:`port` at `path` over a fresh connection; answers the status and
// fills `reply` (status 0: no answer within `limit`).
int Post(std::uint16_t port, const std::string& path, const std::string& body, std::string& reply,
         std::chrono::seconds limit = std::chrono::seconds(30));

// A GET with optional extra header lines ("Name: value\r\n").
int Get(std::uint16_t port, const std::string& path, std::string& reply, const std::string& headers = "");

}  // namespace collectortest
