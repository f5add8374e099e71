// The little JSON the page speaks: a writer of the view (model texts are
// Windows-1251 and leave as UTF-8) and a reader of the flat objects the
// page's changes arrive as ({"do":"select","node":"1/0","on":true}).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kes::core::web {

// `text` (Windows-1251) as a JSON string, quotes included; control
// characters, quotes, backslashes and "<", ">", "&" are escaped, so the view
// can never end a script or open markup wherever it lands.
std::string JsonText(std::string_view ansi);
// The same for text that is UTF-8 already.
std::string JsonUtf8(std::string_view utf8);

// One flat object: member name -> its value as text (a string's content as
// Windows-1251, a number's or true/false's spelling). Nested objects,
// arrays, null: nullopt, as is anything malformed.
using TJsonFlat = std::map<std::string, std::string>;
std::optional<TJsonFlat> ParseFlatJson(std::string_view json);

}  // namespace kes::core::web
