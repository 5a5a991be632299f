// Simulated clients for the collector's failure tests: each a thread with its own queue of
// request documents of a few hits. A document stays first in its queue until a reply says
// exactly "success", as a real client keeps its rows; any other reply, a refused connection or a
// broken one sends the same text again a little later. Every attempt is written down (which
// collector it went to, how it ended) for the checks afterwards. Each hit's uuid is unique, so the
// store can be checked hit by hit.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace collectortest {

struct Attempt {
    int generation = 0;  // the collector it was sent to (see UploadClients::Target)
    int status = 0;      // the HTTP status; 0: no answer (refused, reset, cut off)
    std::string reply;   // the body
    bool success() const { return reply == "success"; }
};

struct SentDocument {
    std::string body;
    std::vector<std::string> uuids;  // of its hits
    std::vector<Attempt> attempts;   // in order; the last is the one answered success, once done
    bool done() const { return !attempts.empty() && attempts.back().success(); }
};

class UploadClients {
public:
    // `clients` queues of `documents` documents with `hits` hits each; `tag` makes the uuids
    // differ from those of other runs.
    UploadClients(int clients, int documents, int hits, const std::string& tag);
    // Joins the threads.
    ~UploadClients();
    UploadClients(const UploadClients&) = delete;
    UploadClients& operator=(const UploadClients&) = delete;

    // Where the next attempts go: a port on 127.0.0.1 and a number for that collector's life
    // (port 0: nothing listens now; the clients wait).
    void Target(std::uint16_t port, int generation);
    // Starts the threads.
    void Start();
    // Documents answered success so far, and attempts that ended otherwise.
    std::size_t Answered() const;
    std::size_t Unanswered() const;
    // Waits until every queue is empty, at most `limit` (a bound against a hang, never a
    // measure); then stops and joins the threads. True when every document was answered success.
    bool Finish(std::chrono::seconds limit);

    // Every document of every client; read only after Finish.
    const std::vector<std::vector<SentDocument>>& documents() const { return queues_; }
    std::size_t HitCount() const;

private:
    void Client(std::size_t index);

    mutable std::mutex mutex_;  // guards the target, the counts and the stop flag
    std::uint16_t port_ = 0;
    int generation_ = 0;
    std::size_t answered_ = 0, unanswered_ = 0;
    bool stopping_ = false;
    std::vector<std::vector<SentDocument>> queues_;  // each written by its client's thread only
    std::vector<std::thread> threads_;
};

// The body of a request document with these hit lines, as the client writes it.
std::string DocumentBody(const std::vector<std::string>& lines);
// A hit line that the collector splits, with this uuid.
std::string HitLine(const std::string& uuid);

}  // namespace collectortest
