// Path texts, lookup by path and the walks.  Relies on the node's daughter
// lists and names, on ValueText.h for the quoted form of a name and its
// escapes, so that paths and module files write and read names alike.

#include "ModulePath.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KelmModule.h"
#include "detail/ValueText.h"

namespace VARN {

namespace {

// What a step may hold unquoted: a name of these bytes alone is written
// bare in a path.
bool isBareStepChar(char c) {
    // Bytes are compared by range, so the answer does not depend on the locale, and every byte
    // outside ASCII sends the name to the quoted form.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

bool isBareStep(std::string_view name) {
    // An empty name has to be quoted, as "": written bare it would leave nothing between two
    // slashes, which bareName() rejects.
    if (name.empty()) return false;
    for (char c : name)
        if (!isBareStepChar(c)) return false;
    return true;
}

// A byte as messages show it.
std::string shownByte(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f) return std::string("'") + c + "'";
    if (c == ' ') return "a blank";
    return "byte 0x" + detail::hexDigits(c);
}

// Reads one path text; every failure names the column it found.
class PathParser {
public:
    explicit PathParser(std::string_view text) : text_(text) {}

    // Each pass reads one step: a name, then an optional index, then either the end of the text or
    // a '/'. The end is not tested after a '/', so "A/" goes round once more and fails in
    // bareName() with its own message.
    std::vector<PathStep> steps() {
        std::vector<PathStep> steps;
        if (text_.empty()) return steps;
        for (;;) {
            PathStep step;
            bool quoted = !atEnd() && text_[pos_] == '"';
            if (quoted)
                step.name = quotedName();
            else
                step.name = bareName();
            // Without brackets the index stays 0, so "Layer" and "Layer[0]" parse to equal steps.
            if (!atEnd() && text_[pos_] == '[') step.index = index();
            steps.push_back(std::move(step));
            if (atEnd()) return steps;
            if (text_[pos_] != '/') {
                // The advice to quote fits only when the byte cut a bare name short. A bare name
                // cannot hold ']', so a ']' just before means an index was read, and there, as
                // after a quoted name, the fault is the missing '/'. Reading pos_ - 1 is in range
                // because a step takes at least one byte.
                if (!quoted && text_[pos_ - 1] != ']')
                    fail(pos_, shownByte(text_[pos_]) +
                                   " cannot appear in a bare name; write the name quoted, with the escapes of"
                                   " module files, as in \"Inner Box\"");
                fail(pos_, "expected '/' or the end of the path after a step, found " + shownByte(text_[pos_]));
            }
            ++pos_;
        }
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }

    // `at` is an offset from 0 into text_; the message adds 1 to make it a column.
    [[noreturn]] void fail(std::size_t at, const std::string& what) const {
        // A long path is cut, the column says where the fault is; control
        // bytes are escaped, as a zero byte would end the message.
        std::string shown;
        for (char c : detail::excerpt(text_)) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f)
                shown += "\\x" + detail::hexDigits(c);
            else
                shown += c;
        }
        throw PathSyntaxError("bad path '" + shown + "' at column " + std::to_string(at + 1) + ": " + what);
    }

    // Takes the longest run of bare bytes; everything after the first return only picks the
    // message for a run of length zero. The end must be tested before text_[pos_] is read, while
    // text_[0] always exists because steps() returns early on an empty text.
    std::string bareName() {
        std::size_t start = pos_;
        while (!atEnd() && isBareStepChar(text_[pos_])) ++pos_;
        if (pos_ > start) return std::string(text_.substr(start, pos_ - start));
        if (pos_ == 0 && text_[0] == '/')
            fail(0, "a path does not start with '/': the empty path is the root, and the first step names one of"
                    " its daughters");
        if (atEnd()) fail(pos_, "a path does not end with '/'");
        if (text_[pos_] == '/')
            fail(pos_, "empty step between two '/'; a module with an empty name is written \"\"");
        fail(pos_, shownByte(text_[pos_]) +
                       " cannot start a bare name; write the name quoted, with the escapes of module files");
    }

    std::string quotedName() {
        // The opening quote's offset is kept because an unterminated name is reported there, not
        // at the end of the text.
        std::size_t open = pos_++;
        std::string name;
        for (;;) {
            if (atEnd()) fail(open, "unterminated quoted name: no closing '\"'");
            char c = text_[pos_++];
            if (c == '"') return name;
            if (c != '\\') {
                name += c;
                continue;
            }
            // The backslash itself, so that a bad escape is reported at its start.
            std::size_t escape = pos_ - 1;
            // A backslash may be the last byte of the text; past this test text_[pos_] can be read
            // for the message below.
            if (atEnd()) fail(open, "unterminated quoted name: no closing '\"'");
            detail::DecodedEscape escaped = detail::decodeEscape(text_.substr(pos_));
            if (escaped.status == detail::EscapeStatus::BadHex) fail(escape, detail::badHexEscapeMessage);
            if (escaped.status == detail::EscapeStatus::Unknown)
                fail(escape, detail::unknownEscapeMessage(text_[pos_], ""));
            // Unlike a module file, a path may hold \x00: names built
            // through the API can contain any byte, and every module has a
            // path.
            name += escaped.byte;
            // The decoded length counts from the byte after the backslash, where pos_ already
            // stands.
            pos_ += escaped.length;
        }
    }

