// The reader: module file text into a tree.  A FileParser reads one file
// with an explicit stack of open blocks, so only includes recurse; the
// Reader resolves includes (where a file is looked for, cycles, the chain
// shown in messages) and holds the whole read to its ReadLimits, keeping
// the bound on the tree's dump as it goes so that the dump of every tree
// it returns reads back.  A value may be an expression, and a block may
// define constants for later expressions: Expressions.h reads and
// evaluates them, the parser keeps each file's constants by block.  Relies
// on FileSources.cpp for the bytes of every file, PropertyTypes.h for the
// keywords and maps, ValueText.h for values and DumpLayout.h for the
// layout the bound counts.  When asked, it tells a ReadObserver
// (ModuleSources.h) where each statement stands, and stores a property in
// the tree only where the observer lets it; a plain read has none, and
// tests for it once a statement.
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "KelmModule.h"
#include "ModuleTextFileIO.h"
#include "detail/DumpLayout.h"
#include "detail/Expressions.h"
#include "detail/ModuleSources.h"
#include "detail/PropertyTypes.h"
#include "detail/ValueText.h"

namespace VARN {

namespace fs = std::filesystem;

namespace {

using namespace detail;

// A file name is shown whole in messages up to the longest path a system
// takes, so that every real one is.
constexpr std::size_t pathExcerptLength = 4096;

std::string quotedPath(std::string_view path) { return "'" + excerpt(path, pathExcerptLength) + "'"; }

struct OpenFile {
    std::string shown;     // the path as it appears in messages
    std::string identity;  // the same for every path to the same file
};

class Reader;

// Parses one file.  Nesting is handled with an explicit stack, so only
// includes recurse, and those are bounded by maxIncludeDepth.
class FileParser {
public:
    // `depth`: where the file's root stands in the whole tree, 0 for the
    // top-level file.
    FileParser(Reader& reader, const std::string& text, const std::string& file, std::size_t depth,
               ReadObserver* observer)
        : reader_(reader), text_(text), file_(file), begin_(text.data()), end_(text.data() + text.size()),
          depth_(depth), origin_(startsWithMark(text, 0) ? byteOrderMark.size() : 0), observer_(observer) {}

    std::size_t origin() const { return origin_; }

    std::unique_ptr<KelmModule> parse();

    const std::string& file() const { return file_; }
    // "file:line:column" of offset `at`.  Counting lines takes a scan from
    // the start of the file, so it is done for messages only: run at every
    // include, it would make a file of n includes cost n^2.
    std::string where(std::size_t at) const;

private:
    struct Frame {
        KelmModule* module;
        std::size_t brace;  // offset of the '{' that opened the block
        std::size_t depth;  // of the module in the whole tree, the root of the read at 0
        std::size_t line;   // propertyLineBound(depth)
        std::size_t firstDaughter;  // where the block's daughters start in daughters_
    };

    // Hands the daughters read in the block of `frame` to its module, which
    // takes ownership of them, as the block closes.
    void adoptDaughters(const Frame& frame);

    [[noreturn]] void fail(std::size_t at, const std::string& message) const;
    std::string found(std::size_t at) const;

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    // The fast and slow halves below each name the bench row (make bench)
    // that pays for the split.
    //
    // Most calls find the next token where they start, or after one blank:
    // those return here, and the rest go on out of line.  Before every
    // token of a file: row "load KelmModule(file), nodes/s; floor: tokenise + layout".
    void skipSpace() {
        const char* p = begin_ + pos_;
        if (!isSpaceStart(*p)) return;
        if (*p == ' ' && !isSpaceStart(p[1])) {
            ++pos_;
            return;
        }
        skipMoreSpace(p);
    }
    // Out of line, so that skipSpace() stays small enough to be inlined.
    [[gnu::noinline]] void skipMoreSpace(const char* from);
    std::string_view word();
    std::string_view literal();
    // A quoted string's value: the bytes between the quotes as they stand
    // in the file when it holds no escape, and otherwise decoded into
    // `decoded`, which the result then views.
    std::string_view quoted(std::string& decoded);
    // Sets `bound` to what the name can cost in the dump.  The result views
    // the file text or nameText_, until the next name is read.  A bare name
    // is read here, a quoted one, or the error where none stands, by
    // nameNotBare().  Every module and property name: row
    // "load KelmModule(file), nodes/s; floor: tokenise + layout".
    std::string_view name(const char* what, std::size_t& bound) {
        skipSpace();
        if (!isNameStart(begin_[pos_])) return nameNotBare(what, bound);
        std::string_view text = word();
        bound = nameBound(text, true);
        return text;
    }
    std::string_view nameNotBare(const char* what, std::size_t& bound);
    void expect(char c, const char* what) {
        skipSpace();
        if (begin_[pos_] != c) missing(what);
        ++pos_;
    }
    // Fails where expect() did not find what it names: out of line, so
    // that expect() is inlined at every '{', ',' and ')' of a file (row
    // "load KelmModule(file), nodes/s; floor: tokenise + layout").
    [[noreturn]] void missing(const char* what) const;
    // expect() straight after name() has read `name`, at every '=' and the
    // '{' of a module; the failure out of line in missingAfterName() (row
    // "load KelmModule(file), nodes/s; floor: tokenise + layout").
    void expectAfterName(char c, const char* what, std::string_view name);
    [[noreturn]] void missingAfterName(const char* what, std::size_t nameEnd, std::size_t length) const;
    // Fails, saying that the name at `at` must be quoted, when the text at
    // `from` goes on with a byte a bare name cannot hold.  A constant's
    // name cannot be quoted: `constant` names it so.
    void refuseUnquoted(std::size_t at, std::size_t from, const char* unquotable = nullptr) const;
    // Fails at the double `before` read at `at`, which a ',' and a digit
    // follow.
    [[noreturn]] void decimalComma(std::size_t at, std::string_view before);
    std::unique_ptr<KelmModule> moduleHeader(std::size_t at, std::size_t depth);
    // Adds to the bound on the dump of the whole read, and refuses the read
    // at `at` when the bound passes the limit; the check is on every
    // property, so the refusal is out of line (row
    // "load KelmModule(file), nodes/s; floor: tokenise + layout").
    void growDump(std::size_t at, std::size_t bound);
    [[noreturn]] void dumpTooLarge(std::size_t at) const;
    void property(Frame& frame, PropertyType type, std::size_t start);
    void constant(const Frame& frame, std::size_t start);
    std::size_t firstDefinition(const Frame& frame, PropertyType type, const std::string& key, std::size_t limit);
    // The text to store for a value of `type`: it views the file text where
    // the value stands there as it is stored, and otherwise the members
    // below, until the next value is read.
    std::string_view value(PropertyType type);
    // An int, a double, or with type Vector a 3-vector's component: a plain
    // number as written, or the value of an expression as the property
    // store writes it, in `evaluated`, which the result then views.
    std::string_view number(PropertyType type, std::string& evaluated);
    // number() for a double or a component that starts with the plain
    // number [at, end), `parsed`, and goes on as an expression: its value
    // when the expression is of the forms evaluateDirectly() takes, and
    // otherwise false, with nothing read.
    bool direct(std::size_t at, std::size_t end, double parsed, PropertyType type, std::string& evaluated);
    // number() for a value that is not a plain number of its type: number()
    // takes plain numbers inline (row
    // "load, plain numbers, nodes/s (within 5% of before expressions)"),
    // the rest reads again from the start here (row
    // "load, every double and component value*mm, per node").
    std::string_view notPlain(PropertyType type, std::string& evaluated);
    // A ',' and a digit follow: a decimal comma.
    bool commaThenDigit() const;
    // Skips the blanks after a value (and line breaks and comments too,
    // inside a 3-vector); true when an operator or a '(' follows, which
    // makes the value the start of an expression.
    // Inline, as most values end their line or their component; blanks
    // after a value go on out of line in continuesAfterSpace() (row
    // "load, plain numbers, nodes/s (within 5% of before expressions)").
    bool continuesAsExpression(bool bracketed = false);
    bool continuesAfterSpace(bool bracketed);
    // Fails at the bool, string or 3-vector at `at`, which an operator
    // follows.
    [[noreturn]] void notAnExpression(PropertyType type, std::size_t at) const;
    Expression expression(std::size_t at, bool bracketed);
    // The value of the expression at `at`, for a double, a component or a
    // constant, which need no more of it.
    double doubleExpression(std::size_t at, bool bracketed);
    // Fails at the double `text` read at `at`, saying why it is not one.
    [[noreturn]] void notADouble(std::size_t at, std::string_view text);
    void include(const Frame& frame, std::size_t start);

