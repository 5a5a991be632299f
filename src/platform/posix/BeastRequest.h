// One HTTP request on POSIX, over Boost.Beast: it connects (directly, through an http proxy, or
// through a proxy's tunnel for https), sends the request and reads the whole reply within the
// request's limits, then hands the reply body out. Failures throw InternetError (see Internet.h).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Internet.h"
#include "platform/posix/BeastChannel.h"
#include "platform/posix/ProxyEnvironment.h"

namespace platform::posix {

class BeastRequest final : public InternetRequest {
public:
    BeastRequest(BeastTarget target, std::string verb, std::string object, std::string userAgent, InternetLimits limits)
        : target_(std::move(target)),
          verb_(std::move(verb)),
          object_(std::move(object)),
          userAgent_(std::move(userAgent)),
          limits_(limits),
          channel_(limits.timeoutMs, limits.cancel) {}

    void AddHeader(const std::string& line) override;
    void Send(const std::string& body) override;
    size_t Read(char* buffer, size_t size) override;

private:
    // One connection attempt, ending with a stream ready for the request.
    // Throws InternetError; `connectFailed` tells a failure that may be tried again.
    void Connect(bool& connectFailed);
    void WriteRequest(const std::string& body);
    // Reads the final reply, past any interim (1xx) ones, into reply_.
    void ReadReply();

    BeastTarget target_;
    std::string verb_;
    std::string object_;
    std::string userAgent_;
    InternetLimits limits_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<ProxyServer> proxy_;

    BeastChannel channel_;

    std::string reply_;
    size_t readOffset_ = 0;
};

}  // namespace platform::posix
