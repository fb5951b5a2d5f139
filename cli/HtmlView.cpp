// The data of a `kelm html` page, and the page around it.
//
// The page gets one JSON object (its layout is described at writeData) in a
// <script type="application/json"> element.  Every string in it is written
// with '<', '>' and '&' as \u escapes, so nothing in a name or a value can
// end that element or start markup; everything else on the page is fixed
// text made at build time.  Names and values are arbitrary bytes: the JSON
// keeps each byte that is not part of valid UTF-8 as a lone surrogate
// (\udc80 to \udcff, one for each such byte), which the page shows as \xHH,
// so nothing is lost or replaced.  Names go into the page as a module file
// or a path writes them (bare or quoted), with such bytes already as \xHH
// escapes, which read back as the same bytes: the path the page copies
// finds the module with `kelm get`.
//
// With two files the page shows one tree that holds both: the modules
// matched by path (as the diff matches them) once, the others where their
// own tree has them.  Which module and property is added, removed or
// changed comes from the library's diffTrees, the list `kelm diff` prints.

#include "HtmlView.h"

#include <charconv>
#include <cstdint>
#include <deque>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "AtomicSave.h"
#include "HtmlPage.h"
#include "KelmModule.h"
#include "KelmVersion.h"
#include "ModulePath.h"
#include "ModuleTextFileIO.h"
#include "PropertyType.h"
#include "TreeDiff.h"

