#include "collector/HaproxyProcess.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "collector/CollectorProcess.h"

namespace collectortest {

std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

HaproxyProcess::HaproxyProcess(const std::vector<std::uint16_t>& backends) {
    if (!std::filesystem::exists(kProgram)) throw std::runtime_error(std::string(kProgram) + " is not installed");
    port_ = FreeLoopbackPort();
    std::string config =
        "global\n"
        "    maxconn 1024\n"
        "defaults\n"
        "    mode http\n"
        "    timeout connect 5s\n"
        "    timeout client 60s\n"
        "    timeout server 60s\n"
        "frontend uploads\n"
        "    bind 127.0.0.1:" +
        std::to_string(port_) +
        "\n"
        "    default_backend collectors\n"
        "backend collectors\n"
        "    balance roundrobin\n";
    for (std::size_t i = 0; i < backends.size(); ++i)
        config += "    server collector" + std::to_string(i + 1) + " 127.0.0.1:" + std::to_string(backends[i]) + "\n";
    const auto configPath = dir_.path() / "haproxy.cfg";
    testsupport::WriteFileBytes(configPath, config);
    // -db: in the foreground, not detached, so that the test owns the process.
    process_ = std::make_unique<testsupport::ChildProcess>(
        kProgram, std::vector<std::string>{"-db", "-f", configPath.string()}, std::map<std::string, std::string>{},
        (dir_.path() / "haproxy.out").string(), (dir_.path() / "haproxy.err").string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string reply;
        if (Get(port_, "/healthz", reply) == 200) return;
        if (const auto ended = process_->WaitFor(std::chrono::milliseconds(100)))
            throw std::runtime_error("haproxy ended with " + std::to_string(*ended) + ": " +
                                     testsupport::ReadFileBytes(dir_.path() / "haproxy.err"));
    }
    throw std::runtime_error("haproxy did not answer within 60 s");
}

}  // namespace collectortest
