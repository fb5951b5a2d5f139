// The property of updates: after any sequence of edits made through the
// C++ API, the update's files read back as the edited tree, a second update
// changes nothing, and every line of every file that the edits did not
// touch is unchanged.  The edits are random, on the example geometry and on
// geometries shaped as the benchmark's.  Which lines an edit may touch is
// worked out from the sources of the files as read: the statement of a
// changed property, the lines of a removed module, the name of a renamed
// one, the lines around the statements of a module that gains one.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "ModulePath.h"
#include "detail/ModuleSources.h"
#include "TestSupport.h"
#include "TreeEdit.h"
#include "TreeUpdate.h"
#include "detail/ValueCompare.h"

using namespace VARN;
using namespace VARN::detail;
using namespace VARN::testing;

namespace {

using Files = std::map<std::string, std::string>;

// A tree of `count` modules, `fanout` daughters each, filled level by
// level, with eight properties of all five types: the benchmark's nested
// geometry.
std::unique_ptr<KelmModule> benchmarkTree(std::size_t count, std::size_t fanout = 10) {
    static const char* levels[] = {"Detector", "Station", "Plane", "Module", "Sensor", "Strip", "Cell", "Pixel"};
    static const char* materials[] = {"G4_Si", "G4_AIR", "G4_Galactic", "G4_Pb"};
    // All values follow from the arguments, so the same call gives the same tree each time. Index
    // 7 gives Active false, 8 layers, the fourth material, Length 10.7 and Width 4.
    auto fill = [](KelmModule& node, std::size_t index, std::size_t depth, std::size_t copy) {
        node.setProperty<bool>("Active", index % 7 != 0);
        node.setProperty<int>("NumberOfLayers", static_cast<int>(1 + index % 40));
        node.setProperty<int>("CopyNumber", static_cast<int>(copy));
        node.setProperty<std::string>("Material", materials[index % 4]);
        node.setProperty<double>("Length", 10.0 + static_cast<double>(index % 1000) * 0.1);
        node.setProperty<double>("Width", 0.5 * static_cast<double>(1 + index % 64));
        node.setProperty<Hep3Vector>("Position", Hep3Vector(static_cast<double>(copy) * 12.5 - 50.0,
                                                            static_cast<double>(index % 13) * 0.1,
                                                            static_cast<double>(depth) * 250.0));
    };
    std::unique_ptr<KelmModule> root = node(levels[0]);
    fill(*root, 0, 0, 0);
    std::vector<KelmModule*> level{root.get()};
    // The root counts as the first module, and the number made so far is also the next module's
    // index.
    std::size_t made = 1, depth = 0;
    // Fills one level before starting the next and stops in the middle of a level once the count
    // is reached: 1000 modules with a fanout of 10 make levels of 1, 10, 100 and 889.
    while (made < count) {
        ++depth;
        std::vector<KelmModule*> below;
        for (KelmModule* parent : level)
            for (std::size_t k = 0; k < fanout && made < count; ++k, ++made) {
                // Levels below the eighth reuse the last name, which keeps the index inside the
                // table.
                KelmModule& child = add(*parent, std::string(levels[std::min<std::size_t>(depth, 7)]) + std::to_string(k));
                fill(child, made, depth, k);
                below.push_back(&child);
            }
        level = below;
    }
    return root;
}

// Where each line of a text starts, for the line of an offset.
std::size_t lineOf(const std::string& text, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
    return line;
}

// Line n of lineOf is element n - 1 here. A final newline does not add an empty line, and the min
// covers a last line that has none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// One run of the property on one set of files. The edits change the tree in memory and, beside
// that, note in allowed_ which lines of the original files they may alter; check() then plans the
// update and holds the result against both the tree and those lines. Renames are only noted and
// are turned into lines at the end.
class EditRun {
public:
    EditRun(const Files& files, const std::string& top, std::uint32_t seed)
        : files_(files), top_(top), random_(seed) {
        source_.files = files;
        // The files are read twice: this tree is the one that gets edited, while pristine_ stays
        // as read for comparison. source_ has to be filled before either read.
        read_ = readWithSources(top, source_);
        pristine_ = ModuleTextFileIO::read(top, source_);
        // Ties each node to the number of its source record. A node that is not in this map was
        // added by an edit.
        for (std::size_t i = 0; i < read_.sources.modules.size(); ++i) record_[read_.sources.modules[i].module] = i;
        allowed_.resize(read_.sources.files.size());
    }