namespace kelm {

namespace {

using VARN::Difference;
using VARN::KelmModule;
using VARN::ModulePath;
using VARN::PropertyMap;
using VARN::PropertyType;
using VARN::PropertyTypeNames;
using Kind = Difference::Kind;

// The kinds of difference in the order of Difference::Kind, which is the
// order of the counts in the data.
constexpr Kind kinds[] = {Kind::RootRenamed,     Kind::PropertyAdded, Kind::PropertyRemoved,
                          Kind::PropertyChanged, Kind::ModuleAdded,   Kind::ModuleRemoved};
constexpr std::size_t kindCount = sizeof kinds / sizeof kinds[0];

std::size_t kindIndex(Kind kind) { return static_cast<std::size_t>(kind); }

// What a module of the page is in a comparison.
enum ModuleStatus : unsigned {
    Same = 0,          // in both trees (its properties may differ)
    Added = 1,         // only in the second tree: the difference listed for it
    Removed = 2,       // only in the first
    InsideAdded = 3,   // below an added module, which stands for it in the list
    InsideRemoved = 4  // below a removed module
};

// What a property of the page is in a comparison.
enum PropertyStatus : unsigned { Unchanged = 0, PropertyAdded = 1, PropertyRemoved = 2, PropertyChanged = 3 };

// ---------------------------------------------------------------------------
// Text

// The length of the well-formed UTF-8 sequence at text[at] (shortest form,
// no surrogates, at most U+10FFFF), or 0 when the byte there starts none.
std::size_t utf8Sequence(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
    return length;
}

const char hexDigits[] = "0123456789abcdef";

// `text` as a JSON string.  Control characters, the quote, the backslash
// and the markup characters < > & are escaped; a byte outside valid UTF-8
// becomes the lone surrogate U+DC00 + byte.
void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = utf8Sequence(text, i);
            if (length > 0) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                out += "\\udc";
                out += hexDigits[c >> 4];
                out += hexDigits[c & 0xf];
                ++i;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

// A quoted name or path as the page shows it: each byte outside valid
// UTF-8 as \xHH.  Such bytes stand only inside quotes there (they make a
// name need them), where \xHH means the same byte, so the text still reads
// as the same name or path.
std::string pageForm(std::string literal) {
    std::size_t i = 0;
    while (i < literal.size() && static_cast<unsigned char>(literal[i]) < 0x80) ++i;
    if (i == literal.size()) return literal;
    std::string shown(literal, 0, i);
    while (i < literal.size()) {
        auto c = static_cast<unsigned char>(literal[i]);
        std::size_t length = c < 0x80 ? 1 : utf8Sequence(literal, i);
        if (length == 0) {
            shown += "\\x";
            shown += hexDigits[c >> 4];
            shown += hexDigits[c & 0xf];
            ++i;
        } else {
            shown.append(literal, i, length);
            i += length;
        }
    }
    return shown;
}

std::string stepForm(const std::string& name) {
    std::string step;
    VARN::appendStep(step, name, 0);
    return pageForm(std::move(step));
}

std::string nameForm(const std::string& name) {
    return pageForm(VARN::ModuleTextFileIO::nameLiteral(name));
}

void appendNumber(std::string& out, std::uint64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// ---------------------------------------------------------------------------
// The view: one tree, or two merged

// A module of the page: from the first tree, the second, or both.  With one
// file, `b` alone.
struct ViewNode {
    const KelmModule* a;
    const KelmModule* b;
    std::size_t index;  // its step index among its siblings
    const KelmModule& any() const { return b != nullptr ? *b : *a; }
};

// The daughters of a node of the page.  Matched daughters (same name and
// step index) come in the order of the second tree, each one that only the
// first tree has right after the daughter that comes before it there.
std::vector<ViewNode> viewDaughters(const ViewNode& node) {
    std::vector<ViewNode> items;
    static const std::vector<KelmModule*> none;
    const std::vector<KelmModule*>& da = node.a != nullptr ? node.a->daughters : none;
    const std::vector<KelmModule*>& db = node.b != nullptr ? node.b->daughters : none;
    std::vector<std::size_t> ia = node.a != nullptr ? VARN::stepIndexes(*node.a) : std::vector<std::size_t>();
    std::vector<std::size_t> ib = node.b != nullptr ? VARN::stepIndexes(*node.b) : std::vector<std::size_t>();
    items.reserve(db.size() > da.size() ? db.size() : da.size());
    if (node.a == nullptr || node.b == nullptr) {
        for (std::size_t j = 0; j < db.size(); ++j) items.push_back(ViewNode{nullptr, db[j], ib[j]});
        for (std::size_t i = 0; i < da.size(); ++i) items.push_back(ViewNode{da[i], nullptr, ia[i]});
        return items;
    }
    bool sameNames = da.size() == db.size();
    for (std::size_t i = 0; sameNames && i < da.size(); ++i) sameNames = da[i]->name == db[i]->name;
    if (sameNames) {
        for (std::size_t i = 0; i < da.size(); ++i) items.push_back(ViewNode{da[i], db[i], ia[i]});
        return items;
    }
    std::map<std::pair<std::string_view, std::size_t>, std::size_t> inB;
    for (std::size_t j = 0; j < db.size(); ++j) inB.emplace(std::make_pair(std::string_view(db[j]->name), ib[j]), j);
    constexpr std::size_t unmatched = static_cast<std::size_t>(-1);
    std::vector<std::size_t> partner(db.size(), unmatched);
    std::vector<std::vector<std::size_t>> onlyAAfter(db.size() + 1);  // [0]: before the first of b
    std::size_t slot = 0;
    for (std::size_t i = 0; i < da.size(); ++i) {
        auto found = inB.find(std::make_pair(std::string_view(da[i]->name), ia[i]));
        if (found == inB.end()) {
            onlyAAfter[slot].push_back(i);
        } else {
            partner[found->second] = i;
            slot = found->second + 1;
        }
    }
    auto onlyA = [&](std::size_t s) {
        for (std::size_t i : onlyAAfter[s]) items.push_back(ViewNode{da[i], nullptr, ia[i]});
    };
    onlyA(0);
    for (std::size_t j = 0; j < db.size(); ++j) {
        items.push_back(ViewNode{partner[j] == unmatched ? nullptr : da[partner[j]], db[j], ib[j]});
        onlyA(j + 1);
    }
    return items;
}

std::size_t countModules(const KelmModule& root) {
    std::size_t count = 0;
    std::vector<const KelmModule*> todo{&root};
    while (!todo.empty()) {
        const KelmModule* module = todo.back();
        todo.pop_back();
        ++count;
        for (const KelmModule* daughter : module->daughters) todo.push_back(daughter);
    }
    return count;
}

// ---------------------------------------------------------------------------
// The data

// A module whose daughters are not written (below --depth), and what it
// stands for.
struct Cut {
    std::size_t record;     // its place in the records
    std::size_t daughters;  // daughters not written
    std::size_t modules;    // modules not written below it
    std::size_t differences = 0;
};

class PageData {
public:
    // `modules`: about how many there are, to size the tables once.
    PageData(bool comparing, std::size_t modules) : comparing_(comparing) {
        moduleNames_.reserve(modules);
        texts_.reserve(2 * modules);
    }

    // Writes the records of the node and of everything below it.
    void walk(ViewNode top, std::string topPath, std::size_t topStatus, std::optional<std::size_t> depth);

    // Listed differences at each path, for the walk to find.
    void addDifferences(const std::vector<Difference>& differences) {
        for (const Difference& d : differences) differencesAt_[d.path].push_back(&d);
    }

    void write(std::string& out) const;

    std::size_t written() const { return written_; }

private:
    using Table = std::unordered_map<std::string_view, std::uint32_t>;

    // The number of `key`, a string of the trees (which outlive the data),
    // in the list `into`, where it is written as `form` makes it or,
    // without one, as it is; and whether it was added to the list now.
    std::pair<std::uint32_t, bool> stringOf(Table& table, std::vector<std::string_view>& into, const std::string& key,
                                            std::string (*form)(const std::string&)) {
        auto [at, added] = table.try_emplace(key, static_cast<std::uint32_t>(into.size()));
        if (added && form != nullptr) {
            formed_.push_back(form(key));
            into.push_back(formed_.back());
        } else if (added) {
            into.push_back(key);
        }
        return {at->second, added};
    }
    std::uint32_t propertyName(const std::string& name) {
        return stringOf(propertyNames_, names_, name, nameForm).first;
    }
    // How a record refers to a string: 0 for one that no record before
    // has, which is the next of the list, otherwise its number + 1.  Most
    // strings of a large tree appear once (names and values of its own),
    // and a 0 costs one byte where its number would cost seven.
    static std::uint32_t reference(std::pair<std::uint32_t, bool> string) {
        return string.second ? 0 : string.first + 1;
    }
    std::uint32_t moduleName(const std::string& name) {
        return reference(stringOf(moduleNames_, strings_, name, stepForm));
    }
    std::uint32_t text(const std::string& text) { return reference(stringOf(texts_, strings_, text, nullptr)); }

    std::uint32_t layout(const std::vector<std::uint32_t>& entries) {
        layoutKey_.assign(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof entries[0]);
        auto found = layoutIds_.find(layoutKey_);
        if (found != layoutIds_.end()) return found->second;
        auto id = static_cast<std::uint32_t>(layouts_.size());
        layouts_.push_back(entries);
        layoutIds_.emplace(layoutKey_, id);
        return id;
    }

    void number(std::uint64_t value) {
        if (!records_.empty()) records_ += ',';
        appendNumber(records_, value);
    }

    void record(const ViewNode& node, std::size_t status, std::size_t daughters,
                const std::vector<const Difference*>& differences);

    bool comparing_;
    std::vector<std::string_view> strings_;  // the records' strings: module names and stored texts
    std::vector<std::string_view> names_;    // the layouts' strings: property names
    std::deque<std::string> formed_;  // the names as the page writes them
    // Kept from one record to the next, so that each record costs no
    // allocation of its own.
    std::vector<std::uint32_t> entries_, values_;
    std::string layoutKey_;
    Table moduleNames_, propertyNames_, texts_;
    std::vector<std::vector<std::uint32_t>> layouts_;
    std::unordered_map<std::string, std::uint32_t> layoutIds_;
    std::string records_;
    std::size_t written_ = 0;
    std::vector<Cut> cuts_;
    std::unordered_map<std::string_view, std::vector<const Difference*>> differencesAt_;
    std::size_t counts_[kindCount] = {};
    std::size_t hiddenCounts_[kindCount] = {};
};

// A record: name, daughters written, [status,] layout, then the stored
// texts the layout asks for, the name and the texts as references to
// strings (see reference()).  A layout lists (type, property name[,
// status]) for each property, in the order of a dump; a changed property
// has two texts, the old and the new, every other one its text.
void PageData::record(const ViewNode& node, std::size_t status, std::size_t daughters,
                      const std::vector<const Difference*>& differences) {
    std::vector<std::uint32_t>& entries = entries_;
    std::vector<std::uint32_t>& values = values_;
    entries.clear();
    values.clear();
    // Strings are listed in the order records refer to them: the name first.
    std::uint32_t name = moduleName(node.any().name);
    auto listed = [&](PropertyType type, const std::string& name) -> const Difference* {
        for (const Difference* d : differences)
            if (d->type == type && d->name == name) return d;
        return nullptr;
    };
    for (const PropertyTypeNames& row : VARN::propertyTypeNames) {
        auto type = static_cast<std::uint32_t>(row.type);
        bool both = node.a != nullptr && node.b != nullptr;
        const PropertyMap& mb = (node.b != nullptr ? *node.b : *node.a).properties(row.type);
        if (!comparing_ || !both) {
            for (const auto& [name, value] : mb) {
                entries.push_back(type);
                entries.push_back(propertyName(name));
                if (comparing_) entries.push_back(Unchanged);
                values.push_back(text(value));
            }
            continue;
        }
        const PropertyMap& ma = node.a->properties(row.type);
        auto x = ma.begin(), y = mb.begin();
        while (x != ma.end() || y != mb.end()) {
            bool fromA = y == mb.end() || (x != ma.end() && x->first < y->first);
            bool fromB = x == ma.end() || (y != mb.end() && y->first < x->first);
            const std::string& name = fromA ? x->first : y->first;
            const Difference* d = differences.empty() ? nullptr : listed(row.type, name);
            entries.push_back(type);
            entries.push_back(propertyName(name));
            if (fromA) {
                entries.push_back(d != nullptr ? PropertyRemoved : Unchanged);
                values.push_back(text(x->second));
                ++x;
            } else if (fromB) {
                entries.push_back(d != nullptr ? PropertyAdded : Unchanged);
                values.push_back(text(y->second));
                ++y;
            } else if (d != nullptr && d->kind == Kind::PropertyChanged) {
                entries.push_back(PropertyChanged);
                values.push_back(text(x->second));
                values.push_back(text(y->second));
                ++x;
                ++y;
            } else {
                entries.push_back(Unchanged);
                values.push_back(text(y->second));
                ++x;
                ++y;
            }
        }
    }
    number(name);
    number(daughters);
    if (comparing_) number(status);
    number(layout(entries));
    for (std::uint32_t value : values) number(value);
    ++written_;
}

void PageData::walk(ViewNode top, std::string topPath, std::size_t topStatus, std::optional<std::size_t> depth) {
    static const std::vector<const Difference*> noDifferences;
    // Each node whose daughters are being walked: them, the next one, the
    // length of its path, its status, its level below the top and the cut
    // it is written under (or none).
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    struct Open {
        std::vector<ViewNode> daughters;
        std::size_t next;
        std::size_t pathLength;
        std::size_t status;
        std::size_t level;
        std::size_t cut;
    };
    std::vector<Open> open;
    std::string path = std::move(topPath);
    auto visit = [&](const ViewNode& node, std::size_t status, std::size_t level, std::size_t cut) {
        const std::vector<const Difference*>* differences = &noDifferences;
        if (comparing_ && !differencesAt_.empty()) {
            auto found = differencesAt_.find(path);
            if (found != differencesAt_.end()) differences = &found->second;
        }
        for (const Difference* d : *differences) {
            ++counts_[kindIndex(d->kind)];
            if (cut != none) {
                ++hiddenCounts_[kindIndex(d->kind)];
                ++cuts_[cut].differences;
            }
            if (d->kind == Kind::ModuleAdded) status = Added;
            if (d->kind == Kind::ModuleRemoved) status = Removed;
        }
        std::vector<ViewNode> daughters = viewDaughters(node);
        if (cut != none) {
            ++cuts_[cut].modules;
        } else if (depth && level == *depth && !daughters.empty()) {
            cuts_.push_back(Cut{written_, daughters.size(), 0});
            record(node, status, 0, *differences);
            cut = cuts_.size() - 1;
        } else {
            record(node, status, daughters.size(), *differences);
        }
        if (daughters.empty()) return;
        std::size_t inner = status == Added || status == InsideAdded     ? InsideAdded
                            : status == Removed || status == InsideRemoved ? InsideRemoved
                                                                           : Same;
        open.push_back(Open{std::move(daughters), 0, path.size(), inner, level + 1, cut});
    };
    visit(top, topStatus, 0, none);
    while (!open.empty()) {
        Open& at = open.back();
        if (at.next == at.daughters.size()) {
            open.pop_back();
            continue;
        }
        ViewNode node = at.daughters[at.next++];
        if (comparing_) {
            // Differences are found by path; one tree needs none.
            path.resize(at.pathLength);
            VARN::appendStep(path, node.any().name, node.index);
        }
        std::size_t status = at.status;
        if (status == Same && (node.a == nullptr || node.b == nullptr))
            status = node.a == nullptr ? InsideAdded : InsideRemoved;  // replaced by the listed difference
        std::size_t level = at.level, cut = at.cut;
        visit(node, status, level, cut);
    }
}

void appendNumbers(std::string& out, const std::size_t* numbers, std::size_t count) {
    out += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        appendNumber(out, numbers[i]);
    }
    out += ']';
}

void PageData::write(std::string& out) const {
    for (const auto& [key, list] : {std::make_pair("strings", &strings_), std::make_pair("names", &names_)}) {
        out += '"';
        out += key;
        out += "\":[";
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (i > 0) out += ',';
            appendJsonString(out, (*list)[i]);
        }
        out += "],\n";
    }
    out += "\"layouts\":[";
    for (std::size_t i = 0; i < layouts_.size(); ++i) {
        if (i > 0) out += ',';
        out += '[';
        for (std::size_t k = 0; k < layouts_[i].size(); ++k) {
            if (k > 0) out += ',';
            appendNumber(out, layouts_[i][k]);
        }
        out += ']';
    }
    out += "],\n\"cuts\":[";
    for (std::size_t i = 0; i < cuts_.size(); ++i) {
        const Cut& cut = cuts_[i];
        std::size_t fields[] = {cut.record, cut.daughters, cut.modules, cut.differences};
        if (i > 0) out += ',';
        appendNumbers(out, fields, 4);
    }
    out += "],\n\"counts\":";
    appendNumbers(out, counts_, kindCount);
    out += ",\n\"hiddenCounts\":";
    appendNumbers(out, hiddenCounts_, kindCount);
    out += ",\n\"records\":[";
    out += records_;
    out += "]";
}

void member(std::string& out, const char* key, std::string_view text) {
    out += '"';
    out += key;
    out += "\":";
    appendJsonString(out, text);
    out += ",\n";
}

void member(std::string& out, const char* key, std::size_t number) {
    out += '"';
    out += key;
    out += "\":";
    appendNumber(out, number);
    out += ",\n";
}

// The module at `path` in `root`, or null when it has none.
const KelmModule* lookUp(const KelmModule& root, const ModulePath& path, std::string* whyNot) {
    try {
        return &VARN::findModule(root, path);
    } catch (const VARN::PathNotFound& error) {
        if (whyNot != nullptr) *whyNot = error.what();
        return nullptr;
    }
}

}  // namespace

