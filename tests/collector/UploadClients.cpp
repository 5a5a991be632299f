#include "collector/UploadClients.h"

#include <json/json.h>

#include <random>

#include "collector/CollectorProcess.h"

namespace collectortest {

std::string HitLine(const std::string& uuid) {
    return "2026-12-01 10:00:00$17$1$" + uuid + "$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$user";
}

std::string DocumentBody(const std::vector<std::string>& lines) {
    Json::Value array(Json::arrayValue);
    for (const std::string& line : lines) array.append(line);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, array) + "\n";
}

UploadClients::UploadClients(int clients, int documents, int hits, const std::string& tag)
    : queues_(static_cast<std::size_t>(clients)) {
    for (int c = 0; c < clients; ++c) {
        for (int d = 0; d < documents; ++d) {
            SentDocument document;
            std::vector<std::string> lines;
            for (int h = 0; h < hits; ++h) {
                document.uuids.push_back(tag + "-c" + std::to_string(c) + "-d" + std::to_string(d) + "-h" +
                                         std::to_string(h));
                lines.push_back(HitLine(document.uuids.back()));
            }
            document.body = DocumentBody(lines);
            queues_[static_cast<std::size_t>(c)].push_back(std::move(document));
        }
    }
}

UploadClients::~UploadClients() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void UploadClients::Target(std::uint16_t port, int generation) {
    std::lock_guard lock(mutex_);
    port_ = port;
    generation_ = generation;
}

void UploadClients::Start() {
    for (std::size_t i = 0; i < queues_.size(); ++i) threads_.emplace_back([this, i] { Client(i); });
}

std::size_t UploadClients::Answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

std::size_t UploadClients::Unanswered() const {
    std::lock_guard lock(mutex_);
    return unanswered_;
}

std::size_t UploadClients::HitCount() const {
    std::size_t hits = 0;
    for (const auto& queue : queues_)
        for (const SentDocument& document : queue) hits += document.uuids.size();
    return hits;
}

void UploadClients::Client(std::size_t index) {
    std::minstd_rand random(static_cast<unsigned>(index) + 1);
    for (SentDocument& document : queues_[index]) {
        for (;;) {
            std::uint16_t port;
            int generation;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                port = port_;
                generation = generation_;
            }
            if (port == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            Attempt attempt;
            attempt.generation = generation;
            attempt.status = Post(port, "/docshift/actionid", document.body, attempt.reply, std::chrono::seconds(60));
            const bool success = attempt.success();
            document.attempts.push_back(std::move(attempt));
            {
                std::lock_guard lock(mutex_);
                ++(success ? answered_ : unanswered_);
            }
            if (success) break;
            // As a real client: the same rows again on a later run.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 40));
        }
    }
}

bool UploadClients::Finish(std::chrono::seconds limit) {
    std::size_t total = 0;
    for (const auto& queue : queues_) total += queue.size();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Answered() < total && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    return Answered() == total;
}

}  // namespace collectortest
