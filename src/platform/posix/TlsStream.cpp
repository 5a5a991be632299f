#include "platform/posix/TlsStream.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "platform/Internet.h"

namespace platform::posix {
namespace {

constexpr const char* kTlsPartFile = "tallybook-tls.so";
constexpr std::size_t kReasonSize = 512;

// The folder of the running program, with a trailing slash; empty when it cannot be told.
std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/') + 1);
}

// The TLS part, loaded at most once per process and kept until its end; or why it cannot be had.
// An installed program finds it in its own library folder, a program of a build tree beside it;
// both are looked for from the program's own folder, never on the library search path.
struct LoadedPart {
    const TallybookTlsFunctions* functions = nullptr;
    std::string failure;

    LoadedPart() {
        const std::string folder = ProgramFolder();
        if (folder.empty()) {
            failure = std::string("cannot load the TLS part: the program's own folder is unknown");
            return;
        }
        void* handle = nullptr;
        for (const std::string& path : {folder + TALLYBOOK_TLS_FOLDER "/" + kTlsPartFile, folder + kTlsPartFile}) {
            if (access(path.c_str(), F_OK) != 0) continue;  // the first that exists is the part
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* error = dlerror();
                failure = "cannot load the TLS part: " + (error ? std::string(error) : path);
                return;
            }
            break;
        }
        if (handle == nullptr) {
            failure = std::string("cannot load the TLS part: no ") + kTlsPartFile + " in " + folder + TALLYBOOK_TLS_FOLDER +
                      " or beside the program";
            return;
        }
        using Entry = const TallybookTlsFunctions* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, kTallybookTlsEntry));
        functions = entry != nullptr ? entry() : nullptr;
        if (functions == nullptr || functions->version != kTallybookTlsVersion) {
            functions = nullptr;
            failure = std::string("cannot use the TLS part ") + kTlsPartFile + ": not of this program's version";
            dlclose(handle);
        }
    }
};

const TallybookTlsFunctions& TlsPart() {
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
    return {1, category};
}

TlsStream::TlsStream(boost::asio::ip::tcp::socket& socket, const std::string& host)
    : socket_(socket), part_(&TlsPart()) {
    boost::system::error_code ec;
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
