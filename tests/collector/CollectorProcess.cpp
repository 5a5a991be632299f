#include "collector/CollectorProcess.h"

#include <json/json.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace collectortest {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

CollectorProcess::CollectorProcess(const std::string& configLines) {
    std::string text = configLines;
    if (text.find("listen =") == std::string::npos && text.find("listen=") == std::string::npos)
        text = "listen = 127.0.0.1:0\n" + text;
    testsupport::WriteFileBytes(dir_.path() / "collector.conf", text);
}

CollectorProcess::~CollectorProcess() {
    if (process_) Kill();
}

int CollectorProcess::pid() const { return process_ ? process_->pid() : -1; }

void CollectorProcess::Start() {
    const std::string out = (dir_.path() / ("serve." + std::to_string(++starts_) + ".out")).string();
    const std::string err = (dir_.path() / "serve.err").string();
    process_ = std::make_unique<testsupport::ChildProcess>(TALLYBOOK_COLLECTOR,
                                                           std::vector<std::string>{"serve", "--config", configPath()},
                                                           std::map<std::string, std::string>{}, out, err);
    ports_.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(out);
        std::string line;
        std::vector<std::uint16_t> ports;
        while (std::getline(in, line)) {
            if (line.rfind("listening on ", 0) != 0) continue;
            ports.push_back(static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1))));
        }
        if (!ports.empty()) {
            ports_ = ports;
            return;
        }
        if (const auto ended = process_->WaitFor(std::chrono::milliseconds(50))) {
            process_.reset();
            throw std::runtime_error("collector ended with " + std::to_string(*ended) + ": " + stderrText());
        }
    }
    throw std::runtime_error("collector printed no address within 60 s");
}

int CollectorProcess::Stop() {
    ::kill(process_->pid(), SIGTERM);
    const int code = process_->Wait();
    process_.reset();
    return code;
}

void CollectorProcess::Kill() {
    process_->Kill();
    process_.reset();
}

std::string CollectorProcess::Url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port()) + "/docshift/actionid";
}

std::string CollectorProcess::stderrText() const {
    std::ifstream in(dir_.path() / "serve.err");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int CollectorProcess::Command(const std::string& command, const std::vector<std::string>& args, std::string& out,
                              std::string& err) const {
    std::vector<std::string> all{command, "--config", configPath()};
    all.insert(all.end(), args.begin(), args.end());
    const auto outPath = dir_.path() / "command.out";
    const auto errPath = dir_.path() / "command.err";
    testsupport::ChildProcess child(TALLYBOOK_COLLECTOR, all, {}, outPath.string(), errPath.string());
    const int code = child.Wait();
    out = testsupport::ReadFileBytes(outPath);
    err = testsupport::ReadFileBytes(errPath);
    return code;
}

std::vector<std::map<std::string, std::string>> CollectorProcess::Report(const std::vector<std::string>& args) const {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--format", "json"});
    std::string out, err;
    const int code = Command("report", all, out, err);
    if (code != 0) throw std::runtime_error("report failed with " + std::to_string(code) + ": " + err);
    Json::Value root;
    std::istringstream in(out);
    in >> root;
    std::vector<std::map<std::string, std::string>> rows;
    for (const Json::Value& row : root) {
        std::map<std::string, std::string> map;
        for (const std::string& name : row.getMemberNames())
            map[name] = row[name].isString() ? row[name].asString() : std::to_string(row[name].asInt64());
        rows.push_back(std::move(map));
    }
    return rows;
}

namespace {

int Exchange(std::uint16_t port, http::request<http::string_body> request, std::string& reply,
             std::chrono::seconds limit) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code ec;
    stream.expires_after(limit);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return 0;
    request.set(http::field::host, "127.0.0.1");
    request.prepare_payload();
    http::write(stream, request, ec);
    if (ec) return 0;
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, ec);
    if (ec) return 0;
    reply = response.body();
    return response.result_int();
}

}  // namespace

int Post(std::uint16_t port, const std::string& path, const std::string& body, std::string& reply,
         std::chrono::seconds limit) {
    http::request<http::string_body> request{http::verb::post, path, 11};
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    return Exchange(port, std::move(request), reply, limit);
}

int Get(std::uint16_t port, const std::string& path, std::string& reply, const std::string& headers) {
    http::request<http::string_body> request{http::verb::get, path, 11};
    std::istringstream lines(headers);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.set(line.substr(0, colon), line.substr(colon + 2));
    }
    return Exchange(port, std::move(request), reply, std::chrono::seconds(30));
}

}  // namespace collectortest
