/*
 * Turns the process arguments into one command, loads its configuration, sets the time zone and
 * runs the command, whose result is the exit code. Report and check open the store for reading,
 * while init and serve open it in Serve mode and may make the secret. Errors of the store arrive
 * as StoreError and are turned into exit codes at the place they are caught, so the same exception
 * can mean a different code in a different step. Serve is the long-running one: it builds
 * committer, dashboard and server in turn, then waits in Run until a signal stops it.
 */
#include "collector/Commands.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collector/config/CollectorConfig.h"
#include "collector/dashboard/Dashboard.h"
#include "collector/ingest/MachineKey.h"
#include "collector/ingest/PrepareDocument.h"
#include "collector/report/ReportFormat.h"
#include "collector/serve/GroupCommitter.h"
#include "collector/serve/HttpServer.h"
#include "collector/serve/Metrics.h"
#include "collector/store/Store.h"

namespace collector {

namespace {

// Written by hand beside the option table in ParseArguments and the defaults and formats in
// Report: a change to either has to be made here as well.
constexpr const char* kUsage =
    "usage: tallybook-collector serve|report|check|init [--config FILE]\n"
    "  serve   receive uploads on the configured addresses (and serve the dashboard)\n"
    "  report  [--by KEYS] [--from DAY] [--to DAY] [--format table|csv|json]\n"
    "          [--product P] [--version V] [--channel C] [--action A]\n"
    "          KEYS: a comma list of day, product, version, channel, action (default: day);\n"
    "          DAY: YYYY-MM-DD in the configured time zone (default: the last 30 days)\n"
    "  check   the configuration and the store are sound (exit code 0)\n"
    "  init    make the secret and the store if they are missing, and migrate the store\n";

// Hands `code` back so that a caller can report and leave in one statement.
int Fail(int code, const std::string& reason) {
    std::fprintf(stderr, "tallybook-collector: %s\n", reason.c_str());
    return code;
}

// After a successful parse, command is a name from the option table, config is a usable path, and
// options holds the rest without --config.
struct Arguments {
    std::string command;
    std::string config;
    std::map<std::string, std::string> options;  // --name value
};

// Checks every option against the list of the given command, so "serve --by day" is refused
// although report knows --by. On failure the reason is in `error` and no partial result gets out.
std::optional<Arguments> ParseArguments(int argc, char** argv, std::string& error) {
    Arguments args;
    if (argc < 2) {
        error = "no command";
        return std::nullopt;
    }
    args.command = argv[1];
    static const std::map<std::string, std::vector<std::string>> kOptions{
        {"serve", {"--config"}},
        {"check", {"--config"}},
        {"init", {"--config"}},
        {"report",
         {"--config", "--by", "--from", "--to", "--format", "--product", "--version", "--channel", "--action"}},
    };
    const auto allowed = kOptions.find(args.command);
    if (allowed == kOptions.end()) {
        error = "unknown command " + args.command;
        return std::nullopt;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (std::find(allowed->second.begin(), allowed->second.end(), name) == allowed->second.end()) {
            error = "unknown option " + name + " for " + args.command;
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return std::nullopt;
        }
        // The value is taken as it stands, even when it looks like an option: "--product --by"
        // sets the product to "--by". emplace keeps the first value and answers false for a
        // repeated name.
        if (!args.options.emplace(name, argv[++i]).second) {
            error = name + " is given twice";
            return std::nullopt;
        }
    }
    const auto config = args.options.find("--config");
    args.config = config == args.options.end() ? kInstalledConfigPath : config->second;
    args.options.erase("--config");
    return args;
}

// Days are the configured time zone's: the process takes it over for localtime.
void UseTimeZone(const std::string& zone) {
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
}

// Counts back in steps of 86400 seconds from now and lets LocalDay name the day, so UseTimeZone
// has to run first.
std::string DaysAgo(int days) {
    return LocalDay(static_cast<std::int64_t>(std::time(nullptr)) - std::int64_t{days} * 86400);
}

// Checks every option before the store is opened, so wrong usage answers 2 even when the store
// could not be opened either.
int Report(const CollectorConfig& config, const Arguments& args) {
    auto option = [&](const char* name, const std::string& fallback) {
        const auto found = args.options.find(name);
        return found == args.options.end() ? fallback : found->second;
    };
    ReportQuery query;
    if (!ParseCountKeys(option("--by", "day"), query.by))
        return Fail(2, "--by takes a comma list of day, product, version, channel, action");
    // From 29 days back up to today makes 30 days with both ends counted: on 30 June the range
    // starts at 1 June.
    query.from = option("--from", DaysAgo(29));
    query.to = option("--to", DaysAgo(0));
    if (!IsDay(query.from) || !IsDay(query.to)) return Fail(2, "--from and --to take a day as YYYY-MM-DD");
    static const std::map<std::string, CountKey> kFilters{{"--product", CountKey::Product},
                                                          {"--version", CountKey::Version},
                                                          {"--channel", CountKey::Channel},
                                                          {"--action", CountKey::Action}};
    // A filter is entered only for an option that was given; an option given with an empty value
    // still enters one, for the empty text.
    for (const auto& [name, key] : kFilters) {
        const auto found = args.options.find(name);
        if (found != args.options.end()) query.filters[key] = found->second;
    }
    const std::string formatName = option("--format", "table");
    static const std::map<std::string, ReportFormat> kFormats{
        {"table", ReportFormat::Table}, {"csv", ReportFormat::Csv}, {"json", ReportFormat::Json}};
    const auto format = kFormats.find(formatName);
    if (format == kFormats.end()) return Fail(2, "--format takes table, csv or json");

    std::vector<ReportRow> rows;
    try {
        // The store exists only for this statement and is released before the rows are formatted.
        // A failure of the query is answered 3, like a failure to open.
        rows = OpenStore(config.database, OpenMode::Read)->Report(query);
    } catch (const StoreError& error) {
        return Fail(3, error.what());
    }
    std::cout << FormatReport(query.by, rows, format->second);
    return 0;
}

// What serve makes at its start, made ahead (by a package's install step, as the service's account).
int Init(const CollectorConfig& config) {
    ::umask(027);
    std::string error;
    if (!MachineKey::LoadOrCreate(config.secretFile, error)) return Fail(1, error);
    try {
        // The returned store is dropped at once, because opening it in Serve mode is the whole
        // step.
        OpenStore(config.database, OpenMode::Serve);
    } catch (const StoreError& e) {
        return Fail(3, e.what());
    }
    // A PostgreSQL connection string can carry a password, so only the kind of store is printed
    // for it.
    std::printf("secret %s and store %s ready\n", config.secretFile.c_str(),
                config.UsesPostgres() ? "(PostgreSQL)" : config.database.c_str());
    return 0;
}

// Uses Load and Read mode where init uses LoadOrCreate and Serve mode: a missing secret is
// reported here, not made.
int Check(const CollectorConfig& config) {
    std::string error;
    if (!MachineKey::Load(config.secretFile, error)) return Fail(1, error);
    std::unique_ptr<Store> store;
    try {
        store = OpenStore(config.database, OpenMode::Read);
    } catch (const StoreError& e) {
        return Fail(3, e.what());
    }
    // The store is open from here on, so a StoreError now counts as damage (4) and no longer as a
    // failed open (3).
    try {
        const std::vector<std::string> problems = store->Check();
        if (!problems.empty()) return Fail(4, "store is damaged: " + problems.front());
        const StoreSummary summary = store->Summary();
        std::printf(
            "configuration %s: sound\nstore: schema version %d, %lld hits kept (%lld unsplit), "
            "%lld document digests; integrity ok\n",
            config.path.c_str(), summary.schemaVersion, static_cast<long long>(summary.hits),
            static_cast<long long>(summary.unsplit), static_cast<long long>(summary.documents));
    } catch (const StoreError& e) {
        return Fail(4, e.what());
    }
    return 0;
}

// Room for the connections the configuration allows, as far as the hard limit goes.
void RaiseOpenFileLimit(std::size_t connections) {
    // Best effort: a failing call leaves the limit as it was, and a soft limit that is already
    // high enough is not lowered. With 1000 connections 1064 descriptors are wanted; a soft limit
    // of 1024 rises to 1064 under a hard limit of 4096, but only to 1050 under one of 1050.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(connections) + 64;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Serve(const CollectorConfig& config) {
    ::umask(027);
    RaiseOpenFileLimit(config.maxConnections);
    std::string error;
    const std::optional<MachineKey> key = MachineKey::LoadOrCreate(config.secretFile, error);
    if (!key) return Fail(1, error);
    std::unique_ptr<Store> store;
    try {
        store = OpenStore(config.database, OpenMode::Serve);
    } catch (const StoreError& e) {
        return Fail(3, e.what());
    }

    // SIGINT and SIGTERM end the server; they are taken by one thread of ours with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that starts them, so this has to come before any
    // thread is started below. A thread with these signals unblocked could receive one, and its
    // default action would end the process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The order of these locals matters: they are destroyed in reverse, so the server goes before
    // the dashboard, committer and metrics it was given. The store belongs to the committer after
    // the move, and `store` is null from then on.
    Metrics metrics;
    GroupCommitter committer(std::move(store), metrics,
                             CommitterOptions{config.duplicateWindowHours, config.retainDays, 4096, 512});
    std::unique_ptr<PageHandler> dashboard;
    // Without a token no dashboard is made and the server receives a null handler.
    if (!config.dashboardToken.empty()) {
        try {
            dashboard = MakeDashboard(config);
        } catch (const StoreError& e) {
            return Fail(3, e.what());
        }
    }
    HttpServer server(config, committer, metrics, *key, dashboard.get());
    try {
        server.Bind();
    } catch (const std::exception& e) {
        return Fail(5, e.what());
    }
    for (const std::string& address : server.BoundAddresses()) std::printf("listening on %s\n", address.c_str());
    // Output to a pipe or file is buffered, so without the flush these lines could stay unseen for
    // as long as Run lasts.
    std::fflush(stdout);

    std::atomic<bool> signalled{false};
    // sigwait takes the signal in an ordinary thread, so Stop is not bound by the limits of a
    // signal handler.
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Set before Stop, so that when Stop makes Run return, the check below already sees it and
        // sends no second signal.
        signalled = true;
        server.Stop();
    });
    server.Run();
    // Comes after Run has returned, so the committer is not stopped under a running server.
    committer.Stop();
    // Run ends after a signal; should it end otherwise, the stopper is woken the same way.
    if (!signalled) ::pthread_kill(stopper.native_handle(), SIGTERM);
    // The stopper uses locals of this function by reference, and destroying a thread that was not
    // joined would terminate the process.
    stopper.join();
    return 0;
}

}  // namespace

// Help is answered before parsing, because the option table has no entry for it.
int RunCommand(int argc, char** argv) {
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string error;
    const std::optional<Arguments> args = ParseArguments(argc, argv, error);
    if (!args) {
        std::fputs(kUsage, stderr);
        return Fail(2, error);
    }
    const std::optional<CollectorConfig> config = LoadConfig(args->config, error);
    if (!config) return Fail(1, error);
    // Set before any command runs, since the default days of a report depend on it.
    UseTimeZone(config->timeZone);
    if (args->command == "serve") return Serve(*config);
    if (args->command == "report") return Report(*config, *args);
    if (args->command == "init") return Init(*config);
    // ParseArguments lets only four names through, so what is left here is check.
    return Check(*config);
}

}  // namespace collector
