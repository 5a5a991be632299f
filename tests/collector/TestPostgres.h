// PostgreSQL for the collector's process tests. A database made for one case on the server that
// TALLYBOOK_TEST_POSTGRES names (the test command starts one), dropped at the end; and a cluster
// of a case's own (postgres_cluster.sh beside this file) that the case may stop and start again
// without disturbing the others. Both throw std::runtime_error when the server cannot be used.
#pragma once

#include <string>

namespace collectortest {

// The server's URI from TALLYBOOK_TEST_POSTGRES; empty when it is not set.
std::string TestPostgresUri();

class ScratchPostgresDatabase {
public:
    // Creates a database of a fresh name through `serverUri`.
    explicit ScratchPostgresDatabase(const std::string& serverUri);
    ~ScratchPostgresDatabase();
    ScratchPostgresDatabase(const ScratchPostgresDatabase&) = delete;
    ScratchPostgresDatabase& operator=(const ScratchPostgresDatabase&) = delete;

    // The URI of the new database, for a collector's `database` setting.
    const std::string& uri() const { return uri_; }

private:
    std::string server_, name_, uri_;
};

// Waits (at most 60 s) until no session but this one is connected to the database `uri`: the
// server has finished what a killed client's session was doing. False when one stays.
bool WaitUntilNoOtherSession(const std::string& uri);

class PrivatePostgresCluster {
public:
    // initdb and start (tens of seconds on a busy machine).
    PrivatePostgresCluster();
    // Stops the server and removes the cluster.
    ~PrivatePostgresCluster();
    PrivatePostgresCluster(const PrivatePostgresCluster&) = delete;
    PrivatePostgresCluster& operator=(const PrivatePostgresCluster&) = delete;

    const std::string& uri() const { return uri_; }
    // pg_ctl stop -m fast: the server ends its sessions and shuts down.
    void Halt();
    // Starts the halted server again on the same port.
    void Resume();

private:
    std::string folder_, uri_;
};

}  // namespace collectortest
