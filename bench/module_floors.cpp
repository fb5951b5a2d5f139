// The floors of loading and dumping a module file, for the benchmarks:
// what that work costs at least, measured on the file itself (bench.py
// runs this beside the load and the dump of the same file).
//
// Only the dump subset of the format: what str() writes and the benchmark
// geometries are written in.  Includes, constants, expressions, escapes,
// quoted names and blanks inside a 3-vector are refused as not handled,
// never skipped, so that a run never times less than the work it claims.
//
//   read      the whole file into a string, as the reader gets it;
//   tokenise  one pass over the text doing the reader's checks on names,
//             keywords, numbers and the read limits, every name and value
//             kept as a span of the text and nothing built;
//   layout    the same tree built from those spans on the layout the
//             library has (KelmModule nodes, their five maps, strings);
//   format    the dump of the loaded tree written into a buffer whose size
//             is counted first.
//
// The floors are this file's own code: the library is used only for the
// nodes and maps they build, the read limits' values and to check what
// they made.  Where a floor needs one of the library's scanners it holds
// a copy, marked as such: a floor that called the library's scanners would
// move with them, and ours / floor would hide what a change to them costs.
// Before anything is timed, the tree built from the tokens must dump to
// the file byte for byte and the formatted text must equal the library's
// dump of the tree the library reads; a failed check, or a file the
// tokeniser refuses, fails the run.
//
//   module_floors [--reps N] [--min-time SECONDS] [--check-only] FILE
//   module_floors --profile read|tokenise|layout|format [--calls N] FILE
//
// Prints one line "RESULT {json}": seconds per pass, best and first
// ("cold_*": the first pass in this fresh process, after asking the
// kernel to drop the file's cached pages), and the size of the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "KelmModule.h"
#include "ModuleTextFileIO.h"

namespace floors {

using VARN::KelmModule;
using PropertyMap = std::map<std::string, std::string>;

// The reader's limits, at their defaults.
const VARN::ReadLimits limits;

struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --- Reading the file --------------------------------------------------------

std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

__attribute__((noinline)) std::string readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error(errnoText("cannot open", path));
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        throw std::runtime_error(errnoText("cannot stat", path));
    }
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t got = ::read(fd, &text[done], text.size() - done);
        if (got <= 0) {
            ::close(fd);
            throw std::runtime_error(errnoText("cannot read", path));
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return text;
}