    KelmModule& tree() { return *read_.tree; }

    void randomEdits(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // Collected again for every edit, because the one before may have added or deleted
            // modules and old pointers could dangle.
            std::vector<KelmModule*> modules;
            std::vector<KelmModule*> todo{read_.tree.get()};
            while (!todo.empty()) {
                modules.push_back(todo.back());
                todo.pop_back();
                for (KelmModule* d : modules.back()->daughters) todo.push_back(d);
            }
            KelmModule& m = *modules[pick(modules.size())];
            // Of nine equally likely draws three set a property and two, 7 and 8, rename. Removing
            // or replacing does nothing when the root was drawn, since it has no parent.
            switch (pick(9)) {
            case 0: case 1: case 2: setProperty(m); break;
            case 3: removeProperty(m); break;
            case 4: appendCopy(m, *modules[pick(modules.size())]); break;
            case 5: if (m.parent) removeModule(m); break;
            case 6: if (m.parent) replaceModule(m, *modules[pick(modules.size())]); break;
            default: rename(m);
            }
        }
    }

    // Updates, then checks the files.
    void check() {
        std::vector<FileUpdate> updates;
        try {
            updates = planUpdate(top_, tree(), source_);
        } catch (const UpdateError& error) {
            // Leaves check() only, not the test; runMany looks for the failure itself.
            FAIL() << error.what() << "\nafter the edits\n" << log_;
        }
        // Starts from the original texts and lays the updates over them, so files the plan does
        // not mention are read back as they were.
        Files now = files_;
        for (const FileUpdate& update : updates) now[update.fileName] = update.after;
        MemorySource after;
        after.files = now;
        ASSERT_TRUE(sameTreeValues(*ModuleTextFileIO::read(top_, after), tree())) << log_;
        // Planned against the updated files, so anything left to do means that the first update
        // was incomplete or does not settle.
        EXPECT_TRUE(planUpdate(top_, tree(), after).empty()) << log_;
        // Renamed modules equal to what they were but for their names keep
        // their text but for the name.
        for (const auto& [module, index] : renamed_) {
            if (!record_.count(module)) continue;
            const ModuleSource& r = read_.sources.modules[index];
            // Judged here and not at the time of the rename, because later edits may have changed
            // the same module. Only the final state tells whether its text can stay but for the
            // name.
            const KelmModule& former = *recordInPristine(index);
            if (sameTreeValues(former, *module, false)) {
                allow(fileOf(index), r.nameText.begin, r.nameText.end);
            } else {
                // The module differs in more than its name, so its whole statement may be written
                // anew, and perhaps elsewhere in its parent's block.
                placement(index);
                if (module->parent) insertion(*module->parent);
            }
        }
        // The lines no edit touched are all in the new text, in their order.
        for (const FileUpdate& update : updates) {
            std::size_t file = 0;
            while (read_.sources.files[file].name != update.fileName) ++file;
            std::vector<std::string> before = linesOf(update.before), after = linesOf(update.after);
            // Checks that the untouched lines are a subsequence of the new text: each takes the
            // first equal line after the previous match, and new lines in between are skipped.
            // With B allowed to change, A B C against A X C passes.
            std::size_t next = 0;
            for (std::size_t line = 1; line <= before.size(); ++line) {
                if (allowed_[file].count(line)) continue;
                while (next < after.size() && after[next] != before[line - 1]) ++next;
                ASSERT_LT(next, after.size()) << update.fileName << ":" << line << " is gone: " << before[line - 1]
                                              << "\n" << update.unifiedDiff << "\nafter the edits\n" << log_;
                // Steps past the match, so two equal lines in the old text need two in the new
                // one.
                ++next;
            }
        }
    }

private:
    // Both bounds are inclusive, so n must be at least 1: with 0 the upper bound would wrap round.
    // Callers that pick from a map rule out an empty one first.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    // The counter keeps names from repeating within a run. About one in four contains a space, so
    // quoted names get exercised too.
    std::string fresh() {
        ++fresh_;
        return pick(4) == 0 ? "Piece " + std::to_string(fresh_) : "N" + std::to_string(fresh_);
    }

