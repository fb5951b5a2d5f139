// Fuzz target for the module file reader.
//
// The input is the top-level file "fuzz/top.module".  Everything after the
// first PART_MARKER line becomes one more file, "fuzz/part.module", so the
// fuzzer can write both sides of an include.  A fixed set of files is
// served from memory beside them: one that includes itself, a pair that
// include each other, a chain longer than the include limit, a leaf, a
// file that cannot be read, one under the configuration root, and two
// expansion bombs (chains of files each including the next one twice).
//
// The reader runs under lowered limits (fuzzLimits), so that a bomb stops
// well inside the fuzzer's memory and time per input and every limit is
// within reach of a short input.  Whatever the input, the reader must
// either return a tree or throw a ModuleFileError whose message starts with
// file:line:column, and must leave no node behind.  A returned tree must be
// well formed and within the limits, every stored property must read back
// through its getter, and its dump must be within the dump bound and read
// back, under the same limits, as an equal tree that dumps to the same
// text.  Read with its sources, the input must give the same error or the
// same modules; an update with the tree it gives must change nothing, and
// an update with an edit of that tree must be refused with an UpdateError
// or give texts that its proof has read back.  Anything else aborts.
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
#include "TreeUpdate.h"
#include "detail/ModuleSources.h"

namespace {

using VARN::KelmModule;
using VARN::ModuleFileError;
using VARN::ModuleFileSource;
using VARN::ModuleTextFileIO;
using VARN::ReadLimits;

const char topName[] = "fuzz/top.module";
const char partName[] = "fuzz/part.module";
const std::string partMarker = "#--part--\n";
const std::size_t chainLength = ReadLimits().maxIncludeDepth + 6;
const std::size_t bombLength = 41;  // 2^41 modules when nothing stops it

ReadLimits fuzzLimits() {
    // An include costs about 50 us under the sanitizers: these keep a bomb
    // to about 20 ms.  The module limit is above the nesting limit, so
    // the seeds at and past the nesting limit (through includes too) reach
    // it, and a bomb of modules reaches the module limit before the dump
    // limit.  The dump limit leaves room for a chain at the nesting limit
    // (about 28 KB), and a few includes of a dense part still pass it.
    ReadLimits limits;
    limits.maxModules = 400;
    limits.maxNesting = 200;
    limits.maxTotalBytes = std::size_t(1) << 20;
    limits.maxFileSize = std::size_t(1) << 18;
    return limits;
}

[[noreturn]] void fail(const std::string& what, const std::string& detail) {
    std::fprintf(stderr, "module_reader_fuzzer: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

// Files by normalised path, so that "fuzz/../leaf.module" and
// "leaf.module" are one file, as they are on a disk: the input's own
// files, then the fixed ones (shared by every input, not copied for each).
class FuzzSource : public ModuleFileSource {
public:
    explicit FuzzSource(const std::map<std::string, std::string>* fixed = nullptr) : fixed_(fixed) {}

    std::map<std::string, std::string> files;
    bool hasRoot = true;

    // Serves files of any size: the reader must refuse those over its limit.
    Status load(const std::string& path, std::size_t, std::string& contents, std::string& error) override {
        std::string key = identity(path);
        if (key == "locked.module") {
            error = "permission denied";
            return Status::Failed;
        }
        const std::map<std::string, std::string>* const places[] = {&files, fixed_};
        for (const std::map<std::string, std::string>* from : places) {
            if (from == nullptr) continue;
            auto at = from->find(key);
            if (at == from->end()) continue;
            contents = at->second;
            return Status::Loaded;
        }
        return Status::NotFound;
    }
    bool configurationRoot(std::string& root) override {
        if (hasRoot) root = "shared";
        return hasRoot;
    }

private:
    const std::map<std::string, std::string>* fixed_;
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
    // bomb/m0 -> m1 twice -> ...: the module count grows fastest; bomb/b0
    // -> b1 twice -> ...: the bytes parsed do, through a comment in each.
    for (std::size_t i = 0; i < bombLength; ++i) {
        for (const char* kind : {"m", "b"}) {
            std::string next = "include \"" + std::string(kind) + std::to_string(i + 1) + ".module\" ";
            std::string padding = kind[0] == 'b' ? "#" + std::string(4000, '-') + "\n" : "";
            files["bomb/" + std::string(kind) + std::to_string(i) + ".module"] =
                padding + "module Bomb" + std::to_string(i) + " { " + (i + 1 < bombLength ? next + next : "") + "}\n";
        }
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

void roundTrip(const KelmModule& tree, const ReadLimits& limits) {
    std::size_t depth = checkTree(tree);
    std::string text = dump(tree);
    if (depth > limits.maxNesting) fail("the reader returned a tree deeper than maxNesting", text);
    std::size_t bound = ModuleTextFileIO::dumpBound(tree);
    if (text.size() > bound) fail("the dump is larger than its bound " + std::to_string(bound), text);
    if (bound > limits.maxFileSize) fail("the reader returned a tree whose dump bound passes maxFileSize", text);
    FuzzSource empty;
    empty.hasRoot = false;
    std::unique_ptr<KelmModule> again;
    try {
        again = ModuleTextFileIO::parse(text, "dump.module", empty, limits);
    } catch (const std::exception& error) {
        fail(std::string("the dump does not read back: ") + error.what(), text);
    }
    if (!again) fail("reading the dump gave no tree", text);
    if (!VARN::treesEqual(tree, *again)) fail("the dump reads back as a different tree", text);
    std::string second = dump(*again);
    if (second != text) fail("dumping the tree read from a dump gives other text", text + "\n----\n" + second);
}

// The error of reading with sources, or "" when the read gives the same
// modules as `tree` (null: the plain read failed) and as many properties.
std::string sourcedRead(const KelmModule* tree, FuzzSource& source, const ReadLimits& limits) {
    using namespace VARN::detail;
    SourcedTree read;
    try {
        read = readWithSources(topName, source, limits, TreeProperties::Left);
    } catch (const ModuleFileError& error) {
        return error.what();
    }
    if (tree == nullptr) fail("reading with sources gave a tree where the reader refused the file", "");
    std::vector<std::pair<const KelmModule*, const KelmModule*>> pending{{tree, read.tree.get()}};
    std::size_t modules = 0, properties = 0;
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (a->name != b->name || a->daughters.size() != b->daughters.size() || b->propertyCount() != 0)
            fail("reading with sources gave other modules", a->name);
        if (read.sources.modules[modules].module != b) fail("the records are not in document order", a->name);
        ++modules;
        properties += a->propertyCount();
        for (std::size_t i = a->daughters.size(); i-- > 0;) pending.emplace_back(a->daughters[i], b->daughters[i]);
    }
    if (modules != read.sources.modules.size() || properties != read.sources.properties.size())
        fail("the record does not hold every module and property once", "");
    return "";
}

// Updates with the tree the files give (nothing to do), then with an edit
// of it: a changed value, a property added, a module renamed.
void updates(const KelmModule& tree, FuzzSource& source, const ReadLimits& limits) {
    try {
        if (!VARN::planUpdate(topName, tree, source, limits).empty())
            fail("an update with the tree the files give changes them", dump(tree));
    } catch (const std::exception& error) {
        fail(std::string("an update with the tree the files give fails: ") + error.what(), dump(tree));
    }
    std::unique_ptr<KelmModule> edited(KelmModule::deepCopy(tree, false));
    edited->setProperty<double>("FuzzAdded", 0.3);
    std::vector<KelmModule*> todo{edited.get()};
    bool changed = false, renamed = false;
    while (!todo.empty()) {
        KelmModule* node = todo.back();
        todo.pop_back();
        if (!changed && !node->doubleProperties.empty()) {
            node->doubleProperties.begin()->second = "1.25";
            changed = true;
        }
        if (!renamed && node != edited.get()) {
            node->name += "x";
            renamed = true;
        }
        for (KelmModule* daughter : node->daughters) todo.push_back(daughter);
    }
    try {
        VARN::planUpdate(topName, *edited, source, limits);
    } catch (const VARN::UpdateError&) {
    } catch (const std::exception& error) {
        fail(std::string("an update threw something other than UpdateError: ") + error.what(), dump(tree));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::map<std::string, std::string> fixed = fixedFiles();
    static const ReadLimits limits = fuzzLimits();
    std::string input(reinterpret_cast<const char*>(data), size);
    FuzzSource source(&fixed);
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
        std::string refused;
        try {
            tree = ModuleTextFileIO::read(topName, source, limits);
        } catch (const ModuleFileError& error) {
            if (show) std::fprintf(stderr, "error: %s\n", error.what());
            if (!hasPosition(error.what())) fail("an error without file:line:column", error.what());
            refused = error.what();
        } catch (const std::exception& error) {
            fail(std::string("the reader threw something other than ModuleFileError: ") + error.what(), top);
        }
        std::string sourced = sourcedRead(tree.get(), source, limits);
        if (sourced != refused) fail("reading with sources gives another error", refused + "\n----\n" + sourced);
        if (tree) {
            if (show) std::fprintf(stderr, "read:\n%s", dump(*tree).c_str());
            roundTrip(*tree, limits);
            updates(*tree, source, limits);
        }
    }
    if (KelmModule::liveCount() != before)
        fail("nodes left behind", std::to_string(KelmModule::liveCount() - before) + " more alive than before");
    return 0;
}
