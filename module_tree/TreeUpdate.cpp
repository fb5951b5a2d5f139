// The update: a tree written back into the files it was read from (see
// TreeUpdate.h).  The files are read again with their sources, the tree
// they give is paired with the one wanted as a diff pairs trees
// (DaughterPairing.h), and each difference becomes an edit of the text at
// its source: a value's text, a name, a statement removed, lines inserted.
// The edited texts are read back from memory and compared with the wanted
// tree before anything is written.  Relies on ModuleSources.h for the
// sources, NumberText.h for numbers, ValueCompare.h for values,
// UnifiedDiff.h for the diffs and AtomicSave.h for the writing.
#include "TreeUpdate.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>


#include "AtomicSave.h"
#include "KelmModule.h"
#include "ModulePath.h"
#include "TreeDiff.h"
#include "detail/DaughterPairing.h"
#include "detail/DumpLayout.h"
#include "detail/ModuleSources.h"
#include "detail/NumberText.h"
#include "detail/PropertyTypes.h"
#include "detail/UnifiedDiff.h"
#include "detail/ValueCompare.h"
#include "detail/ValueText.h"

namespace VARN {

namespace {

using namespace detail;

// ---------------------------------------------------------------------------
// The text of one file, as lines

class FileText {
public:
    explicit FileText(const std::string& text) : text_(text) {}

    const std::string& text() const { return text_; }
    std::size_t lineStart(std::size_t at) const {
        std::size_t newline = at == 0 ? std::string::npos : text_.rfind('\n', at - 1);
        return newline == std::string::npos ? 0 : newline + 1;
    }
    // Where the line of `at` ends: its newline, or the carriage return
    // before it, or the end of the text.
    std::size_t lineEnd(std::size_t at) const {
        std::size_t newline = text_.find('\n', at);
        if (newline == std::string::npos) return text_.size();
        return newline > 0 && text_[newline - 1] == '\r' ? newline - 1 : newline;
    }
    // Past the line's newline, or the end of the text.
    std::size_t nextLine(std::size_t at) const {
        std::size_t newline = text_.find('\n', at);
        return newline == std::string::npos ? text_.size() : newline + 1;
    }
    std::size_t skipBlanks(std::size_t at) const {
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t')) ++at;
        return at;
    }
    // Past the last byte before `at` on its line that is not a blank.
    std::size_t afterLastWord(std::size_t at) const {
        std::size_t start = lineStart(at);
        while (at > start && (text_[at - 1] == ' ' || text_[at - 1] == '\t')) --at;
        return at;
    }
    bool startsLine(std::size_t at) const { return afterLastWord(at) == lineStart(at); }
    // Only blanks after `at` on its line, then perhaps a comment.
    bool freeAfter(std::size_t at) const {
        std::size_t p = skipBlanks(at);
        return p == lineEnd(at) || text_[p] == '#';
    }
    std::string indentOf(std::size_t at) const {
        std::size_t start = lineStart(at);
        return text_.substr(start, skipBlanks(start) - start);
    }
    // The file's line ending: that of its first line.
    std::string newline() const {
        std::size_t first = text_.find('\n');
        return first != std::string::npos && first > 0 && text_[first - 1] == '\r' ? "\r\n" : "\n";
    }
    // One level of the file's indentation: a tab where its first indented
    // line starts with one, else the fewest blanks any line is indented by
    // (four in a file with no indented line).
    const std::string& unit() const {
        if (unit_.empty()) {
            std::size_t fewest = 0;
            for (std::size_t line = 0; line < text_.size(); line = nextLine(line)) {
                std::size_t word = skipBlanks(line);
                if (word == line || word == lineEnd(line)) continue;
                if (text_[line] == '\t') {
                    if (fewest == 0) unit_ = "\t";
                    break;
                }
                std::size_t blanks = 0;
                while (text_[line + blanks] == ' ') ++blanks;
                if (fewest == 0 || blanks < fewest) fewest = blanks;
            }
            if (unit_.empty()) unit_.assign(fewest == 0 ? 4 : fewest, ' ');
        }
        return unit_;
    }

private:
    const std::string& text_;
    mutable std::string unit_;
};

// ---------------------------------------------------------------------------
// Changes as kelm diff shows them, for messages

std::string shownPath(const std::string& path) { return path.empty() ? "(root)" : path; }

// A file name in a message, whole up to the longest path a system takes,
// as the reader shows file names.
std::string quotedFile(const std::string& name) { return "'" + excerpt(name, 4096) + "'"; }

std::string literal(const PropertyTypeRow& row, const std::string& text) {
    std::string out;
    appendValueLiteral(out, row.type, text);
    return out;
}

std::string propertyChange(char mark, const std::string& path, const PropertyTypeRow& row, const std::string& name,
                           const std::string& value) {
    std::string line = std::string(1, mark) + " " + shownPath(path) + ": " + std::string(keywordOf(row.type)) + " ";
    appendNameLiteral(line, name);
    return line + " " + value;
}

std::string nameChange(const std::string& path, const std::string& from, const std::string& to) {
    std::string line = "~ " + shownPath(path) + ": name ";
    appendNameLiteral(line, from);
    line += " -> ";
    appendNameLiteral(line, to);
    return line;
}

// The canonical path of `module`, a node of the tree below `root`.
std::string pathBelow(const KelmModule& root, const KelmModule& module) {
    std::vector<const KelmModule*> chain;
    for (const KelmModule* m = &module; m != &root && m->parent != nullptr; m = m->parent) chain.push_back(m);
    std::string path;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        const KelmModule& parent = *(*at)->parent;
        std::vector<std::size_t> indexes = stepIndexes(parent);
        std::size_t k = static_cast<std::size_t>(std::find(parent.daughters.begin(), parent.daughters.end(), *at) -
                                                 parent.daughters.begin());
        appendStep(path, (*at)->name, indexes[k]);
    }
    return path;
}

// The refusal of a tree the files cannot be made to read as.
[[noreturn]] void notKept(const std::string& fileName, const std::string& why) {
    throw UpdateError("cannot update " + quotedFile(fileName) + ": written into its files, the tree would differ: " +
                      why + "; nothing was written (a save writes the whole tree as a dump)");
}

// ---------------------------------------------------------------------------
// Values as the file will hold them

// The number `value`, for a number written as `written`: the same unit for
// a product where a number in it gives the value, else the fewest digits.
// Sets [begin, end) to the part of the file text to replace.
std::string numberText(const NumberSource& written, double value, const std::string& fileText, bool component,
                       std::size_t& begin, std::size_t& end) {
    begin = written.text.begin;
    end = written.text.end;
    if (written.form == WrittenForm::Product) {
        std::string number;
        std::string_view unit(fileText.data() + written.unitBegin, written.text.end - written.unitBegin);
        if (numberInUnit(value, unit, component, number)) {
            end = written.numberEnd;
            return number;
        }
    }
    return shortestNumber(value);
}

std::string intText(int value) { return ModuleTextFileIO::toString<int>(value, 0); }

// A stored text as an added property's value: bools spelt out, numbers by
// the number rule, strings quoted; false when it does not read as its type.
bool valueText(const PropertyTypeRow& row, const std::string& text, std::string& out) {
    switch (row.type) {
    case PropertyType::Bool: {
        bool value;
        if (!parseBoolText(text, value)) return false;
        out = value ? "true" : "false";
        return true;
    }
    case PropertyType::Int: {
        int value;
        if (!parseIntText(text, value)) return false;
        out = intText(value);
        return true;
    }
    case PropertyType::String: out.clear(); appendQuoted(out, text); return true;
    case PropertyType::Double: {
        double value;
        if (!parseDoubleText(text, value)) return false;
        out = shortestNumber(value);
        return true;
    }
    case PropertyType::Vector: {
        CLHEP::Hep3Vector value;
        if (!parseVectorText(text, value)) return false;
        out = "(" + shortestNumber(value.x()) + "," + shortestNumber(value.y()) + "," + shortestNumber(value.z()) + ")";
        return true;
    }
    }
    return false;
}

// A copy of `module` whose numbers are stored by the number rule, so that
// its dump writes them so.  Texts that do not read as their type stay.
std::unique_ptr<KelmModule> withShortNumbers(const KelmModule& module) {
    std::unique_ptr<KelmModule> copy(KelmModule::deepCopy(module, false));
    std::vector<KelmModule*> todo{copy.get()};
    while (!todo.empty()) {
        KelmModule* node = todo.back();
        todo.pop_back();
        for (const PropertyTypeRow& row : propertyTypes) {
            if (row.type == PropertyType::Bool || row.type == PropertyType::String) continue;
            for (auto& [name, text] : node->properties(row.type)) {
                std::string shorter;
                if (valueText(row, text, shorter)) text.swap(shorter);
            }
        }
        for (KelmModule* daughter : node->daughters) todo.push_back(daughter);
    }
    return copy;
}

// ---------------------------------------------------------------------------
// The plan

struct Edit {
    std::size_t begin, end;  // the bytes replaced
    std::string text;
    std::size_t order;       // of making: insertions at one place stay in that order
};

// What one module's block gains and loses.
struct BlockChanges {
    struct Insertion {
        // Instead: where a removed statement stood, when its lines go whole;
        // otherwise as the fallback place.
        enum Place { After, Before, AtStart, AtEnd, Instead } place;
        std::size_t statement;           // for After, Before and Instead: in the block's statements
        std::vector<std::string> lines;  // each without indentation and newline...
        std::vector<std::size_t> levels; // ...and its depth below the block's statements
        bool module;
        Place fallback = AtEnd;          // for Instead
        std::size_t fallbackStatement = 0;
    };
    // The block's statements, made when something changes in it.
    bool known = false;
    std::vector<StatementSource> statements;
    std::vector<char> removed;  // by statement
    std::vector<Insertion> insertions;
};

class Planner {
public:
    Planner(const SourcedTree& read, const KelmModule& root, const std::string& fileName)
        : map_(read.sources), tree_(*read.tree), root_(root), fileName_(fileName), edits_(map_.files.size()) {
        for (const SourceFile& file : map_.files) texts_.emplace_back(file.text);
    }

