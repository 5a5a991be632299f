/*
 * Loads the TLS part once for the process and drives one connection through its function table.
 * The constructor gets the table, makes the socket non-blocking and opens the connection; Call
 * then makes a single attempt at a handshake, read or write and hands the part's result back, so
 * waiting and repeating stay with the caller. The destructor closes the connection but leaves the
 * part loaded.
 */
#include "platform/posix/TlsStream.h"

#include <dlfcn.h>

#include <string>

#include "platform/Internet.h"
#include "platform/posix/TlsPartFile.h"

namespace platform::posix {
namespace {

constexpr std::size_t kReasonSize = 512;

// The TLS part, loaded at most once per process and kept until its end; or why it cannot be had.
// The loader maps the file that was found and checked (TlsPartFile.h) through its descriptor,
// never what stands at its name by then, and never a part on the library search path.
struct LoadedPart {
    const TallybookTlsFunctions* functions = nullptr;
    std::string failure;

    LoadedPart() {
        const posix::TlsPartFile file = posix::OpenTlsPartFile();
        if (!file.fd) {
            failure = file.failure;
            return;
        }
        // The descriptor has to stay open until dlopen returns, as this path reaches the file
        // through it; file lives until the constructor ends.
        const std::string byDescriptor = "/proc/self/fd/" + std::to_string(file.fd.get());
        void* handle = dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = dlerror();
            failure = "cannot load the TLS part: " + file.path + ": " + (error ? std::string(error) : "refused");
            return;
        }
        using Entry = const TallybookTlsFunctions* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, kTallybookTlsEntry));
        functions = entry != nullptr ? entry() : nullptr;
        if (functions == nullptr || functions->version != kTallybookTlsVersion) {
            // The table lies in the part's own memory, so the pointer is dropped before dlclose
            // can unmap it.
            functions = nullptr;
            failure = "cannot use the TLS part " + file.path + ": not of this program's version";
            dlclose(handle);
        }
    }
};

const TallybookTlsFunctions& TlsPart() {
    // A failed load is remembered too: each later call throws the same reason without another try.
    static const LoadedPart part;
    if (part.functions == nullptr) throw InternetUnavailable(part.failure);
    return *part.functions;
}

class TlsCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "tallybook.tls"; }
    std::string message(int) const override { return "the TLS connection failed"; }
};

}  // namespace

boost::system::error_code TlsFailure() {
    static const TlsCategory category;
    // A value other than 0 makes the code test as an error.
    return {1, category};
}

TlsStream::TlsStream(boost::asio::ip::tcp::socket& socket, const std::string& host)
    : socket_(socket), part_(&TlsPart()) {
    boost::system::error_code ec;
    // On a blocking socket the part would wait inside the call instead of answering that it wants
    // to read or write.
    socket_.native_non_blocking(true, ec);
    if (ec) throw InternetError("cannot start TLS: " + ec.message(), false);
    char reason[kReasonSize] = "";
    tls_ = part_->open(socket_.native_handle(), host.c_str(), reason, sizeof reason);
    if (tls_ == nullptr) throw InternetUnavailable(reason);
}

TlsStream::~TlsStream() {
    if (tls_ != nullptr) part_->close(tls_);
}

int TlsStream::Call(Step step, void* data, std::size_t size, std::size_t* done) {
    char reason[kReasonSize] = "";
    int result = TallybookTlsFailed;
    switch (step) {
        case Step::Handshake: result = part_->handshake(tls_, reason, sizeof reason); break;
        case Step::Read: result = part_->read(tls_, data, size, done, reason, sizeof reason); break;
        case Step::Write: result = part_->write(tls_, data, size, done, reason, sizeof reason); break;
    }
    if (result == TallybookTlsFailed) reason_ = reason;
    return result;
}

}  // namespace platform::posix