// Clean cached pages of the file go; the kernel keeps pages that are
// mapped or dirty, and an unprivileged process can do no more.
void dropCachedPages(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error(errnoText("cannot open", path));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// --- Tokenising ------------------------------------------------------------------

enum class Type : std::uint8_t { Bool, Int, String, Double, Vector };
enum class Kind : std::uint8_t { Open, Property, Close };

// One module header, property or closing brace.  An Open token keeps its
// number of daughters in valueLength once its block has closed.
struct Token {
    const char* name;
    const char* value;
    std::uint32_t nameLength;
    std::uint32_t valueLength;
    Kind kind;
    Type type;
};

// A copy of the reader's character classes: a change to the library's then moves ours, not the floor.
enum : unsigned char { NameStart = 1, NameChar = 2, LiteralChar = 4, Operator = 8 };

struct Classes {
    unsigned char of[256] = {};
    constexpr Classes() {
        for (int c = 0; c < 256; ++c) {
            bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            bool name = start || (c >= '0' && c <= '9');
            bool literal = name || c == '.' || c == '+' || c == '-';
            bool op = c == '+' || c == '-' || c == '*' || c == '/' || c == '^' || c == '(';
            of[c] = static_cast<unsigned char>((start ? NameStart : 0) | (name ? NameChar : 0) |
                                               (literal ? LiteralChar : 0) | (op ? Operator : 0));
        }
    }
};
constexpr Classes classes;

inline bool is(char c, unsigned char cls) { return (classes.of[static_cast<unsigned char>(c)] & cls) != 0; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A copy of the library's keyword classifier, so that a change to it moves ours, not the floor.
// The type keywords first, in the order of Type.
enum class Word : std::uint8_t { Bool, Int, String, Double, Vector, Module, Include, Constant, Other };
static_assert(static_cast<int>(Word::Vector) == static_cast<int>(Type::Vector), "a type keyword is its type");

inline Word classify(std::string_view w) {
    switch (w.size()) {
    case 3: return w == "int" ? Word::Int : Word::Other;
    case 4: return w == "bool" ? Word::Bool : Word::Other;
    case 6:
        if (w == "string") return Word::String;
        if (w == "double") return Word::Double;
        if (w == "module") return Word::Module;
        return Word::Other;
    case 7:
        if (w == "boolean") return Word::Bool;
        if (w == "include") return Word::Include;
        return Word::Other;
    case 8: return w == "constant" ? Word::Constant : Word::Other;
    case 10: return w == "hep3vector" ? Word::Vector : Word::Other;
    default: return Word::Other;
    }
}

// What one property or module header can cost in the dump, as the reader
// bounds it: indentation, keyword column, quotes around a name, a string
// escaped byte by byte.
constexpr std::size_t indentOf(std::size_t depth) { return 4 * std::min<std::size_t>(depth, 16); }

class Tokeniser {
public:
    Tokeniser(const std::string& text, std::vector<Token>& out)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), out_(out) {}

    void run();

private:
    [[noreturn]] void refuse(const char* at, const std::string& why) const {
        throw Refused("byte " + std::to_string(at - begin_) + ": " + why);
    }

    // The scanning loops run on local cursors: through the member the
    // compiler would store and reload p_ for every byte, as a char write
    // may alias it.
    void skipSpace() {
        const char* p = p_;
        const char* const end = end_;
        while (p != end) {
            char c = *p;
            if (c == ' ') {
                // Indentation and column padding, eight bytes at a time: a
                // copy of the reader's skipBlanks, so that a change to it
                // moves ours, not the floor.
                while (end - p >= 8) {
                    std::uint64_t word;
                    std::memcpy(&word, p, 8);
                    std::uint64_t other = word ^ 0x2020202020202020u;
                    if (other != 0) {
                        p += __builtin_ctzll(other) / 8;
                        break;
                    }
                    p += 8;
                }
                while (p != end && *p == ' ') ++p;
            } else if (c == '\t' || c == '\n' || c == '\r') {
                ++p;
            } else if (c == '#') {
                auto newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                p = newline != nullptr ? newline : end;
            } else {
                break;
            }
        }
        p_ = p;
    }

    std::string_view run(unsigned char cls) {
        const char* const start = p_;
        const char* p = start;
        const char* const end = end_;
        while (p != end && is(*p, cls)) ++p;
        p_ = p;
        return std::string_view(start, static_cast<std::size_t>(p - start));
    }

    void expect(char c) {
        skipSpace();
        if (p_ == end_ || *p_ != c) refuse(p_, std::string("expected '") + c + "'");
        ++p_;
    }

    // A bare identifier or a quoted name; the bound it adds to the dump.
    std::string_view name(std::size_t& bound) {
        skipSpace();
        if (p_ != end_ && *p_ == '"') {
            std::string_view text = quoted();
            bound = 2 + 4 * text.size();
            return text;
        }
        if (p_ == end_ || !is(*p_, NameStart)) refuse(p_, "expected a name");
        std::string_view text = run(NameChar);
        bound = text.size() + 2;
        return text;
    }

    std::string_view quoted() {
        const char* open = p_;
        const char* const start = open + 1;
        const char* p = start;
        const char* const end = end_;
        while (p != end && *p != '"' && *p != '\\' && *p != '\n') ++p;
        if (p == end || *p == '\n') refuse(open, "unterminated string");
        if (*p == '\\') refuse(p, "escapes are not handled by the floor");
        p_ = p + 1;
        return std::string_view(start, static_cast<std::size_t>(p - start));
    }

    // After a value: true when an operator follows, making it an
    // expression; inside a 3-vector, line breaks and comments may come
    // between.
    bool continuesAsExpression(bool bracketed) {
        if (p_ == end_) return false;
        char c = *p_;
        if (c == ' ' || c == '\t' || (bracketed && (c == '\n' || c == '\r' || c == '#'))) {
            if (bracketed) {
                skipSpace();
            } else {
                while (p_ != end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
            }
            return p_ != end_ && is(*p_, Operator);
        }
        return is(c, Operator);
    }

    // A copy of the reader's dropPlus, so that a change to it moves ours, not the floor.
    static bool dropPlus(std::string_view& text) {
        if (text.empty() || text[0] != '+') return true;
        text.remove_prefix(1);
        return !text.empty() && text[0] != '-' && text[0] != '+';
    }

    std::string_view number(Type type) {
        const char* at = p_;
        std::string_view text = run(LiteralChar);
        std::string_view digits = text;
        if (text.empty() || !dropPlus(digits) || digits.empty()) refuse(at, "expected a number");
        const char* last = digits.data() + digits.size();
        if (type == Type::Int) {
            int value;
            auto [end, error] = std::from_chars(digits.data(), last, value);
            if (error != std::errc() || end != last) refuse(at, "not an int");
        } else {
            double value;
            auto [end, error] = std::from_chars(digits.data(), last, value, std::chars_format::general);
            if (error != std::errc() || end != last) refuse(at, "not a double");
            std::string_view magnitude = digits[0] == '-' ? digits.substr(1) : digits;
            if (magnitude.empty() ||
                (!isDigit(magnitude[0]) && magnitude[0] != '.' && magnitude != "inf" && magnitude != "nan"))
                refuse(at, "not a double");
            if (type == Type::Double && p_ + 1 < end_ && *p_ == ',' && isDigit(p_[1]))
                refuse(at, "a decimal comma");
        }
        if (continuesAsExpression(type == Type::Vector)) refuse(at, "expressions are not handled by the floor");
        return text;
    }

    std::string_view value(Type type) {
        const char* at = p_;
        switch (type) {
        case Type::Bool: {
            std::string_view text = run(LiteralChar);
            if (text == "true" || text == "1") return "1";
            if (text == "false" || text == "0") return "0";
            refuse(at, "not a bool");
        }
        case Type::String:
            if (p_ == end_ || *p_ != '"') refuse(at, "expected a string");
            return quoted();
        case Type::Vector: {
            if (p_ == end_ || *p_ != '(') refuse(at, "expected a 3-vector");
            ++p_;
            std::size_t digits = 0;
            for (int i = 0; i < 3; ++i) {
                skipSpace();
                digits += number(Type::Vector).size();
                expect(i < 2 ? ',' : ')');
            }
            std::string_view text(at, static_cast<std::size_t>(p_ - at));
            // Stored as "(x,y,z)": only a vector written so is one span.
            if (text.size() != digits + 4) refuse(at, "blanks inside a 3-vector are not handled by the floor");
            return text;
        }
        default: return number(type);
        }
    }

    void push(Kind kind, Type type, std::string_view name, std::string_view value) {
        out_.push_back(Token{name.data(), value.data(), static_cast<std::uint32_t>(name.size()),
                             static_cast<std::uint32_t>(value.size()), kind, type});
    }

    void moduleHeader(const char* at, std::size_t depth) {
        if (depth >= limits.maxNesting) refuse(at, "nested too deep");
        if (++modules_ > limits.maxModules) refuse(at, "too many modules");
        std::size_t bound;
        std::string_view text = name(bound);
        grow(at, 2 * indentOf(depth) + 12 + bound);
        expect('{');
        open_.push_back(out_.size());
        push(Kind::Open, Type::Bool, text, {});
    }

    void grow(const char* at, std::size_t bound) {
        dumpBound_ += bound;
        if (dumpBound_ > limits.maxFileSize) refuse(at, "the dump would pass the file size limit");
    }

    const char* const begin_;
    const char* p_;
    const char* const end_;
    std::vector<Token>& out_;
    // Indexes of the Open tokens of the blocks still open.
    std::vector<std::size_t> open_;
    std::size_t modules_ = 0;
    std::size_t dumpBound_ = 0;
};

void Tokeniser::run() {
    if (std::memchr(begin_, '\0', static_cast<std::size_t>(end_ - begin_)) != nullptr)
        refuse(begin_, "zero byte in the file");
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    skipSpace();
    const char* at = p_;
    if (run(NameChar) != "module") refuse(at, "expected 'module'");
    moduleHeader(at, 0);
    // Daughters counted for each open block, beside open_.
    std::vector<std::uint32_t> daughters(1, 0);
    while (!open_.empty()) {
        skipSpace();
        if (p_ == end_) refuse(p_, "unterminated block");
        at = p_;
        if (*p_ == '}') {
            ++p_;
            out_[open_.back()].valueLength = daughters.back();
            open_.pop_back();
            daughters.pop_back();
            push(Kind::Close, Type::Bool, {}, {});
            continue;
        }
        if (!is(*p_, NameStart)) refuse(p_, "expected a property, 'module' or '}'");
        Word word = classify(run(NameChar));
        std::size_t depth = open_.size();
        if (word == Word::Module) {
            ++daughters.back();
            moduleHeader(at, depth);
            daughters.push_back(0);
            continue;
        }
        if (word == Word::Include || word == Word::Constant)
            refuse(at, "includes and constants are not handled by the floor");
        if (word == Word::Other) refuse(at, "unknown keyword");
        Type type = static_cast<Type>(word);
        std::size_t bound;
        std::string_view key = name(bound);
        expect('=');
        skipSpace();
        std::string_view text = value(type);
        if (type != Type::Int && type != Type::Double && continuesAsExpression(false))
            refuse(at, "not an expression");
        std::size_t valueBound = type == Type::Bool ? 5 : type == Type::String ? 2 + 4 * text.size() : text.size();
        grow(at, indentOf(depth) + 16 + bound + valueBound);
        push(Kind::Property, type, key, text);
    }
    skipSpace();
    if (p_ != end_) refuse(p_, "expected the end of the file");
}

__attribute__((noinline)) void tokenise(const std::string& text, std::vector<Token>& tokens) {
    tokens.clear();
    Tokeniser(text, tokens).run();
}

// --- Building the tree -----------------------------------------------------------

constexpr PropertyMap KelmModule::*maps[] = {&KelmModule::boolProperties, &KelmModule::intProperties,
                                             &KelmModule::stringProperties, &KelmModule::doubleProperties,
                                             &KelmModule::hep3VectorProperties};

__attribute__((noinline)) std::unique_ptr<KelmModule> layout(const std::vector<Token>& tokens) {
    std::unique_ptr<KelmModule> root;
    std::vector<KelmModule*> open;
    for (const Token& token : tokens) {
        switch (token.kind) {
        case Kind::Open: {
            auto* module = new KelmModule();
            if (open.empty()) {
                root.reset(module);
            } else {
                // Room was made when the parent opened.
                open.back()->daughters.push_back(module);
                module->parent = open.back();
            }
            module->name.assign(token.name, token.nameLength);
            module->daughters.reserve(token.valueLength);
            open.push_back(module);
            break;
        }
        case Kind::Property: {
            PropertyMap& map = open.back()->*maps[static_cast<int>(token.type)];
            std::size_t before = map.size();
            // A dump lists each map in name order: every entry goes last.
            map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(token.name, token.nameLength),
                             std::forward_as_tuple(token.value, token.valueLength));
            if (map.size() == before)
                throw Refused("duplicate property " + std::string(token.name, token.nameLength));
            break;
        }
        case Kind::Close: open.pop_back(); break;
        }
    }
    return root;
}

// --- Formatting ------------------------------------------------------------------

const char spaces[] = "                                                                ";
constexpr std::size_t keywordColumn = 11;

// The start of every property line, by indentation level and type: the
// indentation and the keyword padded to the name column, in one piece.
struct LineStarts {
    char text[17][5][64 + keywordColumn];
    LineStarts() {
        const char* const keywords[] = {"bool       ", "int        ", "string     ", "double     ", "hep3vector "};
        for (std::size_t level = 0; level <= 16; ++level)
            for (int type = 0; type < 5; ++type) {
                std::memset(text[level][type], ' ', 4 * level);
                std::memcpy(text[level][type] + 4 * level, keywords[type], keywordColumn);
            }
    }
};
const LineStarts lineStarts;

// A name the dump writes bare: an identifier that is not a keyword
// ('constant' stays bare).  The dump's rule written out here, not called,
// so that a change to the dump's name test moves ours, not the floor.
bool bare(std::string_view name) {
    if (name.empty() || !is(name[0], NameStart)) return false;
    for (char c : name)
        if (!is(c, NameChar)) return false;
    if ((name.size() == 4 && name == "true") || (name.size() == 5 && name == "false")) return false;
    Word word = classify(name);
    return word == Word::Other || word == Word::Constant;
}

// A string the dump writes without escapes: the dump's escape class
// written out here, as the name test above.
bool plainString(const std::string& text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
}

struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

inline bool hasProperties(const KelmModule& node) {
    for (auto map : maps)
        if (!(node.*map).empty()) return true;
    return false;
}

// Calls visit(node, depth) on entering each node and close(node, depth)
// on leaving each that has a block, in dump order, without recursion.
template <typename Visit, typename Close>
void walk(const KelmModule& root, std::vector<std::pair<const KelmModule*, std::size_t>>& open, Visit&& visit,
          Close&& close) {
    open.clear();
    auto start = [&](const KelmModule& node) {
        if (visit(node, open.size())) open.emplace_back(&node, 0);
    };
    start(root);
    while (!open.empty()) {
        auto& [node, next] = open.back();
        if (next < node->daughters.size()) {
            start(*node->daughters[next++]);
            continue;
        }
        open.pop_back();
        close(open.size());
    }
}

__attribute__((noinline)) Buffer format(const KelmModule& root) {
    std::vector<std::pair<const KelmModule*, std::size_t>> open;
    std::size_t size = 0;
    walk(
        root, open,
        [&size](const KelmModule& node, std::size_t depth) {
            if (!bare(node.name)) throw Refused("quoted names are not handled by the floor");
            bool block = !node.daughters.empty() || hasProperties(node);
            size += indentOf(depth) + 7 + node.name.size() + (block ? 3 : 5);
            std::size_t line = indentOf(depth + 1) + keywordColumn + 4;
            for (int type = 0; type < 5; ++type) {
                for (const auto& [name, text] : node.*maps[type]) {
                    if (!bare(name)) throw Refused("quoted names are not handled by the floor");
                    std::size_t value = text.size();
                    if (type == 0) {
                        if (text.size() != 1 || (text[0] != '1' && text[0] != '0'))
                            throw Refused("a bool text that is not 1 or 0");
                        value = text[0] == '1' ? 4 : 5;
                    } else if (type == 2) {
                        if (!plainString(text)) throw Refused("escapes are not handled by the floor");
                        value += 2;
                    }
                    size += line + name.size() + value;
                }
            }
            return block;
        },
        [&size](std::size_t depth) { size += indentOf(depth) + 2; });

    Buffer out{std::unique_ptr<char[]>(new char[size]), size};
    char* p = out.bytes.get();
    auto put = [&p](const char* text, std::size_t length) {
        std::memcpy(p, text, length);
        p += length;
    };
    walk(
        root, open,
        [&put, &p](const KelmModule& node, std::size_t depth) {
            put(spaces, indentOf(depth));
            put("module ", 7);
            put(node.name.data(), node.name.size());
            if (node.daughters.empty() && !hasProperties(node)) {
                put(" { }\n", 5);
                return false;
            }
            put(" {\n", 3);
            std::size_t level = std::min<std::size_t>(depth + 1, 16);
            for (int type = 0; type < 5; ++type) {
                for (const auto& [name, text] : node.*maps[type]) {
                    put(lineStarts.text[level][type], 4 * level + keywordColumn);
                    put(name.data(), name.size());
                    put(" = ", 3);
                    if (type == 0) {
                        if (text[0] == '1')
                            put("true", 4);
                        else
                            put("false", 5);
                    } else if (type == 2) {
                        *p++ = '"';
                        put(text.data(), text.size());
                        *p++ = '"';
                    } else {
                        put(text.data(), text.size());
                    }
                    *p++ = '\n';
                }
            }
            return true;
        },
        [&put](std::size_t depth) {
            put(spaces, indentOf(depth));
            put("}\n", 2);
        });
    if (p != out.bytes.get() + size) throw std::logic_error("the counted size is not the written size");
    return out;
}

// --- Timing ----------------------------------------------------------------------

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Fewer repetitions for a pass that takes long once, as bench.py has it.
int repsFor(double seconds, int reps) {
    if (seconds < 0.5) return reps;
    if (seconds < 2.0) return std::min(reps, 3);
    if (seconds < 8.0) return std::min(reps, 2);
    return 1;
}

// Best seconds per pass: loops long enough to take `minTime`, best of
// `reps`.  What a pass makes is kept until the clock stops, so freeing it
// is not counted, as bench.py keeps what it times.
template <typename Pass>
double best(Pass pass, int reps, double minTime) {
    using Made = decltype(pass());
    auto loop = [&pass](std::size_t n) {
        std::vector<Made> made;
        made.reserve(n);
        double t0 = now();
        for (std::size_t i = 0; i < n; ++i) made.push_back(pass());
        return now() - t0;
    };
    std::size_t n = 1;
    double elapsed;
    while ((elapsed = loop(n)) < minTime) n *= 2;
    double per = elapsed / static_cast<double>(n);
    double fastest = per;
    n = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(minTime / per)));
    int total = repsFor(per * static_cast<double>(n), reps);
    for (int i = 1; i < total; ++i) fastest = std::min(fastest, loop(n) / static_cast<double>(n));
    return fastest;
}