    void plan() {
        sizeSubtrees();
        if (tree_.name != root_.name) rename(0, root_, nameChange("", tree_.name, root_.name));
        struct Visit {
            std::size_t record;
            const KelmModule* s;
            const KelmModule* r;
        };
        std::vector<Visit> todo{{0, &tree_, &root_}};
        std::vector<Visit> daughters;
        while (!todo.empty()) {
            Visit visit = todo.back();
            todo.pop_back();
            daughters.clear();
            pair(visit.record, *visit.s, *visit.r, [&](std::size_t record, const KelmModule& s, const KelmModule& r) {
                daughters.push_back(Visit{record, &s, &r});
            });
            todo.insert(todo.end(), daughters.rbegin(), daughters.rend());
        }
    }

    // Whether a file has edits.
    bool changes(std::size_t file) const { return !edits_[file].empty(); }

    // Whether the files must change at all.
    bool edits() const {
        for (const std::vector<Edit>& file : edits_)
            if (!file.empty()) return true;
        return false;
    }

    // The new text of each file, in the order of map_.files; empty for a
    // file that does not change.
    std::vector<std::string> newTexts() {
        std::vector<std::string> texts;
        for (std::size_t f = 0; f < map_.files.size(); ++f) {
            const std::string& text = map_.files[f].text;
            std::vector<Edit>& edits = edits_[f];
            if (edits.empty()) {
                texts.emplace_back();
                continue;
            }
            std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
                if (a.begin != b.begin) return a.begin < b.begin;
                if ((a.begin == a.end) != (b.begin == b.end)) return a.begin == a.end;  // insertions first
                return a.order < b.order;
            });
            std::size_t size = text.size();
            for (const Edit& edit : edits) size += edit.text.size() - (edit.end - edit.begin);
            std::string out;
            out.reserve(size);
            std::size_t at = 0;
            for (const Edit& edit : edits) {
                if (edit.begin < at) throw std::logic_error("update: overlapping edits in " + map_.files[f].name);
                out.append(text, at, edit.begin - at);
                out += edit.text;
                at = edit.end;
            }
            out.append(text, at, std::string::npos);
            texts.push_back(std::move(out));
        }
        return texts;
    }

