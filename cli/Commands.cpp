// The commands.  Everything a command reads or compares comes from the
// library (the reader, ModulePath, TreeDiff); what is here is the output
// formats and which failure gives which exit status.

#include "Commands.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <nlohmann/json.hpp>

#include "KelmModule.h"
#include "ModuleFileWriter.h"
#include "ModulePath.h"
#include "ModuleTextFileIO.h"
#include "PropertyTypes.h"
#include "TreeDiff.h"
#include "ValueText.h"

namespace kelm {

using VARN::Difference;
using VARN::KelmModule;
using VARN::ModulePath;
using VARN::detail::appendNameLiteral;
using VARN::detail::appendValueLiteral;
using VARN::detail::propertyCount;
using VARN::detail::propertyTypes;
using VARN::detail::PropertyTypeRow;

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

std::string propertyTypeNames() {
    std::string names;
    for (const PropertyTypeRow& row : propertyTypes) {
        names += (names.empty() ? "" : ", ") + std::string(row.keyword);
        if (!row.alias.empty()) names += " (or " + std::string(row.alias) + ")";
    }
    return names;
}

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
        return keepUntilExit(VARN::ModuleTextFileIO::read(file));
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
// letters ("Double", "boolean"), as the module's get_property takes them;
// null for any other name.
const PropertyTypeRow* rowNamed(std::string_view typeName) {
    std::string lower(typeName);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const PropertyTypeRow& row : propertyTypes)
        if (lower == row.keyword || (!row.alias.empty() && lower == row.alias)) return &row;
    return nullptr;
}

const PropertyTypeRow& typeNamed(const std::string& type) {
    if (const PropertyTypeRow* row = rowNamed(type)) return *row;
    throw CommandFailure(Trouble, "kelm: unknown property type '" + type + "'; the types are " + propertyTypeNames());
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
std::string_view indent(std::size_t level) {
    static const std::string blanks(VARN::detail::dumpIndent(VARN::detail::dumpIndentLevels), ' ');
    return std::string_view(blanks).substr(0, VARN::detail::dumpIndent(level));
}

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// `type name = value`, the name and the value as the dump writes them.
std::string propertyLine(const PropertyTypeRow& row, const std::string& name, const std::string& text) {
    std::string line(row.keyword);
    line += ' ';
    appendNameLiteral(line, name);
    line += " = ";
    appendValueLiteral(line, row, text);
    return line;
}

std::string valueLiteral(const PropertyTypeRow& row, const std::string& text) {
    std::string literal;
    appendValueLiteral(literal, row, text);
    return literal;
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
    const PropertyTypeRow& row = *rowNamed(d.type);
    std::string head = path + ": " + std::string(row.keyword) + " ";
    appendNameLiteral(head, d.name);
    switch (d.kind) {
    case Kind::PropertyAdded: return "+ " + head + " " + valueLiteral(row, d.newText);
    case Kind::PropertyRemoved: return "- " + head + " " + valueLiteral(row, d.oldText);
    default: return "~ " + head + " " + valueLiteral(row, d.oldText) + " -> " + valueLiteral(row, d.newText);
    }
}

std::string diffJson(const Difference& d) {
    nlohmann::ordered_json entry;
    entry["change"] = std::string(VARN::changeName(d.kind));
    entry["path"] = d.path;
    if (!d.type.empty()) {
        entry["type"] = std::string(d.type);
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
            last = VARN::ModuleTextFileIO::read(file);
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
                << counted(propertyCount(module), "property", "properties") << ", "
                << counted(module.daughters.size(), "daughter", "daughters") << '\n';
            if (options.properties)
                for (const PropertyTypeRow& row : propertyTypes)
                    for (const auto& [name, text] : module.*row.map)
                        out << indent(level + 1) << propertyLine(row, name, text) << '\n';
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
    const PropertyTypeRow& row = typeNamed(*options.type);
    try {
        row.checkGetter(module, *options.name);
    } catch (const VARN::PropertyError& error) {
        throw CommandFailure(Negative, std::string("kelm: ") + error.what() + " (at " +
                                           std::string(shownPath(path.text())) + ")");
    }
    out << (module.*row.map).at(*options.name) << '\n';
    return Success;
}

Status diff(const DiffOptions& options, Output& out) {
    const KelmModule& a = readTree(options.a);
    const KelmModule& b = readTree(options.b);
    std::vector<Difference> differences = VARN::diffTrees(a, b);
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

}  // namespace kelm
