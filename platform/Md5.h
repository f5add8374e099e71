// MD5 digests (the Content-MD5 of the XML-RPC exchange and the design's checks).
#pragma once

#include <string>
#include <string_view>

namespace kes::platform {

// The 16 raw digest bytes.
std::string Md5Digest(std::string_view bytes);
// The digest as 32 lower-case hex digits.
std::string Md5Hex(std::string_view bytes);

}  // namespace kes::platform