private:
    // How many records the subtree of each record takes: the records are
    // in document order, so a module's daughters follow it, each after the
    // whole subtree of the one before.
    void sizeSubtrees() {
        sizes_.assign(map_.modules.size(), 1);
        for (std::size_t i = map_.modules.size(); i-- > 0;) {
            std::size_t next = i + 1;
            for (std::size_t k = 0; k < map_.modules[i].module->daughters.size(); ++k) {
                sizes_[i] += sizes_[next];
                next += sizes_[next];
            }
        }
    }

    std::size_t fileOf(std::size_t record) const { return map_.reads[map_.modules[record].read].file; }

    // Refuses an edit of a file read more than once: it would change every
    // copy.
    void checkOnce(std::size_t file, const std::string& change) const {
        const SourceFile& source = map_.files[file];
        if (source.reads <= 1) return;
        std::string places;
        std::size_t count = 0;
        for (const SourceRead& read : map_.reads) {
            if (read.file != file || read.include == noSource) continue;
            const IncludeSource& include = map_.includes[read.include];
            places += (count++ == 0 ? "" : ", ") + map_.where(map_.files[map_.reads[include.read].file], include.statement);
        }
        throw UpdateError("cannot update " + quotedFile(fileName_) + ": the change \"" + change + "\" would be written in " +
                          quotedFile(source.name) + ", which the read includes " + std::to_string(source.reads) +
                          " times (at " + places + "), and writing it would change every copy; nothing was written");
    }

    void edit(std::size_t file, std::size_t begin, std::size_t end, std::string text, const std::string& change) {
        checkOnce(file, change);
        edits_[file].push_back(Edit{begin, end, std::move(text), order_++});
    }

    [[noreturn]] void unwritable(const std::string& change, const std::string& why) const {
        throw UpdateError("cannot update " + quotedFile(fileName_) + ": the change \"" + change +
                          "\" cannot be written in the file's form: " + why +
                          "; nothing was written (a save writes the whole tree as a dump)");
    }

    void rename(std::size_t record, const KelmModule& to, const std::string& change) {
        std::string name;
        appendNameLiteral(name, to.name);
        const ModuleSource& module = map_.modules[record];
        edit(fileOf(record), module.nameText.begin, module.nameText.end, name, change);
    }

    // The number of an int or a double: its own record, or for a plain
    // number, its value's text.
    NumberSource numberOf(const PropertySource& property) const {
        if (property.number != noSource) return map_.numbers[property.number];
        return NumberSource{property.value, WrittenForm::Number, 0, 0};
    }

    // The properties of a record, by type and then name, as a tree's maps
    // hold them; files written as dumps list them so already.
    std::vector<std::size_t> ownProperties(std::size_t record) const {
        std::vector<std::size_t> own;
        ownProperties(record, own);
        return own;
    }
    void ownProperties(std::size_t record, std::vector<std::size_t>& own) const {
        const ModuleSource& module = map_.modules[record];
        own.clear();
        if (module.orderly) {
            for (std::size_t i = module.firstProperty; i < module.propertyEnd; ++i) own.push_back(i);
            return;
        }
        for (std::size_t i = module.firstProperty; i < module.propertyEnd; ++i)
            if (map_.properties[i].module == record) own.push_back(i);
        auto before = [this](std::size_t i, std::size_t j) {
            const PropertySource& a = map_.properties[i];
            const PropertySource& b = map_.properties[j];
            return a.type != b.type ? a.type < b.type : map_.nameOf(a) < map_.nameOf(b);
        };
        if (!std::is_sorted(own.begin(), own.end(), before)) std::sort(own.begin(), own.end(), before);
    }

    // Whether the subtree of `record` holds what `r`'s does but for the
    // name at the top.
    bool sameButName(std::size_t record, const KelmModule& r) const {
        std::vector<std::pair<std::size_t, const KelmModule*>> todo{{record, &r}};
        bool top = true;
        while (!todo.empty()) {
            auto [at, node] = todo.back();
            todo.pop_back();
            const KelmModule& s = *map_.modules[at].module;
            if ((!top && s.name != node->name) || s.daughters.size() != node->daughters.size()) return false;
            top = false;
            std::vector<std::size_t> own = ownProperties(at);
            if (own.size() != node->propertyCount()) return false;
            std::size_t k = 0;
            for (const PropertyTypeRow& row : propertyTypes)
                for (const auto& [name, text] : node->properties(row.type)) {
                    const PropertySource& p = map_.properties[own[k++]];
                    if (p.type != row.type || map_.nameOf(p) != name || !sameValue(row.type, map_.storedOf(p), text))
                        return false;
                }
            for (std::size_t d = 0, next = at + 1; d < s.daughters.size(); ++d) {
                todo.emplace_back(next, node->daughters[d]);
                next += sizes_[next];
            }
        }
        return true;
    }

    void changeValue(std::size_t record, const KelmModule& r, const PropertyTypeRow& row, const PropertySource& property,
                     const std::string& to) {
        const std::string name(map_.nameOf(property));
        const std::string from(map_.storedOf(property));
        std::string change = "";
        auto described = [&] {
            if (change.empty())
                change = propertyChange('~', pathBelow(root_, r), row, name, literal(row, from) + " -> " + literal(row, to));
            return change;
        };
        const std::size_t file = fileOf(record);
        const std::string& text = map_.files[file].text;
        auto notOfType = [&] { unwritable(described(), quotedInput(to) + " is not " + row.article + " " + std::string(keywordOf(row.type))); };
        switch (row.type) {
        case PropertyType::Bool: {
            bool value;
            if (!parseBoolText(to, value)) notOfType();
            std::string spelt = property.form == WrittenForm::BoolDigit ? (value ? "1" : "0") : (value ? "true" : "false");
            edit(file, property.value.begin, property.value.end, spelt, described());
            return;
        }
        case PropertyType::Int: {
            int value;
            if (!parseIntText(to, value)) notOfType();
            edit(file, property.value.begin, property.value.end, intText(value), described());
            return;
        }
        case PropertyType::String: {
            std::string quoted;
            appendQuoted(quoted, to);
            edit(file, property.value.begin, property.value.end, quoted, described());
            return;
        }
        case PropertyType::Double: {
            double value;
            if (!parseDoubleText(to, value)) notOfType();
            std::size_t begin, end;
            std::string number = numberText(numberOf(property), value, text, false, begin, end);
            edit(file, begin, end, number, described());
            return;
        }
        case PropertyType::Vector: {
            CLHEP::Hep3Vector old, value;
            if (!parseVectorText(to, value)) notOfType();
            bool readable = parseVectorText(from, old);
            for (int i = 0; i < 3; ++i) {
                double a = readable ? old[i] : 0, b = value[i];
                if (readable && std::memcmp(&a, &b, sizeof a) == 0) continue;
                std::size_t begin, end;
                std::string number = numberText(map_.numbers[property.number + static_cast<std::size_t>(i)], b, text,
                                                true, begin, end);
                edit(file, begin, end, number, described());
            }
            return;
        }
        }
    }

    // Pairs the source module `s` (record `record`) with the wanted `r`,
    // makes the edits of their own differences, and hands each pair of
    // daughters to `descend`.
    template <typename Descend>
    void pair(std::size_t record, const KelmModule& s, const KelmModule& r, Descend&& descend) {
        BlockChanges block;
        // Where each daughter's statement stands in the block: made, with
        // the block's statements, only when the block changes.
        std::vector<std::size_t> daughterStatement;
        auto known = [&] {
            if (block.known) return;
            block.known = true;
            block.statements = map_.statementsOf(record);
            block.removed.assign(block.statements.size(), 0);
            for (std::size_t i = 0; i < block.statements.size(); ++i) {
                StatementKind kind = block.statements[i].kind;
                if (kind == StatementKind::Module || kind == StatementKind::Include) daughterStatement.push_back(i);
            }
        };
        auto statementOfProperty = [&](std::size_t index) {
            known();
            for (std::size_t i = 0; i < block.statements.size(); ++i) {
                const StatementSource& statement = block.statements[i];
                if (statement.kind == StatementKind::Property && statement.index == index) return i;
            }
            throw std::logic_error("update: no statement of property " + std::string(map_.nameOf(map_.properties[index])));
        };

        ownProperties(record, own_);
        const std::vector<std::size_t>& own = own_;
        // Names and stored texts are in the block's file or in the record's
        // own texts: both looked up once.
        const char* inFile = map_.files[fileOf(record)].text.data();
        const char* inTexts = map_.texts.data();
        auto view = [&](const TextRef& ref) {
            return std::string_view((ref.file == TextRef::inTexts ? inTexts : inFile) + ref.at, ref.size);
        };
        auto x = own.begin();
        for (const PropertyTypeRow& row : propertyTypes) {
            const PropertyMap& mr = r.properties(row.type);
            auto y = mr.begin();
            auto ofType = [&] { return x != own.end() && map_.properties[*x].type == row.type; };
            while (ofType() || y != mr.end()) {
                std::string_view name = ofType() ? view(map_.properties[*x].name) : std::string_view();
                if (y == mr.end() || (ofType() && name < y->first)) {
                    std::string change = propertyChange('-', pathBelow(root_, r), row, std::string(name),
                                                        literal(row, std::string(map_.storedOf(map_.properties[*x]))));
                    checkOnce(fileOf(record), change);
                    block.removed[statementOfProperty(*x)] = 1;
                    ++x;
                } else if (!ofType() || y->first < name) {
                    std::string value;
                    std::string change = propertyChange('+', pathBelow(root_, r), row, y->first, literal(row, y->second));
                    if (!valueText(row, y->second, value))
                        unwritable(change, quotedInput(y->second) + " is not " + row.article + " " + std::string(keywordOf(row.type)));
                    checkOnce(fileOf(record), change);
                    std::string line(keywordOf(row.type));
                    line.resize(dumpTypeColumn + 1, ' ');
                    appendNameLiteral(line, y->first);
                    line += " = " + value;
                    block.insertions.push_back({BlockChanges::Insertion::After, 0, {line}, {0}, false});
                    ++y;
                } else {
                    const PropertySource& property = map_.properties[*x];
                    if (!sameValue(row.type, view(property.stored), y->second))
                        changeValue(record, r, row, property, y->second);
                    ++x;
                    ++y;
                }
            }
        }
        // Added properties go after the last property that stays, or first.
        std::size_t lastProperty = noSource;
        if (!block.insertions.empty()) known();
        for (std::size_t i = 0; i < block.statements.size(); ++i)
            if (block.statements[i].kind == StatementKind::Property && !block.removed[i]) lastProperty = i;
        for (BlockChanges::Insertion& insertion : block.insertions) {
            insertion.place = lastProperty == noSource ? BlockChanges::Insertion::AtStart : BlockChanges::Insertion::After;
            insertion.statement = lastProperty;
        }

        if (s.daughters.empty() && r.daughters.empty()) {
            finish(record, block);
            return;
        }

        // The daughters.
        std::vector<std::size_t> records;
        for (std::size_t k = 0, next = record + 1; k < s.daughters.size(); ++k) {
            records.push_back(next);
            next += sizes_[next];
        }
        std::vector<DaughterPair> items = pairDaughters(s, r);
        // For each daughter of r, the daughter of s it stands for, if any.
        std::vector<std::size_t> from(r.daughters.size(), noSource);
        for (const DaughterPair& item : items)
            if (item.a != nullptr && item.b != nullptr) from[item.bAt] = item.aAt;
        // A module that stands where a removed one stood, between the same
        // daughters that stay, and equals it but for its name, is that one
        // renamed.  In a run of such, the most that keep their order are
        // matched.
        std::vector<const KelmModule*> renamedTo(s.daughters.size(), nullptr);
        for (std::size_t p = 0; p < items.size();) {
            std::vector<const DaughterPair*> gone, come;
            for (; p < items.size() && (items[p].a == nullptr || items[p].b == nullptr); ++p)
                (items[p].a != nullptr ? gone : come).push_back(&items[p]);
            for (const auto& [g, c] : renames(gone, come, records)) {
                renamedTo[gone[g]->aAt] = come[c]->b;
                from[come[c]->bAt] = gone[g]->aAt;
            }
            while (p < items.size() && items[p].a != nullptr && items[p].b != nullptr) ++p;
        }
        // The daughters that stay keep their order: moving one is not
        // written.
        for (std::size_t at = 0, last = 0; at < from.size(); ++at) {
            if (from[at] == noSource) continue;
            if (from[at] < last)
                notKept(fileName_, "\"the daughters of " + shownPath(pathBelow(root_, r)) +
                                       " in another order\" cannot be kept in the files' form");
            last = from[at];
        }
        for (const DaughterPair& item : items) {
            if (item.a != nullptr && item.b != nullptr) {
                descend(records[item.aAt], *item.a, *item.b);
            } else if (item.a != nullptr && renamedTo[item.aAt] != nullptr) {
                const KelmModule& to = *renamedTo[item.aAt];
                rename(records[item.aAt], to, nameChange(pathBelow(root_, to), item.a->name, to.name));
            } else if (item.a != nullptr) {
                std::string gone = pathBelow(root_, r);
                appendStep(gone, item.a->name, item.index);
                checkOnce(placeFile(records[item.aAt]), "- " + shownPath(gone));
                known();
                block.removed[daughterStatement[item.aAt]] = 1;
            }
        }
        // Each module added goes between the daughters that stay around it
        // in r's order: where the first daughter removed between them
        // stood, else after the one before it, else before the one after
        // it, else at the end of the block.
        for (std::size_t at = 0; at < r.daughters.size(); ++at) {
            if (from[at] != noSource) continue;
            const KelmModule& added = *r.daughters[at];
            checkOnce(fileOf(record), "+ " + shownPath(pathBelow(root_, added)));
            known();
            BlockChanges::Insertion insertion{BlockChanges::Insertion::AtEnd, 0, {}, {}, true};
            std::size_t after = noSource, before = noSource;
            for (std::size_t q = at; q-- > 0 && after == noSource;)
                if (from[q] != noSource) after = daughterStatement[from[q]];
            for (std::size_t q = at + 1; q < from.size() && before == noSource; ++q)
                if (from[q] != noSource) before = daughterStatement[from[q]];
            if (after != noSource) {
                insertion.place = BlockChanges::Insertion::After;
                insertion.statement = after;
            } else if (before != noSource) {
                insertion.place = BlockChanges::Insertion::Before;
                insertion.statement = before;
            }
            for (std::size_t k = 0; k < s.daughters.size(); ++k) {
                std::size_t statement = daughterStatement[k];
                bool between = (after == noSource || statement > after) && (before == noSource || statement < before);
                if (between && block.removed[statement]) {
                    insertion.fallback = insertion.place;
                    insertion.fallbackStatement = insertion.statement;
                    insertion.place = BlockChanges::Insertion::Instead;
                    insertion.statement = statement;
                    break;
                }
            }
            dumpLines(added, insertion);
            block.insertions.push_back(std::move(insertion));
        }
        finish(record, block);
    }

    // The pairs (removed, added) of modules equal but for their names, as
    // many as keep their order: a longest common subsequence, or for very
    // long runs, each added one with the first removed one after the last
    // match.
    std::vector<std::pair<std::size_t, std::size_t>> renames(const std::vector<const DaughterPair*>& gone,
                                                             const std::vector<const DaughterPair*>& come,
                                                             const std::vector<std::size_t>& records) const {
        std::vector<std::pair<std::size_t, std::size_t>> matched;
        if (gone.empty() || come.empty()) return matched;
        auto equal = [&](std::size_t g, std::size_t c) { return sameButName(records[gone[g]->aAt], *come[c]->b); };
        constexpr std::size_t mostCells = 1 << 16;
        const std::size_t rows = gone.size() + 1, columns = come.size() + 1;
        if (rows * columns > mostCells) {
            for (std::size_t g = 0, c = 0; c < come.size(); ++c)
                for (std::size_t k = g; k < gone.size(); ++k)
                    if (equal(k, c)) {
                        matched.emplace_back(k, c);
                        g = k + 1;
                        break;
                    }
            return matched;
        }
        // length[g][c]: the most matches among gone[g..] and come[c..].
        std::vector<std::size_t> length(rows * columns, 0);
        std::vector<signed char> same(rows * columns, -1);
        auto cell = [&](std::size_t g, std::size_t c) -> std::size_t& { return length[g * columns + c]; };
        auto sameAt = [&](std::size_t g, std::size_t c) {
            signed char& known = same[g * columns + c];
            if (known < 0) known = equal(g, c) ? 1 : 0;
            return known == 1;
        };
        for (std::size_t g = gone.size(); g-- > 0;)
            for (std::size_t c = come.size(); c-- > 0;)
                cell(g, c) = sameAt(g, c) ? cell(g + 1, c + 1) + 1 : std::max(cell(g + 1, c), cell(g, c + 1));
        for (std::size_t g = 0, c = 0; g < gone.size() && c < come.size();) {
            if (sameAt(g, c) && cell(g, c) == cell(g + 1, c + 1) + 1) {
                matched.emplace_back(g++, c++);
            } else if (cell(g + 1, c) >= cell(g, c + 1)) {
                ++g;
            } else {
                ++c;
            }
        }
        return matched;
    }

    // The file of the statement that stands for a module in its parent's
    // block: its own, or that of the include that read it.
    std::size_t placeFile(std::size_t record) const {
        const ModuleSource& module = map_.modules[record];
        if (module.include == noSource) return fileOf(record);
        return map_.reads[map_.includes[module.include].read].file;
    }

    // The dump of `module`, numbers by the number rule, as lines with their
    // levels.
    void dumpLines(const KelmModule& module, BlockChanges::Insertion& insertion) const {
        std::string dump = withShortNumbers(module)->dumpText();
        for (std::size_t at = 0; at < dump.size();) {
            std::size_t newline = dump.find('\n', at);
            std::size_t blanks = 0;
            while (dump[at + blanks] == ' ') ++blanks;
            insertion.levels.push_back(blanks / dumpIndentWidth);
            insertion.lines.push_back(dump.substr(at + blanks, newline - at - blanks));
            at = newline + 1;
        }
    }

    // The edits of a block's removals and insertions.
    void finish(std::size_t record, const BlockChanges& block) {
        if (!block.known ||
            (block.insertions.empty() && std::find(block.removed.begin(), block.removed.end(), 1) == block.removed.end()))
            return;
        const ModuleSource& module = map_.modules[record];
        const std::size_t file = fileOf(record);
        const FileText& text = texts_[file];
        auto statement = [&](std::size_t i) -> const SourceSpan& {
            return block.statements[i].span;
        };
        const std::string newline = text.newline();
        const std::string blockIndent = text.indentOf(module.statement.begin);
        auto indented = [&](const BlockChanges::Insertion& insertion, const std::string& indent) {
            std::vector<std::string> lines;
            for (std::size_t i = 0; i < insertion.lines.size(); ++i) {
                std::string line = indent;
                for (std::size_t level = 0; level < insertion.levels[i]; ++level) line += text.unit();
                lines.push_back(line + insertion.lines[i]);
            }
            return lines;
        };

        const std::string& bytes = text.text();
        const bool oneLine = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(module.open.begin),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(module.close.begin),
                                       '\n') == bytes.begin() + static_cast<std::ptrdiff_t>(module.close.begin);
        if (!block.insertions.empty() && oneLine) {
            // A block on one line that gains a statement is opened onto
            // lines: each statement that stays on a line of its own, one
            // level deeper, and the closing brace on its own line.
            const std::string inner = blockIndent + text.unit();
            std::vector<std::size_t> survivors;
            for (std::size_t i = 0; i < block.statements.size(); ++i)
                if (!block.removed[i]) survivors.push_back(i);
            std::vector<std::string> gaps(survivors.size() + 1);
            auto gapOf = [&](BlockChanges::Insertion insertion) {
                if (insertion.place == BlockChanges::Insertion::Instead) {
                    insertion.place = insertion.fallback;
                    insertion.statement = insertion.fallbackStatement;
                }
                std::size_t at = static_cast<std::size_t>(
                    std::find(survivors.begin(), survivors.end(), insertion.statement) - survivors.begin());
                switch (insertion.place) {
                case BlockChanges::Insertion::After: return at + 1;
                case BlockChanges::Insertion::Before: return at;
                case BlockChanges::Insertion::AtStart: return std::size_t(0);
                case BlockChanges::Insertion::AtEnd: break;
                case BlockChanges::Insertion::Instead: break;
                }
                return survivors.size();
            };
            for (const BlockChanges::Insertion& insertion : block.insertions)
                for (const std::string& line : indented(insertion, inner)) gaps[gapOf(insertion)] += newline + line;
            for (std::size_t g = 0; g <= survivors.size(); ++g) {
                std::size_t begin = g == 0 ? module.open.end : statement(survivors[g - 1]).end;
                std::size_t end = g == survivors.size() ? module.close.begin : statement(survivors[g]).begin;
                edits_[file].push_back(
                    Edit{begin, end, gaps[g] + newline + (g == survivors.size() ? blockIndent : inner), order_++});
            }
            return;
        }

        // Removals: statements that go together on one line go as one.
        std::vector<std::pair<std::size_t, std::size_t>> removals;
        std::vector<std::size_t> removalOf(block.statements.size(), noSource);
        for (std::size_t i = 0; i < block.statements.size();) {
            if (!block.removed[i]) {
                ++i;
                continue;
            }
            std::size_t first = i;
            while (i + 1 < block.statements.size() && block.removed[i + 1] &&
                   text.skipBlanks(statement(i).end) == statement(i + 1).begin)
                ++i;
            std::size_t begin = statement(first).begin, end = statement(i).end;
            if (text.freeAfter(end)) {
                end = text.lineEnd(end);
                if (text.startsLine(begin)) {
                    begin = text.lineStart(begin);
                    end = text.nextLine(end);
                } else {
                    begin = text.afterLastWord(begin);
                }
            } else {
                end = text.skipBlanks(end);
            }
            for (std::size_t k = first; k <= i; ++k) removalOf[k] = removals.size();
            removals.emplace_back(begin, end);
            edits_[file].push_back(Edit{begin, end, "", order_++});
            ++i;
        }

        // Insertions, as whole lines where the text lets them be.
        auto siblingIndent = [&](bool modules) {
            for (int pass = 0; pass < 2; ++pass)
                for (std::size_t i = 0; i < block.statements.size(); ++i) {
                    StatementKind kind = block.statements[i].kind;
                    bool daughter = kind == StatementKind::Module || kind == StatementKind::Include;
                    if ((pass == 1 || daughter == modules) && text.startsLine(statement(i).begin))
                        return text.indentOf(statement(i).begin);
                }
            return blockIndent + text.unit();
        };
        // Only blanks, a comment or removed statements after `at` on its line.
        auto freeAfter = [&](std::size_t at) {
            std::size_t p = text.skipBlanks(at);
            for (bool moved = true; moved;) {
                moved = false;
                for (const auto& [begin, end] : removals)
                    if (begin >= at && begin <= p && end > p) {
                        p = text.skipBlanks(end);
                        moved = true;
                    }
            }
            return p >= text.lineEnd(at) || text.text()[p] == '#';
        };
        std::size_t lastStays = noSource;
        for (std::size_t i = 0; i < block.statements.size(); ++i)
            if (!block.removed[i]) lastStays = i;
        for (const BlockChanges::Insertion& insertion : block.insertions) {
            const std::string indent = siblingIndent(insertion.module);
            std::vector<std::string> lines = indented(insertion, indent);
            BlockChanges::Insertion::Place place = insertion.place;
            std::size_t at = insertion.statement;
            if (place == BlockChanges::Insertion::Instead) {
                std::size_t begin = removals[removalOf[at]].first;
                if (text.lineStart(begin) == begin) {
                    std::string inserted;
                    for (const std::string& line : lines) inserted += line + newline;
                    edits_[file].push_back(Edit{begin, begin, inserted, order_++});
                    continue;
                }
                place = insertion.fallback;
                at = insertion.fallbackStatement;
            }
            if (place == BlockChanges::Insertion::AtEnd) {
                place = lastStays == noSource ? BlockChanges::Insertion::AtStart : BlockChanges::Insertion::After;
                at = lastStays;
            }
            std::string inserted;
            std::size_t where;
            if (place == BlockChanges::Insertion::Before) {
                where = statement(at).begin;
                if (text.startsLine(where)) {
                    where = text.lineStart(where);
                    for (const std::string& line : lines) inserted += line + newline;
                } else {
                    for (const std::string& line : lines) inserted += newline + line;
                    inserted += newline + indent;
                }
            } else {
                std::size_t end = place == BlockChanges::Insertion::After ? statement(at).end : module.open.end;
                for (const std::string& line : lines) inserted += newline + line;
                if (freeAfter(end)) {
                    where = text.lineEnd(end);
                } else {
                    where = end;
                    inserted += newline + indent;
                }
            }
            edits_[file].push_back(Edit{where, where, inserted, order_++});
        }
    }

    const SourceMap& map_;
    const KelmModule& tree_;
    const KelmModule& root_;
    const std::string& fileName_;
    std::vector<FileText> texts_;
    std::vector<std::vector<Edit>> edits_;  // by file
    std::vector<std::size_t> sizes_;        // by record
    std::vector<std::size_t> own_;          // the properties of the record pair() is at
    std::size_t order_ = 0;
};

