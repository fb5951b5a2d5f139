// The commands.  Everything a command reads, compares or writes comes from
// the library (the reader, ModulePath, TreeDiff, TreeUpdate); what is here
// is the output formats and which failure gives which exit status.

#include "Commands.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <nlohmann/json.hpp>

#include "KelmModule.h"
#include "ModulePath.h"
#include "ModuleTextFileIO.h"
#include "PropertyType.h"
#include "AtomicSave.h"
#include "TreeDiff.h"
#include "TreeUpdate.h"

namespace kelm {

using VARN::Difference;
using VARN::KelmModule;
using VARN::ModulePath;
using VARN::ModuleTextFileIO;
using VARN::PropertyType;

Output& Output::operator<<(std::string_view text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed();
    return *this;
}

void Output::finish() {
    if (std::fflush(file_) != 0 || std::ferror(file_)) failed();
}

void Output::failed() {
    std::string reason = std::strerror(errno);
    throw CommandFailure(Trouble, std::string("kelm: cannot write ") +
                                      (file_ == stdout ? "the output" : "messages") + ": " + reason);
}

std::string propertyTypeNames() { return VARN::propertyTypeNameList(); }

namespace {

// Keeps a tree until the program exits, which gives all of its memory back
// at once: taking a tree of a million modules apart node by node costs a
// fifth of reading it, and would delay the end of every command.  The
// trees stay reachable, so leak checkers do not count them.
const KelmModule& keepUntilExit(std::unique_ptr<KelmModule> tree) {
    static auto* kept = new std::vector<std::unique_ptr<KelmModule>>;
    kept->push_back(std::move(tree));
    return *kept->back();
}

}  // namespace

const KelmModule& readTree(const std::string& file) {
    try {
        return keepUntilExit(ModuleTextFileIO::read(file));
    } catch (const VARN::ModuleFileError& error) {
        throw CommandFailure(Trouble, error.what());
    }
}

ModulePath parsePath(const std::string& text) {
    try {
        return ModulePath::parse(text);
    } catch (const VARN::PathSyntaxError& error) {
        throw CommandFailure(Trouble, std::string("kelm: ") + error.what());
    }
}

namespace {

template <typename Action>
auto orNotFound(Action action) -> decltype(action()) {
    try {
        return action();
    } catch (const VARN::PathNotFound& error) {
        throw CommandFailure(Negative, std::string("kelm: ") + error.what());
    }
}

// The type a type name stands for, compared whole after lower-casing ASCII
// letters ("Double", "boolean"), as the module's get_property takes them.
PropertyType typeNamed(const std::string& type) {
    if (std::optional<PropertyType> named = VARN::findPropertyType(type)) return *named;
    throw CommandFailure(Trouble, "kelm: unknown property type '" + ModuleTextFileIO::excerpt(type) +
                                      "'; the types are " + propertyTypeNames());
}

// A path as the human-readable outputs show it: the root has the empty
// path, which would be invisible.
std::string_view shownPath(std::string_view path) { return path.empty() ? std::string_view("(root)") : path; }

// A name as a path step writes it.
std::string stepName(const std::string& name) {
    std::string step;
    VARN::appendStep(step, name, 0);
    return step;
}

// Indentation as in dumps.
std::string indent(std::size_t level) { return std::string(ModuleTextFileIO::indentWidth(level), ' '); }

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string diffLine(const Difference& d) {
    using Kind = Difference::Kind;
    std::string path(shownPath(d.path));
    switch (d.kind) {
    case Kind::ModuleAdded: return "+ " + path;
    case Kind::ModuleRemoved: return "- " + path;
    case Kind::RootRenamed: return "~ " + path + ": name " + stepName(d.oldText) + " -> " + stepName(d.newText);
    default: break;
    }
    const PropertyType type = *d.type;
    std::string head = path + ": " + std::string(VARN::keywordOf(type)) + " " + ModuleTextFileIO::nameLiteral(d.name);
    auto value = [type](const std::string& text) { return ModuleTextFileIO::valueLiteral(type, text); };
    switch (d.kind) {
    case Kind::PropertyAdded: return "+ " + head + " " + value(d.newText);
    case Kind::PropertyRemoved: return "- " + head + " " + value(d.oldText);
    default: return "~ " + head + " " + value(d.oldText) + " -> " + value(d.newText);
    }
}

std::string diffJson(const Difference& d) {
    nlohmann::ordered_json entry;
    entry["change"] = std::string(VARN::changeName(d.kind));
    entry["path"] = d.path;
    if (d.type) {
        entry["type"] = std::string(VARN::keywordOf(*d.type));
        entry["name"] = d.name;
    }
    if (d.hasOldText()) entry["old"] = d.oldText;
    if (d.hasNewText()) entry["new"] = d.newText;
    // JSON strings are Unicode: a byte that is not part of UTF-8 becomes
    // U+FFFD here (the text output keeps every byte).
    return entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Status check(const CheckOptions& options, Output& out, Output& err) {
    bool bad = false;
    // Each tree goes once the next file is read; the last one is kept.
    std::unique_ptr<KelmModule> last;
    for (const std::string& file : options.files) {
        std::string problem;
        last.reset();
        try {
            last = ModuleTextFileIO::read(file);
        } catch (const VARN::ModuleFileError& error) {
            problem = error.what();
        } catch (const std::bad_alloc&) {
            // Only this file is too much; the next may be fine.
            problem = file + ": out of memory while reading it";
        }
        if (problem.empty()) continue;
        bad = true;
        if (!options.quiet) err << problem << '\n';
    }
    if (last) keepUntilExit(std::move(last));
    out.finish();
    return bad ? Negative : Success;
}

Status dump(const std::string& file, Output& out) {
    out << readTree(file).dumpText();
    return Success;
}

Status tree(const TreeOptions& options, Output& out) {
    const KelmModule& root = readTree(options.file);
    ModulePath below = parsePath(options.path);
    const std::size_t top = below.steps().size();
    orNotFound([&] {
        VARN::walkTree(root, below, [&](const VARN::WalkEntry& entry) {
            const KelmModule& module = entry.module;
            std::size_t level = entry.depth - top;
            out << indent(level) << stepName(module.name) << "  " << shownPath(entry.path) << "  "
                << counted(module.propertyCount(), "property", "properties") << ", "
                << counted(module.daughters.size(), "daughter", "daughters") << '\n';
            if (options.properties)
                for (const VARN::PropertyTypeNames& row : VARN::propertyTypeNames)
                    for (const auto& [name, text] : module.properties(row.type))
                        out << indent(level + 1) << ModuleTextFileIO::propertyText(row.type, name, text) << '\n';
            bool deeper = !options.depth || level < *options.depth;
            return deeper ? VARN::WalkNext::Descend : VARN::WalkNext::SkipDaughters;
        });
    });
    return Success;
}

Status get(const GetOptions& options, Output& out) {
    const KelmModule& root = readTree(options.file);
    ModulePath path = parsePath(options.path);
    const KelmModule& module = orNotFound([&]() -> const KelmModule& { return VARN::findModule(root, path); });
    if (!options.name) {
        out << module.dumpText();
        return Success;
    }
    const PropertyType type = typeNamed(*options.type);
    try {
        out << module.storedText(type, *options.name) << '\n';
    } catch (const VARN::PropertyError& error) {
        throw CommandFailure(Negative, std::string("kelm: ") + error.what() + " (at " +
                                           std::string(shownPath(path.text())) + ")");
    }
    return Success;
}

Status diff(const DiffOptions& options, Output& out) {
    const KelmModule& a = readTree(options.a);
    const KelmModule& b = readTree(options.b);
    std::vector<Difference> differences =
        VARN::diffTrees(a, b, options.text ? VARN::DiffCompare::Texts : VARN::DiffCompare::Values);
    if (options.json) {
        // One difference a line, so that line tools still work on it.
        out << '[';
        for (std::size_t i = 0; i < differences.size(); ++i) out << (i == 0 ? "\n" : ",\n") << diffJson(differences[i]);
        out << (differences.empty() ? "]\n" : "\n]\n");
    } else {
        for (const Difference& d : differences) out << diffLine(d) << '\n';
    }
    return differences.empty() ? Success : Negative;
}

namespace {

// Where a value given on the command line is read: nothing is a file, so a
// value can include none.
class NoFiles : public VARN::ModuleFileSource {
public:
    Status load(const std::string&, std::size_t, std::string&, std::string&) override { return Status::NotFound; }
    bool configurationRoot(std::string&) override { return false; }
};

// The text the reader stores for `value` written as a value of `type` in a
// module file: units and expressions as a file takes them, but no
// constant, which only a file defines.  Anything else than one value of
// the type is refused with the reader's reason.
std::string storedValue(PropertyType type, const std::string& value) {
    const std::string keyword(VARN::keywordOf(type));
    const std::string refused = "kelm: VALUE '" + ModuleTextFileIO::excerpt(value) + "' is not " +
                                (type == PropertyType::Int ? "an " : "a ") + keyword + " as a module file writes one";
    NoFiles none;
    std::unique_ptr<KelmModule> read;
    try {
        // The value on its own line: a comment in it ends there.
        read = ModuleTextFileIO::parse("module Value { " + keyword + " Value = " + value + "\n}", "VALUE", none);
    } catch (const VARN::ModuleFileError& error) {
        // The reader's reason, without the place in a file that is not one.
        std::string reason = error.what();
        std::size_t colon = reason.find(": ");
        throw CommandFailure(Trouble, refused + ": " + (colon == std::string::npos ? reason : reason.substr(colon + 2)));
    }
    const VARN::PropertyMap& stored = read->properties(type);
    if (read->propertyCount() != 1 || stored.size() != 1 || !read->daughters.empty())
        throw CommandFailure(Trouble, refused + ": it holds more than one value");
    return stored.begin()->second;
}

}  // namespace

Status set(const SetOptions& options, Output& out) {
    const PropertyType type = typeNamed(options.type);
    const ModulePath path = parsePath(options.path);
    const std::string text = storedValue(type, options.value);
    std::unique_ptr<KelmModule> root;
    try {
        root = ModuleTextFileIO::read(options.file);
    } catch (const VARN::ModuleFileError& error) {
        throw CommandFailure(Trouble, error.what());
    }
    // A module that is not there is trouble here, not a negative answer:
    // the edit cannot be made.
    KelmModule* module = nullptr;
    try {
        module = &VARN::findModule(*root, path);
    } catch (const VARN::PathNotFound& error) {
        throw CommandFailure(Trouble, std::string("kelm: ") + error.what());
    }
    module->properties(type)[options.name] = text;
    std::vector<VARN::FileUpdate> updates;
    try {
        updates = VARN::updateModuleFile(options.file, *root, options.dryRun);
    } catch (const VARN::ModuleFileError& error) {
        throw CommandFailure(Trouble, error.what());
    } catch (const VARN::UpdateError& error) {
        throw CommandFailure(Trouble, std::string("kelm: ") + error.what());
    } catch (const VARN::SaveError& error) {
        throw CommandFailure(Trouble, std::string("kelm: ") + error.what());
    }
    keepUntilExit(std::move(root));
    if (options.dryRun)
        for (const VARN::FileUpdate& update : updates) out << update.unifiedDiff;
    return Success;
}

}  // namespace kelm
