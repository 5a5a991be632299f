// HAProxy from Debian (/usr/sbin/haproxy) as a real process for the tests: an HTTP front on a free
// port of 127.0.0.1 that hands requests round-robin to the given ports of 127.0.0.1. Throws
// std::runtime_error when it is missing or does not come up; the destructor kills it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

namespace collectortest {

class HaproxyProcess {
public:
    static constexpr const char* kProgram = "/usr/sbin/haproxy";

    // Starts it and waits (at most 60 s) until its front answers.
    explicit HaproxyProcess(const std::vector<std::uint16_t>& backends);

    std::uint16_t port() const { return port_; }

private:
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 that nothing listens on just now.
std::uint16_t FreeLoopbackPort();

}  // namespace collectortest