    // A module record names the read it came from, and the read names the file; allowed_ is
    // indexed by the latter.
    std::size_t fileOf(std::size_t index) const { return read_.sources.reads[read_.sources.modules[index].read].file; }

    // Widens a span of offsets to whole lines, first and last included, since the check compares
    // lines.
    void allow(std::size_t file, std::size_t begin, std::size_t end) {
        const std::string& text = read_.sources.files[file].text;
        for (std::size_t line = lineOf(text, begin), last = lineOf(text, end); line <= last; ++line)
            allowed_[file].insert(line);
    }

    // The statement that stands for a module in its parent's block, and
    // the module's own block.
    void placement(std::size_t index) {
        const ModuleSource& m = read_.sources.modules[index];
        allow(fileOf(index), m.statement.begin, m.statement.end);
        // An included module has its block in the included file and stands in its parent's block
        // as an include statement. An edit may touch either, so both are allowed.
        if (m.include != noSource) {
            const IncludeSource& include = read_.sources.includes[m.include];
            allow(read_.sources.reads[include.read].file, include.statement.begin, include.statement.end);
        }
    }

    // Where a module that gains a statement may change: its braces' lines
    // and the first and last line of each statement in its block; for a
    // module added by the edits, those of the nearest one the files have.
    void insertion(const KelmModule& module) {
        const KelmModule* m = &module;
        while (!record_.count(m)) m = m->parent;
        // The walk up ends at the root at the latest: edits never remove or replace it, so it
        // always keeps its record.
        std::size_t index = record_.at(m);
        const ModuleSource& r = read_.sources.modules[index];
        const std::size_t file = fileOf(index);
        allow(file, r.open.begin, r.open.end);
        allow(file, r.close.begin, r.close.end);
        // New text may go next to any statement and share a line with its start or end. The lines
        // in between stay protected, so rewriting the inside of a long statement is still caught.
        for (const StatementSource& statement : read_.sources.statementsOf(index)) {
            const SourceSpan& s = statement.span;
            allow(file, s.begin, s.begin);
            allow(file, s.end, s.end);
        }
    }

    const KelmModule* recordInPristine(std::size_t index) {
        // The pristine tree has the same shape as the records.
        std::vector<const KelmModule*> order;
        std::vector<const KelmModule*> todo{pristine_.get()};
        while (!todo.empty()) {
            order.push_back(todo.back());
            todo.pop_back();
            // Pushed in reverse so that the first daughter is popped first. R with A (holding B)
            // and C comes out as R, A, B, C, the order in which the records must be numbered for
            // the index to fit.
            for (std::size_t k = order.back()->daughters.size(); k-- > 0;) todo.push_back(order.back()->daughters[k]);
        }
        return order[index];
    }

    // Notes the lines for one property edit. If the files state the property, its statement is all
    // that may change; if the property or the whole module is new to the files, a statement has to
    // be inserted.
    void property(const KelmModule& m, PropertyType type, const std::string& name) {
        auto found = record_.find(&m);
        if (found == record_.end()) return insertion(m);
        const ModuleSource& r = read_.sources.modules[found->second];
        for (std::size_t i = r.firstProperty; i < r.propertyEnd; ++i) {
            const PropertySource& p = read_.sources.properties[i];
            if (p.module == found->second && p.type == type && read_.sources.nameOf(p) == name) return allow(fileOf(found->second), p.statement.begin, p.statement.end);
        }
        insertion(m);
    }

