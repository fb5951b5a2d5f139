#ifndef KELM_CLI_HTMLVIEW_H
#define KELM_CLI_HTMLVIEW_H

// `kelm html`: one tree, or the differences of two, as a page that opens
// from disk.  The page (HtmlPage.html, .css, .js beside this file, joined
// at build time) holds the tree as compact JSON and builds its DOM only
// for what is opened; docs/cli.md describes it for users.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"

namespace kelm {

struct HtmlOptions {
    std::vector<std::string> files;    // one: its tree; two: the differences from the first to the second
    std::string output;                // the page's file; empty: standard output
    std::string path;                  // the module to start from; empty: the root
    std::optional<std::size_t> depth;  // levels below it that are written; none: all
};

Status html(const HtmlOptions& options, Output& out);

}  // namespace kelm

#endif
