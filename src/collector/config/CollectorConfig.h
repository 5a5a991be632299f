// The collector's configuration: "key = value" lines read from one file (the form of the
// client's settings file: '#' starts a comment line, blanks around key and value are dropped).
// Every key is known and written in lower case; `listen` may repeat, every other key may not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace collector {

// One address to listen on: a host (an IPv4 address, an IPv6 address without brackets, or a
// name such as localhost) and a port (0 lets the system choose one).
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
    std::string Text() const;  // "HOST:PORT", IPv6 in brackets
};

struct CollectorConfig {
    std::string path;  // the configuration file read (empty for the built-in defaults)

    std::vector<ListenAddress> listen;           // default 127.0.0.1:8080
    std::vector<ListenAddress> dashboardListen;  // the dashboard's own addresses; empty: on `listen`
    std::string statisticsPath = "/docshift/actionid";
    std::string database;  // a file path or a postgresql:// URI
    std::string tlsCertificate;
    std::string tlsKey;
    std::string timeZone = "UTC";
    int retainDays = 0;  // raw rows older than this go; 0 keeps them
    bool keepRawMac = false;
    std::string dashboardToken;  // empty: the dashboard is off
    std::string secretFile;      // the machine-hash secret; default beside the file
    int duplicateWindowHours = 24;

    // Bounds on what a client may send or hold.
    std::size_t maxBodyBytes = 1024 * 1024;
    std::size_t maxLines = 1000;
    std::size_t maxLineBytes = 16 * 1024;
    std::size_t maxHeaderBytes = 8 * 1024;
    std::size_t maxConnections = 1024;
    int idleTimeoutSeconds = 30;     // a keep-alive connection waiting for its next request
    int requestTimeoutSeconds = 30;  // one whole request, from its first byte to its last

    bool UsesPostgres() const;
    bool Tls() const { return !tlsCertificate.empty(); }
};

// The default configuration file of an installed collector.
inline constexpr const char* kInstalledConfigPath = "/etc/tallybook/collector.conf";
// The default SQLite store of an installed collector (the one read from kInstalledConfigPath).
inline constexpr const char* kInstalledDatabasePath = "/var/lib/tallybook-collector/collector.db";

// Reads and checks the file at `path`. On failure answers nothing and sets `error` to one line
// naming the file, the line and what is wrong (never a value of dashboard_token or of a URI's
// password). Paths in the file that are relative are taken from the file's folder.
std::optional<CollectorConfig> LoadConfig(const std::string& path, std::string& error);

// Parses "HOST:PORT" ("[v6]:PORT" for IPv6); false when it is not one.
bool ParseListenAddress(const std::string& text, ListenAddress& out);

}  // namespace collector
