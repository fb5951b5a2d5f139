#ifndef KELM_CLI_HTMLPAGE_H
#define KELM_CLI_HTMLPAGE_H

// The fixed text of a `kelm html` page, before and after its data:
// page/page.html with page/page.css and page/page.js put in its place,
// joined at build time by page/embed.cmake into the generated HtmlPage.cpp.

#include <string_view>

namespace kelm {

std::string_view htmlPageBefore();
std::string_view htmlPageAfter();

}  // namespace kelm

#endif
