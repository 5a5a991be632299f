// test_collector: a stand-alone statistics collector for demos and benchmarks. Listens on
// 127.0.0.1:<port>, answers every request with a fixed reply and prints each request.
//
//   test_collector <port> [--reply TEXT] [--status CODE]
//
// Port 0 picks a free port. The first line printed is "listening on 127.0.0.1:<port>"; each
// request then follows as its request line, its headers, a blank line, its body and a line
// "-- end of request (<n> body bytes) --". Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "support/HttpTestServer.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: test_collector <port> [--reply TEXT] [--status CODE]\n");
    return 2;
}

void PrintRequest(const testsupport::RecordedRequest& request) {
    static std::mutex outputLock;
    std::lock_guard lock(outputLock);
    std::printf("%s %s %s\n", request.method.c_str(), request.target.c_str(), request.version.c_str());
    for (const auto& [name, value] : request.headers) std::printf("%s: %s\n", name.c_str(), value.c_str());
    std::printf("\n");
    std::fwrite(request.body.data(), 1, request.body.size(), stdout);
    if (request.body.empty() || request.body.back() != '\n') std::printf("\n");
    std::printf("-- end of request (%zu body bytes) --\n", request.body.size());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    char* end = nullptr;
    const unsigned long port = std::strtoul(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || port > 65535) return Usage();

    std::string reply = "success";
    int status = 200;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reply") == 0 && i + 1 < argc) {
            reply = argv[++i];
        } else if (std::strcmp(argv[i], "--status") == 0 && i + 1 < argc) {
            status = std::atoi(argv[++i]);
        } else {
            return Usage();
        }
    }

    // Block the stop signals before the server thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        testsupport::HttpTestServer server(testsupport::HttpReply::Text(reply, status),
                                           static_cast<std::uint16_t>(port));
        server.OnRequest(PrintRequest);
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "test_collector: %s\n", error.what());
        return 1;
    }
    return 0;
}