template <typename Pass>
double once(Pass pass, decltype(pass())& kept) {
    double t0 = now();
    kept = pass();
    return now() - t0;
}

std::size_t countModules(const std::vector<Token>& tokens) {
    return static_cast<std::size_t>(
        std::count_if(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == Kind::Open; }));
}

struct Options {
    int reps = 5;
    double minTime = 0.2;
    bool checkOnly = false;
    std::string profile;
    long calls = 1;
    std::string file;
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "module_floors: %s\nusage: module_floors [--reps N] [--min-time SECONDS] [--check-only] FILE\n"
                 "       module_floors --profile read|tokenise|layout|format [--calls N] FILE\n",
                 why.c_str());
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " takes a value");
            return argv[++i];
        };
        if (arg == "--reps") {
            options.reps = std::atoi(next().c_str());
        } else if (arg == "--min-time") {
            options.minTime = std::atof(next().c_str());
        } else if (arg == "--check-only") {
            options.checkOnly = true;
        } else if (arg == "--profile") {
            options.profile = next();
        } else if (arg == "--calls") {
            options.calls = std::atol(next().c_str());
        } else if (!arg.empty() && arg[0] == '-') {
            usage("unknown option " + arg);
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            usage("one file only");
        }
    }
    if (options.file.empty()) usage("no file given");
    if (options.reps < 1 || options.minTime < 0 || options.calls < 1) usage("bad --reps, --min-time or --calls");
    return options;
}

