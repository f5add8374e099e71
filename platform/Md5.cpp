#include "platform/Md5.h"

#include <openssl/evp.h>

#include <cstdio>

namespace kes::platform {

std::string Md5Digest(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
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
