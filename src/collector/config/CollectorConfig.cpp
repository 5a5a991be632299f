/*
 * Reads a "key = value" file into a CollectorConfig. LoadConfig takes the text in one bounded
 * read, then looks up each line's key in a table of setters, which check the value and write it
 * into a local configuration. After the last line it fills in defaults and places relative paths
 * beside the configuration file. The first error ends the load with a message and no
 * configuration, so a caller never sees a half-filled one.
 */
#include "collector/config/CollectorConfig.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace collector {

namespace {

constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// Carriage return counts as blank, so a file with CRLF line ends reads the same as one with LF.
// Text of blanks alone gives an empty string.
std::string Trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The whole text has to be the number: "80x", " 80", "+80" and an empty text fail, as do a value
// too large for the type and a minus sign for an unsigned one. `out` keeps its old value on
// failure.
template <typename Number>
bool ParseNumber(const std::string& text, Number min, Number max, Number& out) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
    out = value;
    return true;
}

// "/etc/a.conf" gives "/etc", "/a.conf" gives "/", and a bare "a.conf" gives ".", so the result
// can always be joined with a file name.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Empty stays empty, so an unset path is not turned into the folder itself. With folder "/etc/x",
// "tls/a.pem" becomes "/etc/x/tls/a.pem", while an absolute path is kept.
std::string Beside(const std::string& folder, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return folder + "/" + path;
}

// An IANA zone name: letters, digits, '_', '-', '+' and '/' between parts, no "." part, and a
// compiled zone file of that name.
bool KnownTimeZone(const std::string& name) {
    // The name is appended to the zone folder below; refusing a leading slash and ".." keeps the
    // opened path inside that folder.
    if (name.empty() || name.size() > 64 || name[0] == '/' || name.find("..") != std::string::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '+' || c == '/';
        if (!ok) return false;
    }
    // Accepted without a look at the disk, so it also works on a system with no zone files
    // installed.
    if (name == "UTC") return true;
    std::ifstream zone("/usr/share/zoneinfo/" + name, std::ios::binary);
    char magic[4] = {};
    zone.read(magic, 4);
    // Compiled zone files start with these four bytes. Other files in that folder, and files too
    // short for the read, are refused here.
    return zone && std::string(magic, 4) == "TZif";
}

}  // namespace

// Writes the form ParseListenAddress reads: host "::1" with port 8080 gives "[::1]:8080", since
// the brackets keep the port apart from the address's own colons.
std::string ListenAddress::Text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Matches only at the very start and in lower case; any other value is treated as a file path by
// LoadConfig.
bool CollectorConfig::UsesPostgres() const {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

// Splits host and port, with the port required: in "[::1]:8080" the bracket closes at index 4, so
// the host is the three characters after the first and the port starts at index 6. `out` is
// written only on success. Port 0 passes; in a bind it asks the system for a free port.
bool ParseListenAddress(const std::string& text, ListenAddress& out) {
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        in6_addr probe{};
        if (::inet_pton(AF_INET6, host.c_str(), &probe) != 1) return false;
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) return false;  // IPv6 needs its brackets
        // Only the characters are checked here; the name is not resolved.
        for (char c : host) {
            const bool ok =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
            if (!ok) return false;
        }
    }
    std::uint16_t number = 0;
    if (!ParseNumber<std::uint16_t>(port, 0, 65535, number)) return false;
    out = ListenAddress{host, number};
    return true;
}

