/*
 * Turns a host and port into endpoints: an address literal is converted on the spot, while a name
 * goes to the system resolver on a helper thread. Caller and helper share one heap-allocated
 * record, guarded by its mutex, and the helper signals a condition variable once the answer is in.
 * The caller waits for that signal, and throws if cancellation or the deadline comes first.
 */
#include "platform/posix/HostLookup.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "platform/Internet.h"
#include "platform/ModulePin.h"

namespace platform::posix {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

bool IsIpAddress(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

tcp::resolver::results_type LookUp(const std::string& host, std::uint16_t port, BeastClock::time_point end,
                                   const std::atomic<bool>* cancel) {
    if (IsIpAddress(host))
        return tcp::resolver::results_type::create(tcp::endpoint(asio::ip::make_address(host), port), host,
                                                   std::to_string(port));
    // Owned jointly by the caller and the thread, so a resolver that answers late still writes
    // into live memory after the caller has thrown. The mutex guards the other fields.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        error_code error;
        tcp::resolver::results_type results;
    };
    const auto lookup = std::make_shared<Lookup>();
    // The lookup is joined once it has finished; one still under way (cancelled or timed out) is
    // let go, with the module pinned so that its code stays under it. Declared before the lock
    // below, so that it is done with the lock let go.
    struct Collect {
        std::thread thread;
        const std::shared_ptr<Lookup>& lookup;
        ~Collect() {
            if (!thread.joinable()) return;
            bool finished = false;
            {
                const std::lock_guard<std::mutex> hold(lookup->mutex);
                finished = lookup->finished;
            }
            // The flag is set at the very end of the thread's work, so this join waits only
            // moments.
            if (finished) {
                thread.join();
            } else {
                PinModule();
                thread.detach();
            }
        }
    } collect{{}, lookup};
    // Host and port are captured by value because the thread may outlive the caller's arguments.
    collect.thread = std::thread([lookup, host, port] {
        asio::io_context context(1);
        tcp::resolver resolver(context);
        error_code error;
        auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
        const std::lock_guard<std::mutex> hold(lookup->mutex);
        lookup->error = error;
        lookup->results = std::move(results);
        lookup->finished = true;
        lookup->done.notify_all();
    });

    std::unique_lock<std::mutex> hold(lookup->mutex);
    const auto finished = [&] { return lookup->finished; };
    // The answer is tested before cancellation and deadline, so one that arrives just at `end` is
    // still returned.
    while (!finished()) {
        if (Cancelled(cancel)) throw InternetError("looking up " + host + " was cancelled", false);
        if (BeastClock::now() >= end) throw InternetError("looking up " + host + " timed out", true);
        lookup->done.wait_until(hold, WakeForCancel(end, cancel), finished);
    }
    if (lookup->error) throw InternetError("cannot resolve " + host + ": " + lookup->error.message(), false);
    return lookup->results;
}

}  // namespace platform::posix
