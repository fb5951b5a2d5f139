// Fuzz target for the path parser.
//
// The input is a path text.  Whatever it is, parsing must either give a
// path or throw a PathSyntaxError that quotes the path and gives the
// column.  A path must survive its canonical text: parsing that text gives
// the same path, and its canonical text is itself.  Built into a tree (for
// each step, namesakes up to its index), the module the path names must be
// the one findModule finds, and its canonical path must be that text.
// Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "KelmModule.h"
#include "ModulePath.h"

namespace {

using VARN::KelmModule;
using VARN::ModulePath;
using VARN::PathStep;

[[noreturn]] void fail(const std::string& what, std::string_view input) {
    std::fprintf(stderr, "path_parser_fuzzer: %s\ninput: %.*s\n", what.c_str(), static_cast<int>(input.size()),
                 input.data());
    std::abort();
}

// Namesakes made in all, at most: enough for every index a short input
// can reach, without letting "A[99999999]" fill the memory.
constexpr std::size_t maxModules = 4096;

void checkInTree(const ModulePath& path, const std::string& canonical, std::string_view input) {
    std::size_t needed = 0;
    for (const PathStep& step : path.steps()) {
        if (step.index >= maxModules || needed + step.index + 1 > maxModules) return;
        needed += step.index + 1;
    }
    auto root = std::make_unique<KelmModule>();
    KelmModule* named = root.get();
    for (const PathStep& step : path.steps()) {
        // A decoy of another name first, which must not count.
        auto decoy = std::make_unique<KelmModule>();
        decoy->name = step.name + "~";
        named->addDaughter(decoy.release());
        KelmModule* parent = named;
        for (std::size_t k = 0; k <= step.index; ++k) {
            auto namesake = std::make_unique<KelmModule>();
            namesake->name = step.name;
            named = namesake.get();
            parent->addDaughter(namesake.release());
        }
    }
    const KelmModule* found = nullptr;
    try {
        found = &VARN::findModule(*root, path);
    } catch (const std::exception& error) {
        fail(std::string("findModule of a path built into a tree threw: ") + error.what(), input);
    }
    if (found != named) fail("findModule found another module than the path's", input);
    // The module named is the last in document order.
    std::vector<std::string> paths = VARN::canonicalPaths(*root);
    if (paths.back() != canonical) fail("the canonical path of the module named is not " + canonical, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    long before = KelmModule::liveCount();
    ModulePath path;
    try {
        path = ModulePath::parse(input);
    } catch (const VARN::PathSyntaxError& error) {
        std::string message = error.what();
        if (message.rfind("bad path '", 0) != 0 || message.find("' at column ") == std::string::npos)
            fail("a syntax error without the path and its column: " + message, input);
        return 0;
    } catch (const std::exception& error) {
        fail(std::string("the parser threw something other than PathSyntaxError: ") + error.what(), input);
    }
    std::string canonical = path.text();
    ModulePath again;
    try {
        again = ModulePath::parse(canonical);
    } catch (const std::exception& error) {
        fail("the canonical text " + canonical + " does not parse: " + error.what(), input);
    }
    if (again != path) fail("the canonical text " + canonical + " parses as another path", input);
    if (again.text() != canonical) fail("the canonical text " + canonical + " is not canonical", input);
    checkInTree(path, canonical, input);
    if (KelmModule::liveCount() != before) fail("nodes left behind", input);
    return 0;
}