std::optional<CollectorConfig> LoadConfig(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "configuration file " + path + " cannot be read";
        return std::nullopt;
    }
    // One byte more than the limit, so that an oversized file shows itself: 65536 bytes pass,
    // while a longer file fills all 65537 and is refused. A shorter file makes read report
    // failure, which is expected; gcount still tells how much came.
    std::string text(kMaxConfigBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxConfigBytes) {
        error = "configuration file " + path + " is larger than " + std::to_string(kMaxConfigBytes) + " bytes";
        return std::nullopt;
    }

    CollectorConfig config;
    config.path = path;
    const std::string folder = FolderOf(path);
    std::set<std::string> seen;

    using Setter = std::function<bool(const std::string&)>;
    // The setters made by these helpers keep references to fields of `config`, so they may not
    // outlive this call.
    auto size = [](std::size_t& field, std::size_t min, std::size_t max) {
        return Setter([&field, min, max](const std::string& v) { return ParseNumber(v, min, max, field); });
    };
    auto integer = [](int& field, int min, int max) {
        return Setter([&field, min, max](const std::string& v) { return ParseNumber(v, min, max, field); });
    };
    // An empty value is refused, so a key has to be left out to get its default.
    auto text_ = [](std::string& field) {
        return Setter([&field](const std::string& v) {
            field = v;
            return !v.empty();
        });
    };
    // The complete list of accepted keys: a new setting needs an entry here, or its line is
    // refused as unknown. A key missing from the file leaves its field at the default of
    // CollectorConfig.
    const std::map<std::string, Setter> setters{
        {"listen",
         [&](const std::string& v) {
             ListenAddress a;
             if (!ParseListenAddress(v, a)) return false;
             config.listen.push_back(a);
             return true;
         }},
        {"dashboard_listen",
         [&](const std::string& v) {
             ListenAddress a;
             if (!ParseListenAddress(v, a)) return false;
             config.dashboardListen.push_back(a);
             return true;
         }},
        {"statistics_path",
         [&](const std::string& v) {
             if (v.empty() || v[0] != '/' || v.size() > 1024) return false;
             // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
             // and be refused as a control character.
             for (char c : v)
                 if (static_cast<unsigned char>(c) <= 0x20 || c == '?' || c == '#' || c == 0x7F) return false;
             config.statisticsPath = v;
             return true;
         }},
        {"database", text_(config.database)},
        {"tls_certificate", text_(config.tlsCertificate)},
        {"tls_key", text_(config.tlsKey)},
        {"time_zone",
         [&](const std::string& v) {
             if (!KnownTimeZone(v)) return false;
             config.timeZone = v;
             return true;
         }},
        {"retain_days", integer(config.retainDays, 0, 100000)},
        {"keep_raw_mac",
         [&](const std::string& v) {
             if (v != "yes" && v != "no") return false;
             config.keepRawMac = v == "yes";
             return true;
         }},
        {"dashboard_token",
         [&](const std::string& v) {
             // A token short enough to guess is refused.
             if (v.size() < 16 || v.size() > 256) return false;
             config.dashboardToken = v;
             return true;
         }},
        {"secret_file", text_(config.secretFile)},
        {"duplicate_window_hours", integer(config.duplicateWindowHours, 0, 24 * 366)},
        {"max_body_bytes", size(config.maxBodyBytes, 1024, 256u * 1024 * 1024)},
        {"max_lines", size(config.maxLines, 1, 1000000)},
        {"max_line_bytes", size(config.maxLineBytes, 64, 16u * 1024 * 1024)},
        {"max_header_bytes", size(config.maxHeaderBytes, 1024, 1024 * 1024)},
        {"max_connections", size(config.maxConnections, 1, 1000000)},
        {"idle_timeout_seconds", integer(config.idleTimeoutSeconds, 1, 3600)},
        {"request_timeout_seconds", integer(config.requestTimeoutSeconds, 1, 3600)},
    };

    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
        ++number;
        const std::string line = Trim(raw);
        // '#' starts a comment only as the first character of a line; after a value it belongs to
        // the value.
        if (line.empty() || line[0] == '#') continue;
        const std::string where = "line " + std::to_string(number) + " of " + path;
        // The first '=' divides the line, so a value may hold more of them: "a = b=c" gives the
        // value "b=c".
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            error = where + " is not a \"key = value\" line";
            return std::nullopt;
        }
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        const auto setter = setters.find(key);
        if (setter == setters.end()) {
            error = where + ": unknown key \"" + key + "\" (keys are lower case)";
            return std::nullopt;
        }
        const bool repeats = key == "listen" || key == "dashboard_listen";
        // Repeatable keys skip the set altogether; their setters append, so each line adds one
        // address.
        if (!repeats && !seen.insert(key).second) {
            error = where + ": " + key + " is given twice";
            return std::nullopt;
        }
        if (!setter->second(value)) {
            error = where + ": " + key + " has a value that is not allowed";
            return std::nullopt;
        }
    }

    // Filled in only after all lines were read, so a configured address replaces the loopback
    // default and is not added to it.
    if (config.listen.empty()) config.listen.push_back(ListenAddress{"127.0.0.1", 8080});
    // True when exactly one of the two is set; both or neither pass.
    if (config.tlsCertificate.empty() != config.tlsKey.empty()) {
        error = path + ": tls_certificate and tls_key go together";
        return std::nullopt;
    }
    // An unset database depends on which file was loaded: the installed one has its fixed path,
    // any other gets collector.db in its own folder. A PostgreSQL URL is left alone, because
    // putting the folder in front would spoil it.
    if (config.database.empty())
        config.database = path == kInstalledConfigPath ? std::string(kInstalledDatabasePath) : folder + "/collector.db";
    else if (!config.UsesPostgres())
        config.database = Beside(folder, config.database);
    config.tlsCertificate = Beside(folder, config.tlsCertificate);
    config.tlsKey = Beside(folder, config.tlsKey);
    config.secretFile = Beside(folder, config.secretFile.empty() ? "collector.secret" : config.secretFile);
    return config;
}

}  // namespace collector
