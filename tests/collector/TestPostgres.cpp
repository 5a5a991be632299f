#include "collector/TestPostgres.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/Process.h"

namespace collectortest {

namespace {

const std::string kClusterScript = TALLYBOOK_SOURCE_DIR "/tests/collector/postgres_cluster.sh";

void Execute(const std::string& uri, const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach PostgreSQL: ") + PQerrorMessage(connection.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), &PQclear);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
}

std::string Cluster(const std::vector<std::string>& args) {
    std::vector<std::string> all{kClusterScript};
    all.insert(all.end(), args.begin(), args.end());
    const testsupport::ProgramOutput output = testsupport::RunProgramWithOutput("/bin/bash", all);
    if (output.status != 0)
        throw std::runtime_error("postgres_cluster.sh " + args.front() + " failed with " +
                                 std::to_string(output.status) + ": " + output.err);
    return output.out;
}

}  // namespace

std::string TestPostgresUri() {
    const char* uri = std::getenv("TALLYBOOK_TEST_POSTGRES");
    return uri ? uri : "";
}

bool WaitUntilNoOtherSession(const std::string& uri) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<PGresult, decltype(&PQclear)> result(
            PQexec(connection.get(),
                   "select count(*) from pg_stat_activity where datname = current_database() and pid <> "
                   "pg_backend_pid()"),
            &PQclear);
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return false;
        if (std::string(PQgetvalue(result.get(), 0, 0)) == "0") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ScratchPostgresDatabase::ScratchPostgresDatabase(const std::string& serverUri) : server_(serverUri) {
    static std::atomic<int> serial{0};
    name_ = "collector_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    Execute(server_, "create database " + name_);
    // postgresql://user:password@host:port/DATABASE?parameters
    const auto slash = server_.find('/', server_.find("://") + 3);
    const auto query = server_.find('?', slash);
    uri_ = server_.substr(0, slash + 1) + name_ + (query == std::string::npos ? "" : server_.substr(query));
}

ScratchPostgresDatabase::~ScratchPostgresDatabase() {
    try {
        Execute(server_, "drop database if exists " + name_ + " with (force)");
    } catch (const std::exception&) {
        // The server is gone too; there is nothing left to drop.
    }
}

PrivatePostgresCluster::PrivatePostgresCluster() {
    std::istringstream line(Cluster({"start"}));
    line >> folder_ >> uri_;
    if (uri_.empty()) throw std::runtime_error("postgres_cluster.sh start printed no URI");
}

PrivatePostgresCluster::~PrivatePostgresCluster() {
    try {
        Cluster({"stop", folder_});
    } catch (const std::exception&) {
        // Reported by the script on its standard error; the folder is a temporary one.
    }
}

void PrivatePostgresCluster::Halt() { Cluster({"halt", folder_}); }

void PrivatePostgresCluster::Resume() { Cluster({"resume", folder_}); }

}  // namespace collectortest
