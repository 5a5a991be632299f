/*
 * Accepts hits from the calling threads and passes them to a memory queue, whose worker commits
 * them to the store and then notifies the uploader. The first hit that parses creates the store,
 * uploader and queue, in that order, since the queue refers to the other two. Flush and Close wait
 * on the queue's count against a deadline, and do nothing if the start never succeeded.
 */
#include "lib/Recorder.h"

#include <charconv>
#include <optional>

#include "device/MacAddress.h"
#include "files/DiagnosticLog.h"
#include "hit/HitArgument.h"
#include "hit/TextUtil.h"
#include "lib/Uploader.h"
#include "store/zr_StatisticDB.h"
#include "tallybook.h"
#include "threads/CHitQueue.h"

namespace {

// A positive whole number setting; `fallback` when absent or not such a number.
std::uint64_t PositiveSetting(const InstallSettings& settings, const char* name, std::uint64_t fallback) {
    const std::optional<std::string> text = settings.Get(name);
    if (!text) return fallback;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars skips no blanks and takes no sign, and the end check refuses trailing text, so
    // "10s", "-5", "0" and a number too large for 64 bits all give the fallback.
    if (error != std::errc() || end != text->data() + text->size() || value == 0) {
        LogPrintA("Installation settings error: %s in %s is not a positive number, %llu used", name,
                  settings.path().c_str(), static_cast<unsigned long long>(fallback));
        return fallback;
    }
    return value;
}

// Blanks around the whole text go, as around a run's argument (ASCII only: no locale is consulted).
std::string Trimmed(const char* text) {
    std::string_view view(text);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!view.empty() && blank(view.front())) view.remove_prefix(1);
    while (!view.empty() && blank(view.back())) view.remove_suffix(1);
    return std::string(view);
}

}  // namespace

// Members are initialized in declaration order, so settings_ must stay declared first: the others
// read it, and the parameter has been moved from by then.
Recorder::Recorder(InstallSettings settings)
    : settings_(std::move(settings)),
      collection_(ReadCollectionSwitch(settings_)),
      queueLimit_(static_cast<std::size_t>(PositiveSetting(settings_, "queue_limit", kDefaultQueueLimit))),
      uploadInterval_(PositiveSetting(settings_, "upload_interval", kDefaultUploadIntervalS)) {}

Recorder::~Recorder() = default;

bool Recorder::StartOnce() {
    // Runs once even when a thread cannot be made; started_ then stays false and later hits get
    // TALLYBOOK_E_RESOURCES.
    std::call_once(startOnce_, [this] {
        store_ = std::make_unique<zr_StatisticDB>(settings_, kStoreBusyMs);
        uploader_ = std::make_unique<Uploader>(settings_, uploadInterval_);
        Uploader* uploader = uploader_.get();
        queue_ = std::make_unique<CHitQueue>(*store_, queueLimit_, [uploader] { uploader->Committed(); });
        // Set last, so a thread that sees started_ true also finds all three objects in place.
        if (uploader_->Start() && queue_->StartWorker()) started_ = true;
    });
    return started_;
}

int Recorder::Record(const char* text) {
    if (text == nullptr) return TALLYBOOK_E_INVALID;
    if (!collection_.on()) {
        LogPrintA("Collection off (%s): hit neither stored nor sent", collection_.reason.c_str());
        return TALLYBOOK_E_COLLECTION_OFF;
    }
    HitStatis hit;
    std::size_t fields = 0;
    std::string mode;
    // Parsing comes before StartOnce, so a refused text starts no thread.
    if (ParseHitArgument(Trimmed(text), hit, fields, mode) != HitArgumentFault::None) return TALLYBOOK_E_REFUSED;
    std::call_once(macOnce_, [this] { mac_ = WideToUtf8(GetMacAddress()); });
    hit.mac = mac_;
    if (!StartOnce()) return TALLYBOOK_E_RESOURCES;
    if (!queue_->PutData(std::move(hit))) {
        ++dropped_;
        return TALLYBOOK_E_QUEUE_FULL;
    }
    return TALLYBOOK_OK;
}

int Recorder::Flush(unsigned timeoutMs) {
    if (!started_) return TALLYBOOK_OK;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is read once at the call and serves as the fixed target of the wait.
    return queue_->WaitCommitted(queue_->PutCount(), deadline) ? TALLYBOOK_OK : TALLYBOOK_E_TIMEOUT;
}

int Recorder::Close(unsigned timeoutMs) {
    if (!started_) return TALLYBOOK_OK;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool flushed = queue_->WaitCommitted(queue_->PutCount(), deadline);
    // The worker is stopped before the pending hits are counted, so it can no longer change the
    // number reported as lost.
    queue_->StopWorker();
    const std::size_t lost = queue_->PendingCount();
    if (lost > 0) LogPrintA("tallybook_close: %u hits not committed, lost", static_cast<unsigned>(lost));
    // The upload thread ends by the deadline (an exchange under way is cancelled near it), or is
    // let go while it waits for the store.
    uploader_->Finish(flushed, deadline);
    return lost > 0 ? TALLYBOOK_E_LOST : TALLYBOOK_OK;
}
