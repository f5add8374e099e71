#include "platform/Md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace kes::platform {

namespace {

// The digest is fetched from the provider once, not on every call (an
// implicit fetch takes the provider's locks each time), and each thread keeps
// its context: every XML-RPC message is digested twice.
const EVP_MD* Md5() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md ? md : EVP_md5();
}

struct TContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string Md5Digest(std::string_view bytes) {
  thread_local std::unique_ptr<EVP_MD_CTX, TContextFree> context(EVP_MD_CTX_new());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* c = context.get();
  if (!c || !EVP_DigestInit_ex(c, Md5(), nullptr) ||
      !EVP_DigestUpdate(c, bytes.data(), bytes.size()) || !EVP_DigestFinal_ex(c, md, &len))
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string Md5Hex(std::string_view bytes) {
  std::string raw = Md5Digest(bytes), out;
  char b[3];
  for (unsigned char c : raw) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

}  // namespace kes::platform