// Files from memory where the update has their text, from `under` for the
// rest.
class OverlaySource : public ModuleFileSource {
public:
    explicit OverlaySource(ModuleFileSource& under) : under_(under) {}
    std::map<std::string, const std::string*> texts;  // by identity

    Status load(const std::string& path, std::size_t maxSize, std::string& contents, std::string& error) override {
        auto at = texts.find(under_.identity(path));
        if (at == texts.end()) return under_.load(path, maxSize, contents, error);
        if (at->second->size() > maxSize) {
            error = tooLarge(std::to_string(at->second->size()), maxSize);
            return Status::Failed;
        }
        contents = *at->second;
        return Status::Loaded;
    }
    bool configurationRoot(std::string& root) override { return under_.configurationRoot(root); }
    std::string identity(const std::string& path) override { return under_.identity(path); }

private:
    ModuleFileSource& under_;
};

// Compares a read with `expected` as it goes, module by module in document
// order, and lets the read keep no property: the tree it builds holds the
// modules alone, which costs a fraction of a whole tree.
class TreeCheck : public ReadObserver {
public:
    explicit TreeCheck(const KelmModule& expected) : expected_(expected) {}

    // Whether the read gave `expected`: the same names, daughters in the
    // same order and properties with the same values.
    bool same() const { return same_; }