    std::size_t index() {
        std::size_t open = pos_++;
        std::size_t start = pos_;
        std::size_t value = 0;
        while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            auto digit = static_cast<std::size_t>(text_[pos_] - '0');
            // Tested before multiplying, since unsigned arithmetic would wrap silently. With a
            // 64-bit size_t, 1844674407370955161 followed by 5 gives exactly the largest value and
            // passes; followed by 6 the limit drops to 1844674407370955160 and the index is
            // refused.
            if (value > (static_cast<std::size_t>(-1) - digit) / 10) fail(start, "index too large");
            value = value * 10 + digit;
            ++pos_;
        }
        // Catches "[]" and signs as in "[-1]"; leading zeros are accepted, so "[007]" is 7.
        if (pos_ == start)
            fail(pos_, "expected a decimal index after '[', found " +
                           (atEnd() ? std::string("the end of the path") : shownByte(text_[pos_])));
        if (atEnd() || text_[pos_] != ']') fail(open, "'[' without a closing ']' after the index");
        ++pos_;
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// `failed` is the step, from 0, that matched nothing below `at`, and `sameName` is how many
// daughters of `at` carry that step's name. find() passes its own count, which is complete because
// its scan ran to the end.
std::string notFound(const ModulePath& path, std::size_t failed, const KelmModule& at, std::size_t sameName) {
    const std::vector<PathStep>& steps = path.steps();
    std::string place;
    for (std::size_t s = 0; s < failed; ++s) appendStep(place, steps[s].name, steps[s].index);
    std::string step;
    appendStep(step, steps[failed].name, steps[failed].index);
    std::string message = "no module '" + path.text() + "': " + (failed == 0 ? "the root" : "'" + place + "'") +
                          " has no daughter " + step + " (step " + std::to_string(failed + 1) + " of " +
                          std::to_string(steps.size()) + ")";
    if (at.daughters.empty()) return message + "; it has no daughters";
    // The name exists but the index is too high: Layer[5] among three such daughters ends in "it
    // has 3 daughters named Layer".
    if (sameName > 0) {
        std::string bare;
        appendStep(bare, steps[failed].name, 0);
        return message + "; it has " + std::to_string(sameName) + (sameName == 1 ? " daughter" : " daughters") +
               " named " + bare;
    }
    constexpr std::size_t shownNames = 5;
    std::unordered_set<std::string_view> names;
    std::string list;
    for (const KelmModule* daughter : at.daughters) {
        if (!names.insert(daughter->name).second) continue;
        // Names past the fifth still go into the set, so its size ends as the number of distinct
        // names: with eight, five are listed and " and 3 more" follows.
        if (names.size() > shownNames) continue;
        std::string step;
        appendStep(step, daughter->name, 0);
        list += (list.empty() ? "" : ", ") + step;
    }
    if (names.size() > shownNames)
        list += " and " + std::to_string(names.size() - shownNames) + " more";
    return message + "; its daughters are named " + list;
}

// One body for both findModule overloads: Node is deduced as KelmModule or const KelmModule, so
// the result is as const as the root. A path without steps skips the loop and returns the root
// itself.
template <typename Node>
Node& find(Node& root, const ModulePath& path) {
    Node* at = &root;
    const std::vector<PathStep>& steps = path.steps();
    for (std::size_t s = 0; s < steps.size(); ++s) {
        Node* next = nullptr;
        std::size_t seen = 0;
        for (KelmModule* daughter : at->daughters) {
            if (daughter->name != steps[s].name) continue;
            // `seen` counts the earlier daughters of this name. For index 2 the first two matches
            // raise it to 2 and the third is taken.
            if (seen++ == steps[s].index) {
                next = daughter;
                break;
            }
        }
        if (next == nullptr) throw PathNotFound(notFound(path, s, *at, seen));
        at = next;
    }
    return *at;
}

// `path` and `depth` are those of `start`, so a walk of a subtree reports positions below the
// original root. The stack of open modules is a vector, so a deep tree does not use up the call
// stack.
void walkFrom(const KelmModule& start, std::string path, std::size_t depth, const WalkVisitor& visit) {
    // Each open module, the next daughter to visit and the length of its
    // path, which the daughters' paths extend and are cut back to.
    struct Open {
        const KelmModule* module;
        std::vector<std::size_t> indexes;
        std::size_t next;
        std::size_t pathLength;
    };
    std::vector<Open> open;
    // Visits a module, then opens it only if the visitor wants its daughters and there are some.
    // open.size() is the number of ancestors from `start` down, which makes the sum the module's
    // depth.
    auto enter = [&](const KelmModule& module) {
        if (visit(WalkEntry{module, path, depth + open.size()}) == WalkNext::Descend && !module.daughters.empty())
            open.push_back(Open{&module, stepIndexes(module), 0, path.size()});
    };
    enter(start);
    while (!open.empty()) {
        // enter() may push and reallocate `open`, so `top` must not be used after that call.
        Open& top = open.back();
        if (top.next == top.module->daughters.size()) {
            open.pop_back();
            continue;
        }
        std::size_t i = top.next++;
        // Drops whatever the previous daughter and its subtree appended: back in A after A/B/C,
        // the length 1 leaves "A", which becomes "A/D" for the next daughter.
        path.resize(top.pathLength);
        const KelmModule& daughter = *top.module->daughters[i];
        appendStep(path, daughter.name, top.indexes[i]);
        enter(daughter);
    }
}

}  // namespace