    // Observing is rare and its calls are kept out of the way of a plain
    // read's code.
    bool observing() const { return __builtin_expect(observer_ != nullptr, 0); }
    // Hands the observer the property `name` whose statement starts at
    // `start`, its name at `nameAt` and its value at `valueAt`, its value
    // `text` as value() gave it; whether the tree stores it too.  Fails at
    // a duplicate the observer finds.
    [[gnu::cold, gnu::noinline]] bool observeProperty(const Frame& frame, PropertyType type, std::string_view name,
                                                      std::size_t start, std::size_t nameAt, std::size_t valueAt,
                                                      std::string_view text);
    [[gnu::cold, gnu::noinline]] void recordComponent(int i, std::size_t from, std::string_view text);
    // Whether number() took `text` as a plain number: it then views the file.
    bool plain(std::string_view text) const { return text.data() >= begin_ && text.data() < end_; }
    // The end of the number `text` that value() has just read, which views
    // the file where it was written as it is stored.
    std::size_t numberEnd(std::string_view text) const {
        return plain(text) ? static_cast<std::size_t>(text.data() + text.size() - begin_) : pos_;
    }

    Reader& reader_;
    const std::string& text_;
    const std::string& file_;
    // The scanning loops run on local cursors between these two rather than
    // on text_[pos_]: through the reference and the member the compiler
    // would reload both for every byte.  *end_ is the zero byte that ends
    // every std::string, and parse() refuses a file with a zero byte before
    // it, so a loop over a class of bytes that leaves out the zero byte
    // stops at the end without testing for it.
    const char* const begin_;
    const char* const end_;
    const std::size_t depth_;
    // Where line 1, column 1 is: after a byte-order mark at the start.
    const std::size_t origin_;
    // Told where every statement stands, or null.
    ReadObserver* const observer_;
    std::size_t pos_ = origin_;
    // Where each component of the last 3-vector read starts and ends in the
    // file, and whether it is a plain number, kept for the observer only;
    // and where the vector ends.
    WrittenNumber components_[3] = {};
    std::size_t vectorEnd_ = 0;
    // The file's own constants: an included file sees none of its
    // includer's.
    ConstantScopes constants_;
    // Set while a block is read again for a message: its values are
    // skipped, not evaluated, as its constants are not defined again.
    bool rereading_ = false;
    // The texts of the values of expressions in the value being read, one
    // for each 3-vector component.
    std::string evaluated_[3];
    // Decoded names and string values with escapes, and 3-vectors not
    // written in the stored form: texts that are not in the file as they
    // are stored.  Kept from value to value, their room is reused.
    std::string nameText_;
    std::string stringText_;
    std::string vectorText_;
    // The daughters of the open blocks, in order, the innermost block's
    // last.  They are owned here until their parent's block closes: the
    // count of a module's daughters is known only then, and the module's
    // list is made once, at that size, rather than grown a daughter at a
    // time.  An error part way through deletes them with the parser.
    std::vector<std::unique_ptr<KelmModule>> daughters_;
};

class Reader {
public:
    Reader(ModuleFileSource& source, const ReadLimits& limits) : limits(limits), source_(source) {}