    void beginRead(const std::string&, const std::string&, const std::string&, std::size_t, bool) override {}
    void endRead(std::string*) override {}
    void openModule(const KelmModule& module, std::size_t, std::size_t) override {
        const KelmModule* node = nullptr;
        if (open_.empty()) {
            node = &expected_;
        } else {
            Open& parent = open_.back();
            if (parent.node != nullptr && parent.next < parent.node->daughters.size())
                node = parent.node->daughters[parent.next];
            ++parent.next;
        }
        if (node != nullptr && node->name != module.name) node = nullptr;
        same_ = same_ && node != nullptr;
        open_.push_back(Open{node, 0, {}, {}});
        if (node != nullptr)
            for (const PropertyTypeRow& row : propertyTypes)
                open_.back().after[static_cast<std::size_t>(row.type)] = (node->properties(row.type)).begin();
    }
    void closeModule(std::size_t) override {
        const Open& block = open_.back();
        if (block.node != nullptr) {
            same_ = same_ && block.next == block.node->daughters.size();
            for (const PropertyTypeRow& row : propertyTypes)
                same_ = same_ && block.counts[static_cast<std::size_t>(row.type)] == (block.node->properties(row.type)).size();
        }
        open_.pop_back();
    }
    PropertyOutcome property(PropertyType type, std::string_view name, std::string_view stored, std::size_t,
                             std::size_t, std::size_t, std::size_t, const WrittenNumber*) override {
        Open& block = open_.back();
        if (block.node != nullptr && same_) {
            const PropertyMap& map = block.node->properties(type);
            // Properties written in the maps' order are met in step with
            // them; any other is looked up.
            PropertyMap::const_iterator& after = block.after[static_cast<std::size_t>(type)];
            PropertyMap::const_iterator at =
                after != map.end() && after->first == name ? after : map.find(std::string(name));
            if (at != map.end()) after = std::next(at);
            same_ = at != map.end() && sameValue(type, at->second, stored);
            ++block.counts[static_cast<std::size_t>(type)];
        }
        // A duplicate shows as one property too many.
        return PropertyOutcome{false, noSource};
    }
    void constant(std::size_t, std::size_t) override {}
    void include(std::size_t, std::size_t, std::size_t) override {}

private:
    struct Open {
        const KelmModule* node;  // of expected_, or null where the read went astray
        std::size_t next;        // its daughters met so far
        std::size_t counts[propertyTypeCount];
        PropertyMap::const_iterator after[propertyTypeCount];  // by type, past the last property met
    };
    const KelmModule& expected_;
    std::vector<Open> open_;
    bool same_ = true;
};