ModulePath ModulePath::parse(std::string_view text) { return ModulePath(PathParser(text).steps()); }

std::string ModulePath::text() const {
    std::string text;
    for (const PathStep& step : steps_) appendStep(text, step.name, step.index);
    return text;
}

// Daughters Layer, Cap, Layer, Layer give 0, 0, 1, 2.
std::vector<std::size_t> stepIndexes(const KelmModule& parent) {
    const std::vector<KelmModule*>& daughters = parent.daughters;
    std::vector<std::size_t> indexes(daughters.size(), 0);
    // At this size the pairwise loop makes at most 120 comparisons and needs no hash map.
    constexpr std::size_t fewDaughters = 16;
    if (daughters.size() <= fewDaughters) {
        // Pairs are compared by a fingerprint of each name first (its
        // length and its last byte, where generated names differ), taken
        // once per daughter: the names themselves only when those agree.
        struct Fingerprint {
            std::size_t size;
            char last;
            bool operator==(const Fingerprint& other) const { return size == other.size && last == other.last; }
        };
        Fingerprint prints[fewDaughters];
        for (std::size_t i = 0; i < daughters.size(); ++i) {
            const std::string& name = daughters[i]->name;
            prints[i] = Fingerprint{name.size(), name.empty() ? '\0' : name.back()};
        }
        for (std::size_t i = 1; i < daughters.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                indexes[i] += prints[j] == prints[i] && daughters[j]->name == daughters[i]->name;
        return indexes;
    }
    // The keys view the daughters' own names, so none is copied; the map does not outlive the
    // call.
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(daughters.size());
    for (std::size_t i = 0; i < daughters.size(); ++i) indexes[i] = seen[daughters[i]->name]++;
    return indexes;
}

void appendStep(std::string& path, std::string_view name, std::size_t index) {
    // Every step adds at least one byte, an empty name being written as "", so an empty path can
    // only mean that this is the first step.
    if (!path.empty()) path += '/';
    if (isBareStep(name))
        path += name;
    else
        detail::appendQuoted(path, name);
    if (index > 0) {
        path += '[';
        path += std::to_string(index);
        path += ']';
    }
}

KelmModule& findModule(KelmModule& root, const ModulePath& path) { return find(root, path); }

const KelmModule& findModule(const KelmModule& root, const ModulePath& path) { return find(root, path); }

void walkTree(const KelmModule& root, const WalkVisitor& visit) { walkFrom(root, std::string(), 0, visit); }

void walkTree(const KelmModule& root, const ModulePath& below, const WalkVisitor& visit) {
    // The lookup comes first, so a path that names nothing throws before the visitor is called.
    const KelmModule& start = findModule(root, below);
    // The text is written afresh from the steps, so a path given as "Layer[0]" still yields
    // canonical paths starting with "Layer".
    walkFrom(start, below.text(), below.steps().size(), visit);
}

std::vector<WalkRecord> walkRecords(const KelmModule& root) {
    std::vector<WalkRecord> records;
    walkTree(root, [&records](const WalkEntry& entry) {
        // The entry's path views the buffer the walk keeps rewriting, so it is copied into the
        // record.
        records.push_back(WalkRecord{std::string(entry.path), entry.depth, entry.module.propertyCount(),
                                     entry.module.daughters.size()});
        return WalkNext::Descend;
    });
    return records;
}

std::vector<std::string> canonicalPaths(const KelmModule& root) {
    std::vector<std::string> paths;
    walkTree(root, [&paths](const WalkEntry& entry) {
        paths.emplace_back(entry.path);
        return WalkNext::Descend;
    });
    return paths;
}

}  // namespace VARN