void check(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("check failed: " + what);
}

// A fixed amount of one pass, for callgrind, which counts inside the
// pass's own function.
void profile(const Options& options) {
    std::string text = readFile(options.file);
    std::vector<Token> tokens;
    tokenise(text, tokens);
    std::unique_ptr<KelmModule> tree = layout(tokens);
    for (long i = 0; i < options.calls; ++i) {
        if (options.profile == "read") {
            readFile(options.file);
        } else if (options.profile == "tokenise") {
            tokenise(text, tokens);
        } else if (options.profile == "layout") {
            layout(tokens);
        } else if (options.profile == "format") {
            format(*tree);
        } else {
            usage("unknown pass " + options.profile);
        }
    }
    std::printf("RESULT {\"modules\": %zu}\n", countModules(tokens));
}

void measure(const Options& options) {
    const std::string& file = options.file;
    std::vector<Token> tokens;
    // The first pass of each, in a fresh process: the allocator has not
    // grown yet and the file comes from the disk as far as the kernel lets
    // it go.
    dropCachedPages(file);
    std::string text;
    double coldRead = once([&] { return readFile(file); }, text);
    double t0 = now();
    tokenise(text, tokens);
    double coldTokenise = now() - t0;
    std::unique_ptr<KelmModule> built;
    double coldLayout = once([&] { return layout(tokens); }, built);
    std::unique_ptr<KelmModule> library = std::make_unique<KelmModule>(file);
    Buffer formatted;
    double coldFormat = once([&] { return format(*library); }, formatted);

    std::string dump = library->dumpText();
    check(dump == text, "the library's dump of " + file + " is not the file");
    check(VARN::treesEqual(*built, *library), "the tree built from the tokens of " + file + " is not the library's");
    check(built->dumpText() == text, "the tree built from the tokens of " + file + " does not dump to the file");
    check(std::string_view(formatted.bytes.get(), formatted.size) == dump,
          "the formatted text of " + file + " is not the library's dump");
    std::size_t modules = countModules(tokens);
    if (options.checkOnly) {
        std::printf("RESULT {\"modules\": %zu, \"bytes\": %zu}\n", modules, text.size());
        return;
    }
    built.reset();
    formatted = Buffer();
    double read = best([&] { return readFile(file); }, options.reps, options.minTime);
    double tokeniseTime = best(
        [&] {
            tokenise(text, tokens);
            return 0;
        },
        options.reps, options.minTime);
    double layoutTime = best([&] { return layout(tokens); }, options.reps, options.minTime);
    double formatTime = best([&] { return format(*library); }, options.reps, options.minTime);
    std::printf(
        "RESULT {\"modules\": %zu, \"bytes\": %zu, \"read\": %.9g, \"tokenise\": %.9g, \"layout\": %.9g, "
        "\"format\": %.9g, \"cold_read\": %.9g, \"cold_tokenise\": %.9g, \"cold_layout\": %.9g, "
        "\"cold_format\": %.9g}\n",
        modules, text.size(), read, tokeniseTime, layoutTime, formatTime, coldRead, coldTokenise, coldLayout,
        coldFormat);
}

}  // namespace floors

int main(int argc, char** argv) {
    floors::Options options = floors::parseOptions(argc, argv);
    try {
        if (!options.profile.empty())
            floors::profile(options);
        else
            floors::measure(options);
    } catch (const floors::Refused& refused) {
        std::fprintf(stderr, "module_floors: %s: refused: %s\n", options.file.c_str(), refused.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "module_floors: %s: %s\n", options.file.c_str(), error.what());
        return 1;
    }
    return 0;
}