    std::unique_ptr<KelmModule> readTop(const std::string& name);
    // `owned`, when not null, is `text`, which the reader may give away
    // once it is read.
    std::unique_ptr<KelmModule> parseTop(const std::string& text, const std::string& file,
                                         std::string* owned = nullptr);
    // Called by `from` at the include directive at offset `at`; the
    // included root will stand at `depth` in the whole tree.
    std::unique_ptr<KelmModule> include(const std::string& name, const FileParser& from, std::size_t at,
                                        std::size_t depth);

    // Told where each part of the tree comes from, when the read is watched.
    ReadObserver* observer = nullptr;

    // What the whole read has taken so far, held against the limits by the
    // parsers of all its files.
    const ReadLimits& limits;
    std::size_t modules = 0;
    std::size_t dumpBound = 0;  // ModuleTextFileIO::dumpBound of the tree built so far
    std::size_t bytes = 0;
    // The one evaluator of the read, shared by its files.  They cannot see
    // each other's constants through it: every name of an expression is
    // checked against its file's constants before the evaluator is asked.
    EvaluatorSlot evaluator;

private:
    // `identity` for the observer; `included` when an include asked for the file.
    std::unique_ptr<KelmModule> parseFile(const std::string& text, const std::string& shown, std::size_t depth,
                                          const std::string& identity, bool included, std::string* owned);
    // Finds and loads `name`; false with every place tried listed when it
    // is nowhere.  A file that is there but unreadable throws.
    // `at` makes the "file:line:column" of the request, for the message.
    bool locate(const std::string& name, const std::string* from, const std::function<std::string()>& at,
                std::string& shown, std::string& contents, std::string& tried);

