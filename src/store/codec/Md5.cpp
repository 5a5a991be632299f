#include "store/codec/Md5.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace codec {
namespace {

struct MdDeleter {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const EVP_MD* FetchedMd5() {
    static const std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
    if (!md) std::abort();  // the default provider always has MD5; without it nothing can be keyed
    return md.get();
}

EVP_MD_CTX* ThreadContext() {
    thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx) std::abort();
    return ctx.get();
}

}  // namespace

Md5Digest Md5(const uint8_t* data, size_t size) {
    EVP_MD_CTX* ctx = ThreadContext();
    Md5Digest out{};
    unsigned int length = 0;
    if (EVP_DigestInit_ex2(ctx, FetchedMd5(), nullptr) != 1 || EVP_DigestUpdate(ctx, data, size) != 1 ||
        EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size())
        std::abort();
    return out;
}

}  // namespace codec
