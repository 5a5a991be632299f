#include "collector/dashboard/Dashboard.h"

#include <openssl/crypto.h>

#include <boost/beast/http.hpp>

namespace collector {

namespace http = boost::beast::http;

namespace {

// Answers scripts that send the token; the pages come later.
class BearerOnly final : public PageHandler {
public:
    explicit BearerOnly(std::string token) : token_(std::move(token)) {}

    HttpResponse Handle(const HttpRequest& request, const PeerInfo&) override {
        HttpResponse response{Authorized(request) ? http::status::not_found : http::status::unauthorized,
                              request.version()};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = Authorized(request) ? "not found" : "unauthorized";
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        return response;
    }

    bool Authorized(const HttpRequest& request) override {
        const auto header = request[http::field::authorization];
        const std::string expected = "Bearer " + token_;
        return header.size() == expected.size() && CRYPTO_memcmp(header.data(), expected.data(), expected.size()) == 0;
    }

private:
    std::string token_;
};

}  // namespace

std::unique_ptr<PageHandler> MakeDashboard(const CollectorConfig& config) {
    return std::make_unique<BearerOnly>(config.dashboardToken);
}

}  // namespace collector