    ModuleFileSource& source_;
    std::vector<OpenFile> chain_;
};

std::string lineColumn(const std::string& text, std::size_t from, std::size_t at) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = from; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

std::string FileParser::where(std::size_t at) const { return file_ + ":" + lineColumn(text_, origin_, at); }

void FileParser::fail(std::size_t at, const std::string& message) const {
    throw ModuleFileError(where(at) + ": " + message);
}

std::string FileParser::found(std::size_t at) const { return describeAt(text_, at); }

void FileParser::skipMoreSpace(const char* from) {
    pos_ = static_cast<std::size_t>(detail::skipSpace(from, end_) - begin_);
}

std::string_view FileParser::word() {
    const char* start = begin_ + pos_;
    const char* p = start;
    while (isNameChar(*p)) ++p;
    pos_ = static_cast<std::size_t>(p - begin_);
    return std::string_view(start, static_cast<std::size_t>(p - start));
}

std::string_view FileParser::literal() {
    const char* start = begin_ + pos_;
    const char* p = start;
    while (isLiteralChar(*p)) ++p;
    pos_ = static_cast<std::size_t>(p - begin_);
    return std::string_view(start, static_cast<std::size_t>(p - start));
}

std::string_view FileParser::quoted(std::string& decoded) {
    std::size_t open = pos_++;
    bool decoding = false;  // an escape has been met
    for (;;) {
        // Bytes that stand for themselves go in a run at a time.
        const char* run = begin_ + pos_;
        const char* p = run;
        while (!isStringStop(*p)) ++p;
        pos_ = static_cast<std::size_t>(p - begin_);
        // A string ends on its line: a forgotten quote is then reported at
        // the string, not at the end of the file.
        if (atEnd() || peek() == '\n')
            fail(open, "unterminated string: no closing '\"' on the line");
        char c = text_[pos_++];
        if (c == '"' && !decoding) return std::string_view(run, static_cast<std::size_t>(p - run));
        if (!decoding) decoded.clear();
        decoding = true;
        decoded.append(run, p);
        if (c == '"') return decoded;
        std::size_t escape = pos_ - 1;
        if (atEnd()) fail(open, "unterminated string: no closing '\"' on the line");
        DecodedEscape escaped = decodeEscape(std::string_view(text_).substr(pos_));
        if (escaped.status == EscapeStatus::BadHex) fail(escape, badHexEscapeMessage);
        if (escaped.status == EscapeStatus::Unknown) {
            if (peek() == '\n') fail(open, "unterminated string: no closing '\"' on the line");
            fail(escape, unknownEscapeMessage(peek(), " in a string"));
        }
        if (escaped.byte == '\0') fail(escape, "\\x00 is not allowed in a string");
        decoded += escaped.byte;
        pos_ += escaped.length;
    }
}

std::string_view FileParser::nameNotBare(const char* what, std::size_t& bound) {
    if (!atEnd() && peek() == '"') {
        std::string_view text = quoted(nameText_);
        bound = nameBound(text, isIdentifier(text));
        return text;
    }
    refuseUnquoted(pos_, pos_);
    fail(pos_, std::string("expected ") + what + " (a name or a quoted string), found " + found(pos_));
}

// What may start a statement, for the message about a word that cannot:
// "bool, int, string, double, hep3vector, constant, module, include or '}'".
std::string statementKeywords() {
    std::string list;
    for (const PropertyTypeNames& row : propertyTypeNames) list += std::string(row.keyword) + ", ";
    return list + "constant, module, include or '}'";
}

// Blanks and the punctuation of the format end a bare name where it stands.
bool endsBareName(char c) {
    switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '=': case '{': case '}': case '(': case ')': case ',': case '"':
        return true;
    default:
        return false;
    }
}

void FileParser::refuseUnquoted(std::size_t at, std::size_t from, const char* unquotable) const {
    // A '#' with a blank after it starts a comment, and a byte-order mark
    // is reported as one; any other byte straight after the name's last
    // letter (or in place of its first) was meant to be part of it.
    if (from >= text_.size() || endsBareName(text_[from]) || startsWithMark(text_, from)) return;
    if (text_[from] == '#' && (from + 1 == text_.size() || endsBareName(text_[from + 1]))) return;
    std::size_t end = from;
    while (end < text_.size() && !endsBareName(text_[end])) ++end;
    std::string_view written = std::string_view(text_).substr(at, end - at);
    const char* rule = " holds only letters, digits and '_' and does not start with a digit";
    if (unquotable != nullptr)
        fail(at, quotedInput(written) + " cannot be the name of " + unquotable + ", which" + rule);
    std::string message = quotedInput(written) + " cannot be a bare name, which" + rule + "; write it in quotes";
    if (written.size() <= inputExcerptLength) message += ": " + ModuleTextFileIO::quote(std::string(written));
    if (written.find('#') != std::string::npos) message += " (unquoted, '#' starts a comment)";
    fail(at, message);
}

void FileParser::missing(const char* what) const {
    fail(pos_, std::string("expected ") + what + ", found " + found(pos_));
}

void FileParser::expectAfterName(char c, const char* what, std::string_view name) {
    std::size_t nameEnd = pos_;
    skipSpace();
    if (atEnd() || peek() != c) missingAfterName(what, nameEnd, name.size());
    ++pos_;
}

void FileParser::missingAfterName(const char* what, std::size_t nameEnd, std::size_t length) const {
    // A quoted name ends with its quote; a bare one is the `length` bytes
    // before `nameEnd`.
    if (text_[nameEnd - 1] != '"') refuseUnquoted(nameEnd - length, nameEnd);
    fail(pos_, std::string("expected ") + what + ", found " + found(pos_));
}

std::unique_ptr<KelmModule> FileParser::moduleHeader(std::size_t at, std::size_t depth) {
    const ReadLimits& limits = reader_.limits;
    if (depth >= limits.maxNesting)
        fail(at, "modules nested deeper than " + std::to_string(limits.maxNesting) + " levels (maxNesting)");
    if (++reader_.modules > limits.maxModules)
        fail(at, "more than " + std::to_string(limits.maxModules) + " modules in one read (maxModules)");
    auto module = std::make_unique<KelmModule>();
    std::size_t bound;
    module->name = name("a module name", bound);
    growDump(at, moduleBound(depth, bound));
    expectAfterName('{', "'{'", module->name);
    if (observing()) observer_->openModule(*module, at, pos_ - 1);
    return module;
}

inline void FileParser::growDump(std::size_t at, std::size_t bound) {
    reader_.dumpBound += bound;
    if (reader_.dumpBound > reader_.limits.maxFileSize) dumpTooLarge(at);
}

void FileParser::dumpTooLarge(std::size_t at) const {
    fail(at, "the dump of the tree read so far could be larger than " + std::to_string(reader_.limits.maxFileSize) +
                 " bytes, the limit on one file (maxFileSize), and could not be read back");
}

std::unique_ptr<KelmModule> FileParser::parse() {
    if (auto zero = static_cast<const char*>(std::memchr(begin_, '\0', text_.size())))
        fail(static_cast<std::size_t>(zero - begin_), "zero byte in the file; module files are text");

    skipSpace();
    std::size_t start = pos_;
    if (atEnd() || !isNameStart(peek()) || word() != "module")
        fail(start, "expected 'module', found " + found(start));
    std::unique_ptr<KelmModule> root = moduleHeader(start, depth_);
    std::vector<Frame> open;
    open.push_back(Frame{root.get(), pos_ - 1, depth_, propertyLineBound(depth_), daughters_.size()});

    while (!open.empty()) {
        skipSpace();
        if (atEnd()) {
            const Frame& innermost = open.back();
            fail(innermost.brace,
                 "unterminated block: the '{' of module " + quotedInput(innermost.module->name) + " is never closed");
        }
        std::size_t at = pos_;
        if (peek() == '}') {
            ++pos_;
            if (observing()) observer_->closeModule(at);
            adoptDaughters(open.back());
            constants_.close(open.back().depth);
            open.pop_back();
            continue;
        }
        if (!isNameStart(peek())) {
            std::string message = "expected a property, 'constant', 'module', 'include' or '}', found " + found(at);
            if (std::strchr("+-*/^", peek()) != nullptr)
                message += "; an expression goes on to the next line only after an operator or inside parentheses";
            fail(at, message);
        }
        std::string_view word = this->word();
        Frame& frame = open.back();
        Keyword keyword = classify(word);
        if (isTypeKeyword(keyword)) {
            property(frame, typeOf(keyword), at);
            continue;
        }
        switch (keyword) {
        case Keyword::Module: {
            std::size_t depth = frame.depth + 1;
            std::unique_ptr<KelmModule> child = moduleHeader(at, depth);
            KelmModule* module = child.get();
            daughters_.push_back(std::move(child));
            open.push_back(Frame{module, pos_ - 1, depth, propertyLineBound(depth), daughters_.size()});
            break;
        }
        case Keyword::Include: include(frame, at); break;
        case Keyword::Constant: constant(frame, at); break;
        default:
            // A unit after a number, as in "12 mm", ends up here.
            if (meaningOf(word).kind == NameKind::Unit)
                fail(at, quotedInput(word) + " is a unit and stands where a property, 'constant', 'module', 'include'"
                         " or '}' is due; a value in a unit is written with *, as in 12*" + std::string(word));
            fail(at, "unknown keyword " + quotedInput(word) + "; expected " + statementKeywords() +
                         " (keywords are lower-case)");
        }
    }

    skipSpace();
    if (!atEnd())
        fail(pos_, "expected end of file after module " + quotedInput(root->name) + " (one module per file), found " +
                       found(pos_));
    return root;
}

void FileParser::property(Frame& frame, PropertyType type, std::size_t start) {
    skipSpace();
    std::size_t nameAt = pos_;
    std::size_t bound;
    std::string_view key = name("a property name", bound);
    expectAfterName('=', "'='", key);
    skipSpace();
    std::size_t valueAt = pos_;
    std::string_view text = value(type);
    // A number has seen to this already, as an operator may go on with it.
    if (type != PropertyType::Int && type != PropertyType::Double && continuesAsExpression())
        notAnExpression(type, valueAt);
    // The reader stores only texts that the dump writes as they stand,
    // apart from strings, which are quoted, and bools, spelt out.
    growDump(start, frame.line + bound +
                        valueBound(readForm(type), text.size()));
    if (observing() && !observeProperty(frame, type, key, start, nameAt, valueAt, text)) return;
    KelmModule& module = *frame.module;
    PropertyMap& properties = module.properties(type);
    // Every property of the module comes from this block, so its map is
    // also the record of what the block has defined.  The entry is made
    // from the two texts in place.  Files written by a dump list each
    // type's names in order, so the end is tried first: the map then takes
    // one comparison where the name is new, and searches as it would have
    // where it is not last, finding a duplicate wherever it stands.
    std::size_t before = properties.size();
    properties.emplace_hint(properties.end(), std::piecewise_construct, std::forward_as_tuple(key),
                            std::forward_as_tuple(text));
    if (properties.size() == before) {
        // firstDefinition() reads names again, over the one `key` may view.
        std::string duplicate(key);
        fail(nameAt, "duplicate " + std::string(keywordOf(type)) + " property " + quotedInput(duplicate) +
                         " in module " + quotedInput(module.name) + "; first defined at " +
                         where(firstDefinition(frame, type, duplicate, start)));
    }
}

bool FileParser::observeProperty(const Frame& frame, PropertyType type, std::string_view name, std::size_t start,
                                 std::size_t nameAt, std::size_t valueAt, std::string_view text) {
    // A plain number views the file, and what stood after it may have been
    // skipped; an expression, a bool or a string ends where the parser
    // stands, and a 3-vector where value() saw its ')'.
    ReadObserver::PropertyOutcome outcome;
    if (type == PropertyType::Vector) {
        outcome = observer_->property(type, name, text, start, nameAt, valueAt, vectorEnd_, components_);
    } else {
        WrittenNumber number{valueAt, pos_, false};
        if (type == PropertyType::Int || type == PropertyType::Double)
            number = WrittenNumber{valueAt, numberEnd(text), plain(text)};
        outcome = observer_->property(type, name, text, start, nameAt, valueAt, number.end, &number);
    }
    if (outcome.first != noSource)
        fail(nameAt, "duplicate " + std::string(keywordOf(type)) + " property " + quotedInput(name) + " in module " +
                         quotedInput(frame.module->name) + "; first defined at " + where(outcome.first));
    return outcome.store;
}

void FileParser::recordComponent(int i, std::size_t from, std::string_view text) {
    components_[i] = WrittenNumber{from, numberEnd(text), plain(text)};
}

void FileParser::adoptDaughters(const Frame& frame) {
    std::size_t first = frame.firstDaughter;
    if (first == daughters_.size()) return;
    KelmModule& module = *frame.module;
    // Once the room is there, nothing below can throw.
    module.daughters.reserve(module.daughters.size() + (daughters_.size() - first));
    for (std::size_t i = first; i < daughters_.size(); ++i) module.addDaughter(daughters_[i].release());
    daughters_.resize(first);
}

std::size_t FileParser::firstDefinition(const Frame& frame, PropertyType type, const std::string& key,
                                        std::size_t limit) {
    // Only for the message about a duplicate: the block is read again from
    // its '{' up to the duplicate, which has all been parsed once without
    // error, so nothing here can fail.  Keeping positions for every
    // property instead would cost every file that has no duplicate.
    std::size_t resume = pos_;
    pos_ = frame.brace + 1;
    rereading_ = true;
    std::size_t depth = 0;  // blocks of daughters open inside this one
    std::size_t found = limit;
    while (pos_ < limit) {
        skipSpace();
        std::size_t at = pos_;
        if (peek() == '}') {
            ++pos_;
            --depth;
            continue;
        }
        Keyword word = classify(this->word());
        std::size_t ignored;
        if (word == Keyword::Module) {
            name("a module name", ignored);
            expect('{', "'{'");
            ++depth;
        } else if (word == Keyword::Include) {
            skipSpace();
            quoted(stringText_);
        } else if (word == Keyword::Constant) {
            constant(frame, at);
        } else if (!isTypeKeyword(word)) {
            break;  // cannot happen: the block parsed
        } else {
            PropertyType defined = typeOf(word);
            skipSpace();
            std::string_view defines = name("a property name", ignored);
            expect('=', "'='");
            skipSpace();
            value(defined);
            if (depth == 0 && defined == type && defines == key) {
                found = at;
                break;
            }
        }
    }
    pos_ = resume;
    rereading_ = false;
    return found;
}

std::string_view FileParser::value(PropertyType type) {
    std::size_t at = pos_;
    switch (type) {
    case PropertyType::Bool: {
        std::string_view text = literal();
        bool isTrue = text == "true" || text == "1";
        if (!isTrue && text != "false" && text != "0") {
            if (text.empty()) fail(at, "expected true or false, found " + found(at));
            fail(at, quotedInput(text) + " is not a bool; write true or false");
        }
        return isTrue ? "1" : "0";
    }
    case PropertyType::String:
        if (atEnd() || peek() != '"') fail(at, "expected a string in double quotes, found " + found(at));
        return quoted(stringText_);
    case PropertyType::Vector: {
        if (atEnd() || peek() != '(') fail(at, "expected a 3-vector such as (0, 0, 1), found " + found(at));
        ++pos_;
        // The components are pieces of the file text, or of evaluated_.
        std::string_view components[3];
        for (int i = 0; i < 3; ++i) {
            skipSpace();
            std::size_t from = pos_;
            components[i] = number(PropertyType::Vector, evaluated_[i]);
            if (observing()) recordComponent(i, from, components[i]);
            if (i < 2) expect(',', "',' between 3-vector components");
        }
        expect(')', "')' after the third 3-vector component");
        if (observing()) vectorEnd_ = pos_;
        // A dump writes the stored form, "(x,y,z)", with nothing between the
        // pieces: that is the file's own text then.
        const char* open = begin_ + at;
        if (components[0].data() == open + 1 && components[1].data() == components[0].end() + 1 &&
            components[2].data() == components[1].end() + 1 && begin_ + pos_ == components[2].end() + 1)
            return std::string_view(open, pos_ - at);
        vectorText_.clear();
        vectorText_ += '(';
        vectorText_ += components[0];
        vectorText_ += ',';
        vectorText_ += components[1];
        vectorText_ += ',';
        vectorText_ += components[2];
        vectorText_ += ')';
        return vectorText_;
    }
    default:
        return number(type, evaluated_[0]);
    }
}

inline bool FileParser::continuesAsExpression(bool bracketed) {
    // Most values end their line, or their component.
    if (atEnd()) return false;
    char c = peek();
    if (c == ' ' || c == '\t' || (bracketed && (c == '\n' || c == '\r' || c == '#')))
        return continuesAfterSpace(bracketed);
    return isOperatorChar(c);
}

bool FileParser::continuesAfterSpace(bool bracketed) {
    if (bracketed) {
        skipSpace();
    } else {
        const char* p = begin_ + pos_;
        while (p != end_ && (*p == ' ' || *p == '\t')) ++p;
        pos_ = static_cast<std::size_t>(p - begin_);
    }
    return !atEnd() && isOperatorChar(peek());
}

void FileParser::notAnExpression(PropertyType type, std::size_t at) const {
    switch (type) {
    case PropertyType::Bool: fail(at, "a bool is true or false (or 1 or 0), not an expression");
    case PropertyType::String: fail(at, "a string is one quoted string, not an expression");
    default: break;
    }
    fail(at, "a 3-vector is not an expression; write a unit or a factor in each component, as in (0, 0, 2*m)");
}

// `text`, which is not a plain value, was meant as one number (as 1.5x or
// 0x10 are) rather than as the start of an expression (as 2-1, Pitch or
// -x are).
bool meantAsNumber(std::string_view text) {
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    return !text.empty() && (isDigit(text[0]) || text[0] == '.') && numberLength(text) == text.size();
}

// `text` is a spelling of infinity or not-a-number after one sign, or of
// not-a-number alone with `nanOnly`.
bool isSignedNotFinite(std::string_view text, bool nanOnly = false) {
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    if (meaningOf(text).kind != NameKind::NotFinite) return false;
    return !nanOnly || (text.size() == 3 && (text[0] | 0x20) == 'n');
}

inline bool FileParser::commaThenDigit() const {
    return pos_ + 1 < text_.size() && peek() == ',' && isDigit(text_[pos_ + 1]);
}

inline std::string_view FileParser::number(PropertyType type, std::string& evaluated) {
    std::size_t at = pos_;
    std::string_view text = literal();
    // Most values are plain numbers: they are taken here, and everything
    // else is read again from the start by the out-of-line path.
    int parsedInt;
    double parsed = 0;
    if (!text.empty() &&
        (type == PropertyType::Int ? parseIntText(text, parsedInt) : parseDoubleLiteral(text, parsed)) &&
        !(type == PropertyType::Double && commaThenDigit())) {
        std::size_t end = pos_;
        if (!continuesAsExpression(type == PropertyType::Vector)) return text;
        // Most expressions are a number times a unit or a constant, and
        // the number has just been read.
        if (type != PropertyType::Int && !rereading_ && direct(at, end, parsed, type, evaluated)) return evaluated;
    }
    pos_ = at;
    return notPlain(type, evaluated);
}

bool FileParser::direct(std::size_t at, std::size_t end, double parsed, PropertyType type, std::string& evaluated) {
    const LeadingNumber leading{text_[at] == '-' || text_[at] == '+' ? at + 1 : at, end, std::fabs(parsed)};
    std::size_t pos = at;
    double value;
    if (!evaluateDirectly(text_, pos, type == PropertyType::Vector, constants_, value, &leading)) return false;
    pos_ = pos;
    // A decimal comma after it: notPlain() reads the expression again and
    // says so.
    if (type == PropertyType::Double && commaThenDigit()) return false;
    evaluated.clear();
    detail::appendDouble(evaluated, value, KelmModule::precision);
    return true;
}

std::string_view FileParser::notPlain(PropertyType type, std::string& evaluated) {
    std::size_t at = pos_;
    std::string_view text = literal();
    if (!text.empty()) {
        // A '(' straight after nan would be a payload, which the format
        // does not take.
        if (type != PropertyType::Int && !atEnd() && peek() == '(' && isSignedNotFinite(text, true))
            notADouble(at, text);
        int parsedInt;
        double parsed;
        bool isDouble = parseDoubleText(text, parsed);
        // A decimal comma would otherwise leave a number that reads, and a
        // stray ',' where the next property should be.
        if (type == PropertyType::Double && isDouble && commaThenDigit()) decimalComma(at, text);
        if (!continuesAsExpression(type == PropertyType::Vector)) {
            if (type == PropertyType::Int) {
                if (parseIntText(text, parsedInt)) return text;
                std::size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
                bool allDigits = text.size() > digits;
                for (std::size_t i = digits; i < text.size(); ++i) allDigits = allDigits && isDigit(text[i]);
                if (allDigits)
                    fail(at, "int overflow: " + quotedInput(text) +
                                 " does not fit in an int (-2147483648 to 2147483647)");
                // A double may be a whole number, which an expression's
                // value then gives.
                if (!isDouble && meantAsNumber(text))
                    fail(at, quotedInput(text) + " is not an int" + productAdvice(text.substr(digits)));
            } else {
                if (isDouble) return text;
                if (meantAsNumber(text) || isSignedNotFinite(text)) notADouble(at, text);
            }
        }
        pos_ = at;
    }
    if (atEnd() || (!isLiteralChar(peek()) && peek() != '('))
        fail(at, std::string("expected ") + (type == PropertyType::Int ? "an int" : "a double") + ", found " +
                     found(at));
    if (rereading_) {
        skipExpression(text_, pos_, type == PropertyType::Vector);
        return {};
    }
    if (type != PropertyType::Int) {
        double value = doubleExpression(at, type == PropertyType::Vector);
        if (type == PropertyType::Double && commaThenDigit())
            decimalComma(at, std::string_view(text_).substr(at, pos_ - at));
        evaluated.clear();
        detail::appendDouble(evaluated, value, KelmModule::precision);
        return evaluated;
    }
    Expression value = expression(at, false);
    // Written as the property store writes the int it would be given.
    auto subject = [&value] {
        std::string text = quotedInput(value.shown);
        if (!value.lone) text += " gives " + ModuleTextFileIO::toString<double>(value.value, 17) + ", which";
        return text;
    };
    if (value.value != std::trunc(value.value)) fail(at, subject() + " is not a whole number, as an int must be");
    if (value.value < INT_MIN || value.value > INT_MAX)
        fail(at, subject() + " is out of the range of an int (-2147483648 to 2147483647)");
    evaluated = ModuleTextFileIO::toString<int>(static_cast<int>(value.value), KelmModule::precision);
    return evaluated;
}

double FileParser::doubleExpression(std::size_t at, bool bracketed) {
    std::size_t pos = at;
    double value;
    if (!evaluateDirectly(text_, pos, bracketed, constants_, value)) return expression(at, bracketed).value;
    pos_ = pos;
    return value;
}

Expression FileParser::expression(std::size_t at, bool bracketed) {
    std::size_t pos = at;
    try {
        Expression value = readExpression(text_, pos, bracketed, constants_, reader_.evaluator);
        pos_ = pos;
        return value;
    } catch (const ExpressionError& error) {
        fail(error.at, error.message);
    }
}

void FileParser::constant(const Frame& frame, std::size_t start) {
    skipSpace();
    std::size_t nameAt = pos_;
    if (atEnd() || !isNameStart(peek())) {
        if (!atEnd() && peek() != '"') refuseUnquoted(nameAt, nameAt, "a constant");
        fail(nameAt, "expected the name of the constant, a bare name such as Pitch, found " + found(nameAt));
    }
    std::string_view name = word();
    refuseUnquoted(nameAt, pos_, "a constant");
    std::string clash = reservedAs(name);
    if (!clash.empty())
        fail(nameAt, "constant " + quotedInput(name) + " " + clash + "; choose another name");
    expect('=', "'='");
    skipSpace();
    std::size_t valueAt = pos_;
    if (atEnd() || (!isLiteralChar(peek()) && peek() != '('))
        fail(valueAt, "expected the value of constant " + quotedInput(name) + ", found " + found(valueAt));
    if (rereading_) {
        skipExpression(text_, pos_, false);
        return;
    }
    double value = doubleExpression(valueAt, false);
    if (const ConstantScopes::Constant* first = constants_.define(name, value, frame.depth, nameAt))
        fail(nameAt, "constant " + quotedInput(name) + " is defined twice in module " +
                         quotedInput(frame.module->name) + "; first defined at " + where(first->at));
    if (observing()) observer_->constant(start, pos_);
}

void FileParser::notADouble(std::size_t at, std::string_view text) {
    std::string_view magnitude = text;
    double parsed = 0;
    if (dropPlus(magnitude)) {
        const char* last = magnitude.data() + magnitude.size();
        auto [end, error] = std::from_chars(magnitude.data(), last, parsed);
        if (error == std::errc::result_out_of_range && end == last)
            fail(at, quotedInput(text) + " is out of the range of a double");
        // from_chars also reads infinity, INF, NaN and nan(...): say how
        // they are written.
        if (error == std::errc() && end == last && (std::isinf(parsed) || std::isnan(parsed))) {
            std::string sign = text[0] == '-' || text[0] == '+' ? std::string(1, text[0]) : std::string();
            std::string_view written = text;
            std::string advice = "; write " + sign + (std::isnan(parsed) ? "nan" : "inf");
            if (!atEnd() && peek() == '(') {
                std::size_t close = pos_;
                while (close < text_.size() && text_[close] != ')' && text_[close] != '\n') ++close;
                written = std::string_view(text_).substr(at, close - at + (close < text_.size() && text_[close] == ')'));
                advice += ", without a payload";
            }
            fail(at, quotedInput(written) + " is not a double" + advice);
        }
    }
    fail(at, quotedInput(text) + " is not a double" + productAdvice(text[0] == '-' || text[0] == '+' ? text.substr(1) : text));
}

void FileParser::decimalComma(std::size_t at, std::string_view before) {
    ++pos_;
    std::string after(literal());
    std::string message = quotedInput(std::string(before) + "," + after) + " is not a double: the decimal point is '.'";
    std::string meant = std::string(before) + "." + after;
    double value;
    if (before.find_first_of(".eEin") == std::string_view::npos && parseDoubleText(meant, value))
        message += ", as in " + excerpt(meant);
    fail(at, message);
}

void FileParser::include(const Frame& frame, std::size_t start) {
    skipSpace();
    if (atEnd() || peek() != '"')
        fail(pos_, "expected the included file name as a quoted string, found " + found(pos_));
    std::size_t nameAt = pos_;
    std::string fileName(quoted(stringText_));
    if (fileName.empty()) fail(nameAt, "empty file name in include");
    if (observing()) observer_->include(start, nameAt, pos_);
    daughters_.push_back(reader_.include(fileName, *this, start, frame.depth + 1));
}

// Joins the shown names of the open files, then `last`.
std::string chainText(const std::vector<OpenFile>& chain, std::size_t from, const std::string& last) {
    std::string text;
    for (std::size_t i = from; i < chain.size(); ++i) text += chain[i].shown + " -> ";
    return text + last;
}

bool Reader::locate(const std::string& name, const std::string* from, const std::function<std::string()>& at,
                    std::string& shown, std::string& contents, std::string& tried) {
    std::vector<std::string> places;
    fs::path asGiven(name);
    if (from != nullptr && asGiven.is_relative()) {
        fs::path folder = fs::path(*from).parent_path();
        places.push_back(folder.empty() ? name : (folder / asGiven).string());
    }
    places.push_back(name);
    std::string root;
    if (asGiven.is_relative() && source_.configurationRoot(root))
        places.push_back((fs::path(root) / "Models" / "Configurations" / asGiven).string());

    std::vector<std::string> distinct;
    for (const std::string& place : places) {
        bool again = false;
        for (const std::string& earlier : distinct) again = again || earlier == place;
        if (!again) distinct.push_back(place);
    }
    for (const std::string& place : distinct) {
        std::string error;
        switch (source_.load(place, limits.maxFileSize, contents, error)) {
        case ModuleFileSource::Status::Loaded:
            shown = place;
            return true;
        case ModuleFileSource::Status::Failed:
            throw ModuleFileError(at() + ": cannot read module file " + quotedPath(place) + ": " + error);
        case ModuleFileSource::Status::NotFound:
            break;
        }
    }
    for (const std::string& place : distinct) tried += (tried.empty() ? "" : ", ") + excerpt(place, pathExcerptLength);
    return false;
}

std::unique_ptr<KelmModule> Reader::parseFile(const std::string& text, const std::string& shown, std::size_t depth,
                                              const std::string& identity, bool included, std::string* owned) {
    if (text.size() > limits.maxFileSize)
        throw ModuleFileError(shown + ":1:1: " +
                              ModuleFileSource::tooLarge(std::to_string(text.size()), limits.maxFileSize));
    // A file counts every time it is read: a few small files that include
    // each other twice over describe an exponential number of modules.
    bytes += text.size();
    if (bytes > limits.maxTotalBytes)
        throw ModuleFileError(shown + ":1:1: more than " + std::to_string(limits.maxTotalBytes) +
                              " bytes to parse in one read, counting a file each time it is included (maxTotalBytes)");
    FileParser parser(*this, text, shown, depth, observer);
    if (observer != nullptr) observer->beginRead(shown, identity, text, parser.origin(), included);
    std::unique_ptr<KelmModule> root = parser.parse();
    if (observer != nullptr) observer->endRead(owned);
    return root;
}

std::unique_ptr<KelmModule> Reader::readTop(const std::string& name) {
    std::string shown, contents, tried;
    std::string at = excerpt(name, pathExcerptLength) + ":1:1";
    if (name.empty()) throw ModuleFileError(at + ": empty module file name");
    // The system would silently cut the name at the zero byte, and so
    // would what(): the message shows it escaped.
    if (name.find('\0') != std::string::npos) {
        std::string shownName;
        for (char c : name) shownName += c == '\0' ? std::string("\\0") : std::string(1, c);
        throw ModuleFileError(excerpt(shownName, pathExcerptLength) + ":1:1: zero byte in the module file name");
    }
    if (!locate(name, nullptr, [&] { return at; }, shown, contents, tried))
        throw ModuleFileError(at + ": cannot find module file " + quotedPath(name) + "; tried " + tried);
    return parseTop(contents, shown, &contents);
}

std::unique_ptr<KelmModule> Reader::parseTop(const std::string& text, const std::string& file, std::string* owned) {
    chain_.assign(1, OpenFile{file, source_.identity(file)});
    return parseFile(text, file, 0, chain_.back().identity, false, owned);
}

std::unique_ptr<KelmModule> Reader::include(const std::string& name, const FileParser& from, std::size_t at,
                                            std::size_t depth) {
    std::string shown, contents, tried;
    if (!locate(name, &from.file(), [&] { return from.where(at); }, shown, contents, tried))
        throw ModuleFileError(from.where(at) + ": cannot find included file " + quotedPath(name) + "; tried " + tried);
    std::string identity = source_.identity(shown);
    for (std::size_t i = 0; i < chain_.size(); ++i)
        if (chain_[i].identity == identity)
            throw ModuleFileError(from.where(at) + ": include cycle: " + chainText(chain_, i, shown));
    if (chain_.size() >= limits.maxIncludeDepth)
        throw ModuleFileError(from.where(at) + ": includes nested deeper than " +
                              std::to_string(limits.maxIncludeDepth) + " files (maxIncludeDepth): " +
                              chainText(chain_, 0, shown));
    chain_.push_back(OpenFile{shown, identity});
    std::unique_ptr<KelmModule> module;
    try {
        module = parseFile(contents, shown, depth, identity, true, &contents);
    } catch (const ModuleFileError& error) {
        chain_.pop_back();
        throw ModuleFileError(std::string(error.what()) + "\n    included from " + from.where(at));
    }
    chain_.pop_back();
    return module;
}

}  // namespace