// The first difference between `a` and `b`, values compared, as kelm diff
// writes it.
std::string firstDifference(const KelmModule& a, const KelmModule& b) {
    for (const Difference& d : diffTrees(a, b)) {
        const PropertyTypeRow* row = d.type ? &rowOf(*d.type) : nullptr;
        switch (d.kind) {
        case Difference::Kind::RootRenamed: return nameChange("", d.oldText, d.newText);
        case Difference::Kind::PropertyAdded: return propertyChange('+', d.path, *row, d.name, literal(*row, d.newText));
        case Difference::Kind::PropertyRemoved: return propertyChange('-', d.path, *row, d.name, literal(*row, d.oldText));
        case Difference::Kind::PropertyChanged:
            return propertyChange('~', d.path, *row, d.name, literal(*row, d.oldText) + " -> " + literal(*row, d.newText));
        case Difference::Kind::ModuleAdded: return "+ " + shownPath(d.path);
        case Difference::Kind::ModuleRemoved: return "- " + shownPath(d.path);
        }
    }
    // The same modules and values: some daughters stand in another order.
    std::vector<std::pair<const KelmModule*, const KelmModule*>> todo{{&a, &b}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        for (std::size_t i = 0; i < x->daughters.size() && i < y->daughters.size(); ++i)
            if (x->daughters[i]->name != y->daughters[i]->name)
                return "the daughters of " + shownPath(pathBelow(a, *x)) + " in another order";
        for (std::size_t i = x->daughters.size(); i-- > 0;) todo.emplace_back(x->daughters[i], y->daughters[i]);
    }
    return "";
}

}  // namespace

