// Hostile clients against the real collector: each row of the table is refused or cut off within
// its bound, memory stays bounded, and nothing of any row is stored.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "collector/CollectorProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using collectortest::CollectorProcess;

// Bounds of the collector under test, small so that the rows end soon.
constexpr int kIdleSeconds = 2;
constexpr int kRequestSeconds = 3;
constexpr std::size_t kMaxConnections = 200;

// A plain socket to the collector; closes on destruction.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // False once the peer has closed or refused what is sent.
    bool Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Whether the peer has sent something or closed, within `ms`.
    bool Readable(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    // What the peer sends until it closes or `limit` passes.
    std::string ReadUntilClosed(std::chrono::seconds limit, bool* closed = nullptr) {
        std::string text;
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (!Readable(100)) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed) *closed = true;
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        if (closed) *closed = false;
        return text;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string PostHead(std::size_t length) {
    return "POST /docshift/actionid HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

std::string Post(const std::string& body) { return PostHead(body.size()) + body; }

std::string Lines(std::size_t count, std::size_t length) {
    std::string body = "[";
    for (std::size_t i = 0; i < count; ++i) body += (i ? ",\"" : "\"") + std::string(length, 'x') + "\"";
    return body + "]";
}

long ResidentKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

class HostileClientsTest : public testing::Test {
protected:
    void SetUp() override {
        collector_ =
            std::make_unique<CollectorProcess>("idle_timeout_seconds = " + std::to_string(kIdleSeconds) +
                                               "\nrequest_timeout_seconds = " + std::to_string(kRequestSeconds) +
                                               "\nmax_connections = " + std::to_string(kMaxConnections) + "\n");
        collector_->Start();
    }
    void TearDown() override {
        // Nothing of any hostile row was kept.
        std::string out, err;
        ASSERT_EQ(collector_->Stop(), 0);
        ASSERT_EQ(collector_->Command("check", {}, out, err), 0) << err;
        EXPECT_NE(out.find(" 0 hits kept"), std::string::npos) << out;
    }
    std::unique_ptr<CollectorProcess> collector_;
};

struct HostileRow {
    const char* label;
    std::function<void(RawClient&)> send;  // what the client does
    const char* status;                    // the status line's start it must get; "" for none
    std::chrono::seconds bound;            // the connection must be answered or closed by then
};

TEST_F(HostileClientsTest, EachRowIsRefusedWithinItsBound) {
    const auto trickle = [](std::string head, std::size_t bytes) {
        return [head, bytes](RawClient& c) {
            c.Send(head);
            for (std::size_t i = 0; i < bytes && c.Send("x"); ++i) {
                if (c.Readable(0)) return;  // answered or closed: stop sending
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        };
    };
    const auto sendAll = [](std::string bytes) { return [bytes](RawClient& c) { c.Send(bytes); }; };
    const std::chrono::seconds request(kRequestSeconds + 10), quick(10);
    const HostileRow rows[] = {
        {"idle connection", [](RawClient&) {}, "", std::chrono::seconds(kIdleSeconds + 10)},
        {"slow headers", trickle("POST /docshift/actionid HTTP/1.1\r\nX-Slow: ", 1000), "", request},
        {"slow body", trickle(PostHead(1000), 1000), "", request},
        {"100 MB body announced", sendAll(PostHead(100u * 1024 * 1024) + std::string(64 * 1024, '[')), "HTTP/1.1 413",
         quick},
        {"endless chunked body",
         [](RawClient& c) {
             c.Send("POST /docshift/actionid HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
             const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
             for (int i = 0; i < 40 && c.Send(chunk); ++i) {}
         },
         "HTTP/1.1 413", quick},
        {"header of 64 KB", sendAll("GET /healthz HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n"),
         "HTTP/1.1 431", quick},
        {"10,000 lines", sendAll(Post(Lines(10000, 40))), "HTTP/1.1 400", quick},
        {"1 MB line", sendAll(Post(Lines(1, 1000000))), "HTTP/1.1 400", quick},
        {"not JSON", sendAll(Post("success")), "HTTP/1.1 400", quick},
        {"an object", sendAll(Post("{\"a\":\"b\"}")), "HTTP/1.1 400", quick},
        {"numbers", sendAll(Post("[1,2,3]")), "HTTP/1.1 400", quick},
        {"deep nesting", sendAll(Post(std::string(50000, '[') + std::string(50000, ']'))), "HTTP/1.1 400", quick},
        {"invalid UTF-8", sendAll(Post("[\"\xC3\x28\"]")), "HTTP/1.1 400", quick},
        {"NUL byte", sendAll(Post(std::string("[\"a\0\"]", 6))), "HTTP/1.1 400", quick},
        {"escaped NUL", sendAll(Post("[\"a\\u0000\"]")), "HTTP/1.1 400", quick},
        {"not HTTP", sendAll(std::string("\x16\x03\x01\x02\x00", 5) + std::string(100, '\x01') + "\r\n\r\n"),
         "HTTP/1.1 400", quick},
        {"GET on the statistics path", sendAll("GET /docshift/actionid HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 405",
         quick},
    };
    for (const HostileRow& row : rows) {
        SCOPED_TRACE(row.label);
        RawClient client(collector_->port());
        ASSERT_TRUE(client.connected());
        const auto started = Clock::now();
        row.send(client);
        bool closed = false;
        const std::string reply = client.ReadUntilClosed(row.bound, &closed);
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
        if (*row.status) {
            EXPECT_EQ(reply.rfind(row.status, 0), 0u) << reply.substr(0, 200);
        } else {
            EXPECT_TRUE(closed) << "still open after " << took.count() << " s";
            EXPECT_EQ(reply.find("success"), std::string::npos) << reply;
        }
        EXPECT_LE(took, row.bound);
    }
}

// Connections past the bound are closed at once; those within it, and later ones, are served.
TEST_F(HostileClientsTest, ConnectionsPastTheBoundAreClosed) {
    std::vector<std::unique_ptr<RawClient>> held;
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        held.push_back(std::make_unique<RawClient>(collector_->port()));
        ASSERT_TRUE(held.back()->connected());
    }
    // The collector may take a moment to count them all: the next ones are closed, unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawClient extra(collector_->port());
    bool closed = false;
    extra.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string reply = extra.ReadUntilClosed(std::chrono::seconds(10), &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply.find("200 OK"), std::string::npos);
    held.clear();
    // Once they are gone, a request is served again (the count may take a moment to drop).
    int status = 0;
    std::string body;
    for (int i = 0; i < 100 && status != 200; ++i) {
        status = collectortest::Get(collector_->port(), "/healthz", body);
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
}

// 5,000 idle connections and a few clients trickling bytes hold the collector's memory to a
// bounded amount per connection.
TEST(HostileMemoryTest, ManyIdleConnectionsKeepMemoryBounded) {
    CollectorProcess collector("max_connections = 6000\nidle_timeout_seconds = 60\nrequest_timeout_seconds = 60\n");
    collector.Start();
    const long before = ResidentKb(collector.pid());
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 5000; ++i) {
        held.push_back(std::make_unique<RawClient>(collector.port()));
        ASSERT_TRUE(held.back()->connected()) << i;
        if (i % 10 == 0) held.back()->Send("POST /docshift/actionid HTTP/1.1\r\nContent-Length: 500\r\n\r\n[\"");
    }
    // A request on a connection of its own is still served among them.
    std::string body;
    EXPECT_EQ(collectortest::Get(collector.port(), "/healthz", body), 200);
    const long after = ResidentKb(collector.pid());
    // Under the sanitizers a connection costs a few tens of kilobytes; far less than a request's
    // whole bounds (a megabyte of body each) would.
    EXPECT_LT(after - before, 5000L * 64) << "grew from " << before << " kB to " << after << " kB";
    std::printf("5,000 connections: resident %ld kB before, %ld kB after\n", before, after);
    held.clear();
    EXPECT_EQ(collector.Stop(), 0);
}

}  // namespace