std::unique_ptr<KelmModule> ModuleTextFileIO::read(const std::string& fileName) {
    FileSystemSource source;
    return read(fileName, source);
}

std::unique_ptr<KelmModule> ModuleTextFileIO::parse(const std::string& text, const std::string& fileName) {
    FileSystemSource source;
    return parse(text, fileName, source);
}

std::unique_ptr<KelmModule> ModuleTextFileIO::read(const std::string& fileName, ModuleFileSource& source,
                                                   const ReadLimits& limits) {
    Reader reader(source, limits);
    return reader.readTop(fileName);
}

std::unique_ptr<KelmModule> ModuleTextFileIO::parse(const std::string& text, const std::string& fileName,
                                                    ModuleFileSource& source, const ReadLimits& limits) {
    Reader reader(source, limits);
    return reader.parseTop(text, fileName);
}

std::unique_ptr<KelmModule> detail::readObserved(const std::string& fileName, ModuleFileSource& source,
                                                 const ReadLimits& limits, ReadObserver& observer) {
    Reader reader(source, limits);
    reader.observer = &observer;
    return reader.readTop(fileName);
}

std::unique_ptr<KelmModule> detail::parseObserved(const std::string& text, const std::string& fileName,
                                                  ModuleFileSource& source, const ReadLimits& limits,
                                                  ReadObserver& observer) {
    Reader reader(source, limits);
    reader.observer = &observer;
    return reader.parseTop(text, fileName);
}

detail::SourcedTree detail::readWithSources(const std::string& fileName, ModuleFileSource& source,
                                            const ReadLimits& limits, TreeProperties properties) {
    SourcedTree read;
    SourceRecorder recorder(read.sources, properties);
    read.tree = readObserved(fileName, source, limits, recorder);
    return read;
}

}  // namespace VARN