// The data, one JSON object:
//   format     1, the layout described here
//   mode       "tree" or "diff"
//   kelm       the program's version
//   files      the files as given
//   types      the type keywords, by type number
//   kinds      the names of the kinds of difference, as `kelm diff --json` has them
//   path       the canonical path of the first module written (page form); "" for the root
//   depth      --depth, or -1
//   total      the modules of each file
//   written    the records
//   rootNames  with two files and the roots' names different: [old, new]
//   strings    every module name (page form) and stored text, once, in the
//              order the records first refer to them
//   names      every property name (page form), once
//   layouts    see PageData::record
//   cuts       [record, daughters, modules, differences] for each module whose daughters are not written
//   counts     the differences by kind, in the part compared; hiddenCounts those of them not written
//   records    see PageData::record, in document order
Status html(const HtmlOptions& options, Output& out) {
    const bool comparing = options.files.size() == 2;
    const KelmModule& first = readTree(options.files[0]);
    const KelmModule* second = comparing ? &readTree(options.files[1]) : nullptr;
    ModulePath path = parsePath(options.path);

    std::vector<Difference> differences;
    ViewNode top{nullptr, nullptr, path.isRoot() ? 0 : path.steps().back().index};
    std::size_t topStatus = Same;
    if (!comparing) {
        std::string whyNot;
        top.b = lookUp(first, path, &whyNot);
        if (top.b == nullptr) throw CommandFailure(Negative, "kelm: " + whyNot);
    } else {
        std::string whyNot;
        top.a = lookUp(first, path, nullptr);
        top.b = lookUp(*second, path, &whyNot);
        if (top.a == nullptr && top.b == nullptr)
            throw CommandFailure(Negative, "kelm: " + whyNot + "; nor has " + options.files[0]);
        differences = VARN::diffTrees(first, *second);
        if (top.a == nullptr) topStatus = InsideAdded;
        if (top.b == nullptr) topStatus = InsideRemoved;
    }

    std::size_t totalA = countModules(first), totalB = comparing ? countModules(*second) : 0;
    PageData data(comparing, totalA + totalB);
    data.addDifferences(differences);
    std::string canonical = path.text();
    data.walk(top, canonical, topStatus, options.depth);

    std::string json = "{\n\"format\":1,\n";
    member(json, "mode", comparing ? "diff" : "tree");
    member(json, "kelm", KELM_VERSION_STRING);
    json += "\"files\":[";
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        if (i > 0) json += ',';
        appendJsonString(json, options.files[i]);
    }
    json += "],\n\"types\":[";
    for (std::size_t i = 0; i < VARN::propertyTypeCount; ++i) {
        if (i > 0) json += ',';
        appendJsonString(json, VARN::propertyTypeNames[i].keyword);
    }
    json += "],\n\"kinds\":[";
    for (std::size_t i = 0; i < kindCount; ++i) {
        if (i > 0) json += ',';
        appendJsonString(json, VARN::changeName(kinds[i]));
    }
    json += "],\n";
    member(json, "path", pageForm(canonical));
    json += "\"depth\":";
    if (options.depth)
        appendNumber(json, *options.depth);
    else
        json += "-1";
    json += ",\n\"total\":[";
    appendNumber(json, totalA);
    if (comparing) {
        json += ',';
        appendNumber(json, totalB);
    }
    json += "],\n";
    member(json, "written", data.written());
    if (comparing && path.isRoot() && first.name != second->name) {
        json += "\"rootNames\":[";
        appendJsonString(json, stepForm(first.name));
        json += ',';
        appendJsonString(json, stepForm(second->name));
        json += "],\n";
    }
    data.write(json);
    json += "\n}";

    std::string_view before = htmlPageBefore(), after = htmlPageAfter();
    if (options.output.empty()) {
        out << before << json << after;
        return Success;
    }
    std::string page;
    page.reserve(before.size() + json.size() + after.size());
    page.append(before).append(json).append(after);
    json.clear();
    json.shrink_to_fit();
    try {
        VARN::saveFileAtomically(options.output, page);
    } catch (const VARN::SaveError& error) {
        throw CommandFailure(Trouble, std::string("kelm: ") + error.what());
    }
    return Success;
}

}  // namespace kelm
