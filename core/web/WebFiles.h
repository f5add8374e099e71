// The page's static files, compiled into the program (core/web/files/ holds
// their sources; the build turns each into a string constant), so the page
// needs nothing installed beside the program.
#pragma once

#include <string_view>

namespace kes::core::web {

extern const std::string_view kIndexHtml;
extern const std::string_view kAppJs;
extern const std::string_view kAppCss;

}  // namespace kes::core::web