std::vector<FileUpdate> planUpdate(const std::string& fileName, const KelmModule& root, ModuleFileSource& source,
                                   const ReadLimits& limits) {
    // The tree read holds the modules only: the planner takes the
    // properties from the record.
    SourcedTree read = readWithSources(fileName, source, limits, TreeProperties::Left);
    Planner planner(read, root, fileName);
    planner.plan();
    if (!planner.edits()) return {};
    std::vector<std::string> texts = planner.newTexts();

    // The proof: the new texts, read back with their includes among them,
    // give the tree wanted.
    OverlaySource overlay(source);
    std::vector<char> changed(texts.size());
    for (std::size_t f = 0; f < read.sources.files.size(); ++f) {
        const SourceFile& file = read.sources.files[f];
        changed[f] = planner.changes(f) && texts[f] != file.text;
        overlay.texts[file.identity] = planner.changes(f) ? &texts[f] : &file.text;
    }
    std::string failure;
    try {
        // The top file's new text is parsed where it is, under the name the
        // reader found it by, which places its includes as before.
        TreeCheck check(root);
        parseObserved(*overlay.texts[read.sources.files[0].identity], read.sources.files[0].name, overlay, limits,
                      check);
        if (!check.same()) {
            // Read again, whole, to say what differs.
            std::unique_ptr<KelmModule> back = ModuleTextFileIO::read(fileName, overlay, limits);
            failure = "\"" + firstDifference(*back, root) + "\" cannot be kept in the files' form";
        }
    } catch (const ModuleFileError& error) {
        failure = "the files would not read back: " + std::string(error.what());
    }
    if (!failure.empty()) notKept(fileName, failure);

    std::vector<FileUpdate> updates;
    for (std::size_t f = 0; f < read.sources.files.size(); ++f) {
        SourceFile& file = read.sources.files[f];
        if (!changed[f]) continue;
        FileUpdate update{file.name, std::move(file.text), std::move(texts[f]), {}};
        update.unifiedDiff = unifiedDiff(update.before, update.after, "a/" + update.fileName, "b/" + update.fileName);
        updates.push_back(std::move(update));
    }
    return updates;
}

std::vector<FileUpdate> updateModuleFile(const std::string& fileName, const KelmModule& root, bool dryRun) {
    FileSystemSource files;
    std::vector<FileUpdate> updates = planUpdate(fileName, root, files);
    if (dryRun || updates.empty()) return updates;
    // Included files first, the last met being the deepest; all written
    // before any replaces its file, so that a failure leaves them all.
    std::vector<std::pair<std::string, std::string_view>> saves;
    for (auto at = updates.rbegin(); at != updates.rend(); ++at) saves.emplace_back(at->fileName, at->after);
    saveFilesAtomically(saves);
    return updates;
}

}  // namespace VARN
