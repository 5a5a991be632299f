// The internet layer's session and connection on POSIX: they only remember the target, the user
// agent and the limits; each request (BeastRequest) carries itself out on the calling thread.
#include "platform/Internet.h"

#include <memory>
#include <utility>

#include "platform/posix/BeastRequest.h"

namespace platform {
namespace {

class BeastConnection final : public InternetConnection {
public:
    BeastConnection(BeastTarget target, std::string userAgent, const InternetLimits& limits)
        : target_(std::move(target)), userAgent_(std::move(userAgent)), limits_(limits) {}

    void SetLimits(const InternetLimits& limits) override { limits_ = limits; }

    std::unique_ptr<InternetRequest> OpenRequest(const std::string& verb, const std::string& object) override {
        return std::make_unique<BeastRequest>(target_, verb, object, userAgent_, limits_);
    }

private:
    BeastTarget target_;
    std::string userAgent_;
    InternetLimits limits_;
};

class BeastSession final : public InternetSession {
public:
    explicit BeastSession(std::string userAgent) : userAgent_(std::move(userAgent)) {}

    void SetLimits(const InternetLimits& limits) override { limits_ = limits; }

    std::unique_ptr<InternetConnection> Connect(const UrlHost& host, uint16_t port, bool secure) override {
        BeastTarget target;
        target.host = host;
        target.port = port;
        target.secure = secure;
        return std::make_unique<BeastConnection>(std::move(target), userAgent_, limits_);
    }

private:
    std::string userAgent_;
    InternetLimits limits_;
};

}  // namespace

std::unique_ptr<InternetSession> InternetSession::Open(const std::string& userAgent) {
    return std::make_unique<BeastSession>(userAgent);
}

}  // namespace platform