    std::string value(PropertyType type) {
        const double doubles[] = {0.3, 1250, -5500, 0.1 + 0.2, 1e-7, 2.5e20, 0.0, -0.0,
                                  std::numeric_limits<double>::infinity(), 123.456, 0.032, 7};
        // Twelve values, to match the array. A third of the time the value is used as it is,
        // otherwise times 1 to 1000; -0 and infinity survive the factor.
        const double d = doubles[pick(12)] * (pick(3) == 0 ? 1.0 : static_cast<double>(1 + pick(1000)));
        switch (type) {
        case PropertyType::Bool: return pick(2) ? "1" : "0";
        // Runs from -50000 to 49999.
        case PropertyType::Int: return std::to_string(static_cast<int>(pick(100000)) - 50000);
        case PropertyType::String: {
            // Quotes, a tab, a backslash, non-ASCII bytes and an empty text, all of which have to
            // survive being written to a file and read back.
            const char* strings[] = {"G4_Si", "a \"quoted\" word", "tab\there", "\xC2\xB5m", "", "back\\slash"};
            return strings[pick(6)];
        }
        case PropertyType::Double: return ModuleTextFileIO::toString<double>(d, KelmModule::precision);
        case PropertyType::Vector:
            return ModuleTextFileIO::toString<Hep3Vector>(Hep3Vector(d, 0.5, -static_cast<double>(pick(10))),
                                                          KelmModule::precision);
        }
        return "";
    }

    void setProperty(KelmModule& m) {
        const PropertyTypeRow& row = propertyTypes[pick(propertyTypeCount)];
        PropertyMap& map = m.properties(row.type);
        // Where the map has entries, two draws in three change an existing property; otherwise a
        // new name is made, one in five with spaces in it. The test for empty comes first because
        // pick needs at least one entry.
        std::string name = !map.empty() && pick(3) ? std::next(map.begin(), static_cast<std::ptrdiff_t>(pick(map.size())))->first
                                                   : (pick(5) ? "P" : "odd name ") + std::to_string(++fresh_);
        property(m, row.type, name);
        map[name] = value(row.type);
        log_ += "set " + std::string(keywordOf(row.type)) + " " + name + " on " + m.name + "\n";
    }

    void removeProperty(KelmModule& m) {
        const PropertyTypeRow& row = propertyTypes[pick(propertyTypeCount)];
        PropertyMap& map = m.properties(row.type);
        // Nothing of this type to remove, so this edit is spent without effect.
        if (map.empty()) return;
        auto at = std::next(map.begin(), static_cast<std::ptrdiff_t>(pick(map.size())));
        // The name is read through the iterator here and in the log, so both come before the erase
        // that invalidates it.
        property(m, row.type, at->first);
        log_ += "remove " + std::string(keywordOf(row.type)) + " " + at->first + " of " + m.name + "\n";
        map.erase(at);
    }

    // A copy of `what` with a fresh name, at most a few modules.
    std::unique_ptr<KelmModule> smallCopy(const KelmModule& what) {
        // Copied as a root, so the source and its parent are left alone.
        std::unique_ptr<KelmModule> copy(KelmModule::deepCopy(what, false));
        if (copy->daughters.size() > 3) {
            // The list holds plain pointers, so the surplus daughters must be deleted before
            // resize drops them. Only this level is trimmed; the three that stay keep their own
            // subtrees.
            for (std::size_t k = 3; k < copy->daughters.size(); ++k) delete copy->daughters[k];
            copy->daughters.resize(3);
        }
        copy->name = fresh();
        return copy;
    }

    void appendCopy(KelmModule& m, const KelmModule& what) {
        // Copied before anything is attached, so the source may be m itself or one of its
        // ancestors without the tree ending up inside itself.
        std::unique_ptr<KelmModule> copy = smallCopy(what);
        insertion(m);
        log_ += "append " + copy->name + " to " + m.name + "\n";
        m.addDaughter(copy.release());
    }

    // Drops the whole subtree from both maps. It must run before the delete: a later node could
    // get the same address and would be taken for one that the files have.
    void forget(const KelmModule& m) {
        std::vector<const KelmModule*> todo{&m};
        while (!todo.empty()) {
            const KelmModule* n = todo.back();
            todo.pop_back();
            record_.erase(n);
            renamed_.erase(n);
            for (const KelmModule* d : n->daughters) todo.push_back(d);
        }
    }

    // Everything a module-level edit of `m` may touch.
    void moduleLines(const KelmModule& m) {
        // A module added by the edits has no text of its own to allow, only the place in its
        // parent. The caller makes sure that m has a parent.
        auto found = record_.find(&m);
        if (found != record_.end()) placement(found->second);
        insertion(*m.parent);
    }

