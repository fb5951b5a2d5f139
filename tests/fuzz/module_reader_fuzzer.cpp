// Fuzz target for the module file reader.
//
// The input is the top-level file "fuzz/top.module".  Everything after the
// first PART_MARKER line becomes one more file, "fuzz/part.module", so the
// fuzzer can write both sides of an include.  A fixed set of files is
// served from memory beside them: one that includes itself, a pair that
// include each other, a chain longer than the include limit, a leaf, a
// file that cannot be read and one under the configuration root.
//
// Whatever the input, the reader must either return a tree or throw a
// ModuleFileError whose message starts with file:line:column, and must
// leave no node behind.  A returned tree must be well formed, every stored
// property must read back through its getter, and its dump must read back
// as an equal tree that dumps to the same text.  Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KelmModule.h"
#include "ModuleTextFileIO.h"

namespace {

using VARN::KelmModule;
using VARN::ModuleFileError;
using VARN::ModuleFileSource;
using VARN::ModuleTextFileIO;

const char topName[] = "fuzz/top.module";
const char partName[] = "fuzz/part.module";
const std::string partMarker = "#--part--\n";
const std::size_t chainLength = ModuleTextFileIO::maxIncludeDepth + 6;

[[noreturn]] void fail(const std::string& what, const std::string& detail) {
    std::fprintf(stderr, "module_reader_fuzzer: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

// Files by normalised path, so that "fuzz/../leaf.module" and
// "leaf.module" are one file, as they are on a disk.
class FuzzSource : public ModuleFileSource {
public:
    std::map<std::string, std::string> files;
    bool hasRoot = true;

    Status load(const std::string& path, std::string& contents, std::string& error) override {
        std::string key = identity(path);
        if (key == "locked.module") {
            error = "permission denied";
            return Status::Failed;
        }
        auto at = files.find(key);
        if (at == files.end()) return Status::NotFound;
        contents = at->second;
        return Status::Loaded;
    }
    bool configurationRoot(std::string& root) override {
        if (hasRoot) root = "shared";
        return hasRoot;
    }
};

std::map<std::string, std::string> fixedFiles() {
    std::map<std::string, std::string> files;
    files["self.module"] = "module Self { int N = 1 include \"self.module\" }\n";
    files["ping.module"] = "module Ping { include \"pong.module\" }\n";
    files["pong.module"] = "module Pong { include \"ping.module\" }\n";
    files["leaf.module"] =
        "module Leaf {\n"
        "    bool B = true  int I = -2147483648  string S = \"a\\tb\\x7f\\\"\"\n"
        "    double D = -1e-300  double E = nan  hep3vector V = (1, -inf, 2.5e10)\n"
        "    module \"\" { }\n"
        "}\n";
    files["tracker.module"] = "module Tracker { int NumberOfLayers = 6 module Layer0 { } }\n";
    files["shared/Models/Configurations/beamline.module"] = "module BeamLine { double E = 120000.0 }\n";
    files["fuzz/sibling.module"] = "module Sibling { include \"../leaf.module\" }\n";
    // chain/c0 -> chain/c1 -> ... : from c0 the chain is longer than the
    // include limit, from c10 it is within it.
    for (std::size_t i = 0; i < chainLength; ++i) {
        std::string body = "module C" + std::to_string(i) + " { int Index = " + std::to_string(i);
        if (i + 1 < chainLength) body += " include \"c" + std::to_string(i + 1) + ".module\"";
        files["chain/c" + std::to_string(i) + ".module"] = body + " }\n";
    }
    return files;
}

// "file:line:column: message", both numbers from 1.
bool hasPosition(const std::string& message) {
    std::size_t colon = message.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::size_t at = colon + 1;
    for (int field = 0; field < 2; ++field) {
        std::size_t start = at;
        while (at < message.size() && message[at] >= '0' && message[at] <= '9') ++at;
        if (at == start || message[start] == '0' || at >= message.size() || message[at] != ':') return false;
        ++at;
    }
    return at + 1 < message.size() && message[at] == ' ';
}

// Checks every node without recursion (a tree may be thousands deep) and
// returns its depth.
std::size_t checkTree(const KelmModule& root) {
    if (root.parent != nullptr) fail("the root has a parent", root.name);
    std::size_t deepest = 0;
    std::vector<std::pair<const KelmModule*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > deepest) deepest = depth;
        try {
            for (const auto& entry : node->boolProperties) node->propertyBoolThis(entry.first);
            for (const auto& entry : node->intProperties) node->propertyIntThis(entry.first);
            for (const auto& entry : node->stringProperties) node->propertyStringThis(entry.first);
            for (const auto& entry : node->doubleProperties) node->propertyDoubleThis(entry.first);
            for (const auto& entry : node->hep3VectorProperties) node->propertyHep3VectorThis(entry.first);
        } catch (const std::exception& error) {
            fail("a property the reader stored does not read back", error.what());
        }
        for (const KelmModule* daughter : node->daughters) {
            if (daughter == nullptr) fail("a null daughter", node->name);
            if (daughter->parent != node) fail("a daughter whose parent is not its module", daughter->name);
            pending.emplace_back(daughter, depth + 1);
        }
    }
    return deepest;
}

std::string dump(const KelmModule& module) {
    std::ostringstream out;
    module.printThis(out);
    return out.str();
}

void roundTrip(const KelmModule& tree) {
    std::size_t depth = checkTree(tree);
    std::string text = dump(tree);
    // Includes can build a tree deeper than one file may nest; its dump
    // is one file and cannot be read back (a documented limit).
    if (depth > ModuleTextFileIO::maxNesting) return;
    FuzzSource empty;
    empty.hasRoot = false;
    std::unique_ptr<KelmModule> again;
    try {
        again = ModuleTextFileIO::parse(text, "dump.module", empty);
    } catch (const std::exception& error) {
        fail(std::string("the dump does not read back: ") + error.what(), text);
    }
    if (!again) fail("reading the dump gave no tree", text);
    if (!VARN::treesEqual(tree, *again)) fail("the dump reads back as a different tree", text);
    std::string second = dump(*again);
    if (second != text) fail("dumping the tree read from a dump gives other text", text + "\n----\n" + second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::map<std::string, std::string> fixed = fixedFiles();
    std::string input(reinterpret_cast<const char*>(data), size);
    FuzzSource source;
    source.files = fixed;
    std::string top = input;
    std::size_t marker = input.find(partMarker);
    if (marker != std::string::npos) {
        top = input.substr(0, marker);
        source.files[partName] = input.substr(marker + partMarker.size());
    }
    source.files[topName] = top;

    // KELM_FUZZ_SHOW=1 says what the reader made of each input, for
    // triage: ./module_reader_fuzzer file...
    static const bool show = std::getenv("KELM_FUZZ_SHOW") != nullptr;
    long before = KelmModule::liveCount();
    {
        std::unique_ptr<KelmModule> tree;
        try {
            tree = ModuleTextFileIO::read(topName, source);
        } catch (const ModuleFileError& error) {
            if (show) std::fprintf(stderr, "error: %s\n", error.what());
            if (!hasPosition(error.what())) fail("an error without file:line:column", error.what());
        } catch (const std::exception& error) {
            fail(std::string("the reader threw something other than ModuleFileError: ") + error.what(), top);
        }
        if (tree) {
            if (show) std::fprintf(stderr, "read:\n%s", dump(*tree).c_str());
            roundTrip(*tree);
        }
    }
    if (KelmModule::liveCount() != before)
        fail("nodes left behind", std::to_string(KelmModule::liveCount() - before) + " more alive than before");
    return 0;
}
