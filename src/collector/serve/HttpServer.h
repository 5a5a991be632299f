// The collector's HTTP front: listeners (plain, or TLS when a certificate is configured), one
// session per connection with HTTP/1.1 keep-alive, and the routes: POST on the statistics path
// (a request document, answered "success" only once the store committed it), GET /healthz,
// GET /metrics, and the dashboard's pages through a PageHandler. Every input is bounded: header
// and body size, lines per document and line length, open connections, the idle time between
// requests and the time of one whole request.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <memory>
#include <string>
#include <vector>

#include "collector/config/CollectorConfig.h"
#include "collector/ingest/MachineKey.h"
#include "collector/serve/GroupCommitter.h"
#include "collector/serve/Metrics.h"
#include "collector/serve/PageHandler.h"

namespace collector {

class HttpServer {
public:
    // `pages` may be null (no dashboard: its paths answer 404). Nothing here is owned but the
    // listeners and the sessions.
    HttpServer(const CollectorConfig& config, GroupCommitter& committer, Metrics& metrics, const MachineKey& key,
               PageHandler* pages);
    ~HttpServer();

    // Opens every listener. Throws std::runtime_error naming the address that failed, or the
    // certificate or key that cannot be loaded.
    void Bind();
    // "HOST:PORT" of each listener as bound (the port the system chose for port 0).
    std::vector<std::string> BoundAddresses() const;
    // Serves until Stop; on the calling thread.
    void Run();
    // Stops accepting and ends Run once the sessions in flight had a moment to answer. Any thread.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace collector