    // Works on the node itself and hides the function of the same name that takes a path. Lines
    // and records are settled while m still exists; removeDaughter then hands its ownership back,
    // so it is deleted here.
    void removeModule(KelmModule& m) {
        moduleLines(m);
        log_ += "remove module " + m.name + "\n";
        KelmModule& parent = *m.parent;
        forget(m);
        parent.removeDaughter(&m);
        delete &m;
    }

    void replaceModule(KelmModule& m, const KelmModule& with) {
        // Taken first because the source may be m or lie below it, and m is deleted at the end.
        std::unique_ptr<KelmModule> copy = smallCopy(with);
        // Half of the time the newcomer keeps the old name, so a replacement cannot be told from
        // the name alone.
        if (pick(2)) copy->name = m.name;
        moduleLines(m);
        log_ += "replace " + m.name + " with " + copy->name + "\n";
        KelmModule& parent = *m.parent;
        // Keeps the position among the daughters. The slot is overwritten before m is deleted, so
        // the parent never holds a pointer to a dead node.
        auto place = std::find(parent.daughters.begin(), parent.daughters.end(), &m);
        forget(m);
        *place = copy.release();
        (*place)->setParent(&parent);
        delete &m;
    }

    void rename(KelmModule& m) {
        std::string name = fresh();
        log_ += "rename " + m.name + " to " + name + "\n";
        auto found = record_.find(&m);
        // A module from the files is only noted, and check() decides how much text the rename may
        // touch. One added by an edit has no name in the files yet, so it falls under the lines of
        // its insertion.
        if (found != record_.end())
            renamed_[&m] = found->second;
        else
            insertion(m);
        m.name = name;
    }

    Files files_;
    std::string top_;
    std::mt19937 random_;
    // Keeps the original texts throughout; the plan and all the recorded offsets refer to them.
    MemorySource source_;
    SourcedTree read_;
    std::unique_ptr<KelmModule> pristine_;
    std::unordered_map<const KelmModule*, std::size_t> record_;   // nodes the files have
    std::map<const KelmModule*, std::size_t> renamed_;            // of those, the renamed
    std::vector<std::set<std::size_t>> allowed_;                  // by file, the lines that may change
    std::size_t fresh_ = 0;
    // The edits in order, printed with a failure so that the run can be followed.
    std::string log_;
};

Files exampleFiles() {
    Files files;
    for (const char* name : {"detector.module", "tracker.module"}) {
        // Binary mode keeps the bytes as they are on disk, so that line ends are not translated
        // before the comparison.
        std::ifstream in(std::string(KELM_EXAMPLE_GEOMETRY) + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files[name] = text.str();
    }
    return files;
}

void runMany(const Files& files, const std::string& top, std::uint32_t runs, std::size_t edits) {
    for (std::uint32_t seed = 1; seed <= runs; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EditRun run(files, top, seed);
        // Between 1 and `edits` edits: with 8, seed 7 makes eight and seed 8 makes one.
        run.randomEdits(1 + seed % edits);
        run.check();
        // Stops at the first failing seed, so that its log is not buried under those of later
        // runs.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(TreeUpdateProperty, TheExampleGeometry) { runMany(exampleFiles(), "detector.module", 300, 8); }

TEST(TreeUpdateProperty, TheBenchmarkGeometries) {
    runMany({{"nested.module", benchmarkTree(1000)->dumpText()}}, "nested.module", 40, 12);
    runMany({{"nested.module", benchmarkTree(10000)->dumpText()}}, "nested.module", 6, 20);
    // Daughters read through includes, one file each.
    Files included;
    std::string top = "module Top {\n";
    for (int k = 0; k < 20; ++k) {
        std::string name = "part" + std::to_string(k) + ".module";
        // Twenty modules with a fanout of 4: the root, 4 below it and 15 below those.
        std::unique_ptr<KelmModule> part = benchmarkTree(20, 4);
        // Each part's root gets a name of its own, as all of them would otherwise be called
        // Detector under the same parent.
        part->name = "Part" + std::to_string(k);
        included[name] = part->dumpText();
        top += "    include \"" + name + "\"\n";
    }
    included["top.module"] = top + "}\n";
    runMany(included, "top.module", 60, 10);
}

}  // namespace
