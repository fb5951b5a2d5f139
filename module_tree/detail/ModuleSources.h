#ifndef VARN_MODULE_TREE_MODULESOURCES_H
#define VARN_MODULE_TREE_MODULESOURCES_H

// Where each part of a tree came from (not installed): the reader records,
// when asked, the file and the byte spans of every module and property it
// builds, how each value was written and every include, so that an edit
// can be written back into the text the author keeps (TreeUpdate.h).
//
// A plain read records nothing and pays nothing for this: the parser holds
// a null observer and tests it once per statement.  A read may also leave
// the properties out of the tree it builds, handing them to the observer
// alone: the record then holds their names and stored texts, and the tree
// only the modules, which costs less to build and to free than the whole
// tree.
//
// Every part of a tree is read in one body of text: a whole file, read at
// the top or through an include.  A SourceRead is one such reading; a file
// included twice is read twice, and its modules then have two records with
// the same spans.  Each module says which read it belongs to and each read
// by which statement it was asked for, so another kind of body (a
// definition placed elsewhere) becomes another kind of read without
// changing what modules and properties record.
//
// Relies on PropertyTypes.h for the property types.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ModuleTextFileIO.h"
#include "PropertyTypes.h"

namespace VARN::detail {

inline constexpr std::size_t noSource = static_cast<std::size_t>(-1);

// A table of records kept in chunks of a fixed size rather than one block:
// a block for every property of a large geometry is so large that the C
// library maps it afresh for each read and gives it back after, while
// chunks come from its heap, where the next read finds them again.
template <typename T>
class Chunked {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return chunks_[i >> shift][i & (per - 1)]; }
    const T& operator[](std::size_t i) const { return chunks_[i >> shift][i & (per - 1)]; }
    void push_back(const T& item) {
        if ((size_ & (per - 1)) == 0) {
            chunks_.emplace_back();
            chunks_.back().reserve(per);
        }
        chunks_.back().push_back(item);
        ++size_;
    }

private:
    static constexpr std::size_t shift = 12, per = std::size_t(1) << shift;
    std::vector<std::vector<T>> chunks_;
    std::size_t size_ = 0;
};

// Bytes [begin, end) of one file's text.  SourceMap::position gives the
// line and column of either end.
struct SourceSpan {
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - begin; }
};

// Where an offset stands as the reader's messages count it: line and
// column from 1, the column in bytes, a byte-order mark at the start of
// the file not counted.
struct SourcePosition {
    std::size_t line;
    std::size_t column;
};

// How a value was written.
enum class WrittenForm : unsigned char {
    Number,      // a plain number: a literal with at most one sign (inf and nan too)
    Product,     // NUMBER*UNIT, the number with an optional sign, a unit of units()
    Expression,  // any other expression
    String,      // a quoted string
    BoolWord,    // true or false
    BoolDigit,   // 1 or 0
    Vector       // (x, y, z), each component a number with its own form
};

// One file the read took text from, once however often it was read.
struct SourceFile {
    std::string name;      // as the reader found it (the path it loaded)
    std::string identity;  // the source's identity of that path
    std::string text;      // every byte as loaded
    std::size_t reads = 0; // times it was read in the whole read: 1 + the includes after the first
    std::size_t origin = 0;  // where line 1 starts: past a byte-order mark
    // Where each line starts, made when a position is first asked for.
    mutable std::vector<std::size_t> lineStarts;
};

enum class ReadKind : unsigned char {
    Top,     // the file asked for
    Include  // a file an include statement asked for
};

// One reading of one body of text.
struct SourceRead {
    ReadKind kind;
    std::size_t file;     // in SourceMap::files
    std::size_t include;  // in SourceMap::includes: the statement that asked for it; noSource for the top
    std::size_t root;     // in SourceMap::modules: the module the body holds
};

struct IncludeSource {
    std::size_t read;       // in SourceMap::reads: where the statement stands
    SourceSpan statement;   // `include` to the closing quote of the file name
    SourceSpan fileName;    // the quoted file name
    std::size_t included;   // in SourceMap::reads: what it read
};

// A number: an int, a double or one 3-vector component.
struct NumberSource {
    SourceSpan text;
    WrittenForm form;            // Number, Product or Expression
    std::size_t numberEnd = 0;   // Product: the number (with its sign) is [text.begin, numberEnd)
    std::size_t unitBegin = 0;   // Product: the unit's name is [unitBegin, text.end)
};

// A text of the record: in a file's text where it stands there as it is,
// else kept in SourceMap::texts.
struct TextRef {
    std::size_t at = 0;
    std::uint32_t size = 0;
    std::uint32_t file = inTexts;  // in SourceMap::files, or inTexts

    static constexpr std::uint32_t inTexts = static_cast<std::uint32_t>(-1);
};

struct PropertySource {
    std::size_t module;        // in SourceMap::modules: whose property it is
    PropertyType type;
    WrittenForm form;
    TextRef name;              // the property's name
    TextRef stored;            // the text the tree stores for its value
    SourceSpan statement;      // the type keyword to the end of the value
    SourceSpan nameText;       // the name as written, with its quotes
    SourceSpan value;          // the value as written
    // In SourceMap::numbers: the first of a 3-vector's three components, or
    // the number of an int or a double written as an expression; noSource
    // for a plain number, whose value is its number.
    std::size_t number = noSource;
};

struct ConstantSource {
    std::size_t module;  // in SourceMap::modules: in whose block it stands
    SourceSpan statement;
};

enum class StatementKind : unsigned char { Property, Constant, Module, Include };

// One statement directly inside a module's block (SourceMap::statementsOf).
struct StatementSource {
    StatementKind kind;
    SourceSpan span;
    std::size_t index;  // in SourceMap::properties, modules (for Module and Include) or constants
};

struct ModuleSource {
    const KelmModule* module;  // the node the read built
    std::size_t parent;        // in SourceMap::modules, noSource for the root of the read
    std::size_t end;           // past the record of its last descendant
    std::size_t read;          // in SourceMap::reads: the body its block stands in
    // The include that read its file, for the root of an included file:
    // that statement stands for it among its parent's statements.
    std::size_t include = noSource;
    SourceSpan statement;  // `module` to the closing '}'
    SourceSpan nameText;   // the name as written, with its quotes
    SourceSpan open;       // the '{'
    SourceSpan close;      // the '}'
    // Its properties are those of [firstProperty, propertyEnd) in
    // SourceMap::properties whose module is this one (all of them, unless
    // it has properties after a daughter), in the order written; its
    // constants the same in SourceMap::constants.
    std::size_t firstProperty = 0, propertyEnd = 0;
    std::size_t firstConstant = 0, constantEnd = 0;
    // Its properties are all of [firstProperty, propertyEnd), by type and
    // then name, as a dump writes them.
    bool orderly = true;
};

// Everything recorded about one read.  `modules` is in document order: the
// i-th module of a walk of the tree (a module before its daughters) has the
// i-th record.
struct SourceMap {
    std::vector<SourceFile> files;
    std::vector<SourceRead> reads;
    std::vector<IncludeSource> includes;
    std::vector<ModuleSource> modules;
    Chunked<PropertySource> properties;
    std::vector<NumberSource> numbers;
    std::vector<ConstantSource> constants;
    std::string texts;  // the bytes of TextRefs not in a file

    std::string_view text(const TextRef& ref) const {
        return std::string_view(ref.file == TextRef::inTexts ? texts : files[ref.file].text).substr(ref.at, ref.size);
    }
    // The statements directly in a module's block, in the order written.
    std::vector<StatementSource> statementsOf(std::size_t module) const;
    std::string_view nameOf(const PropertySource& property) const { return text(property.name); }
    std::string_view storedOf(const PropertySource& property) const { return text(property.stored); }
    const SourceFile& fileOf(const ModuleSource& module) const { return files[reads[module.read].file]; }
    std::string_view textOf(const SourceFile& file, const SourceSpan& span) const {
        return std::string_view(file.text).substr(span.begin, span.size());
    }
    SourcePosition position(const SourceFile& file, std::size_t offset) const;
    // "file:line:column" of the start of a span in the file.
    std::string where(const SourceFile& file, const SourceSpan& span) const {
        SourcePosition at = position(file, span.begin);
        return file.name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
    }
};

// A tree read with its sources: the tree and the record of it.
struct SourcedTree {
    std::unique_ptr<KelmModule> tree;
    SourceMap sources;
};

enum class TreeProperties : unsigned char {
    Kept,  // the tree has its properties, as a plain read gives it
    Left   // the tree has its modules only; the record has the properties
};

// Reads the module file `fileName` as ModuleTextFileIO::read does, with the
// same errors, and records the sources of everything it reads.
SourcedTree readWithSources(const std::string& fileName, ModuleFileSource& source,
                            const ReadLimits& limits = ReadLimits(),
                            TreeProperties properties = TreeProperties::Kept);

class ReadObserver;

// A read as ModuleTextFileIO::read, or a parse as ModuleTextFileIO::parse,
// watched by `observer`: the tree holds the properties that the observer
// lets it store.
std::unique_ptr<KelmModule> readObserved(const std::string& fileName, ModuleFileSource& source,
                                         const ReadLimits& limits, ReadObserver& observer);
std::unique_ptr<KelmModule> parseObserved(const std::string& text, const std::string& fileName,
                                          ModuleFileSource& source, const ReadLimits& limits, ReadObserver& observer);

// A number as the parser read it: where it stands, and whether it is a
// plain number (a literal stored as written) rather than an expression.
struct WrittenNumber {
    std::size_t begin, end;
    bool plain;
};

// What a watched read hands over as it goes: the reader each body it
// reads, the parser each statement.  Offsets are in the text of the body
// being read.
class ReadObserver {
public:
    virtual ~ReadObserver();

    // A body starts: the file `shown` (its identity, its text, where line 1
    // starts), asked for by the include seen last when `included`.
    virtual void beginRead(const std::string& shown, const std::string& identity, const std::string& text,
                           std::size_t origin, bool included) = 0;
    // The body read is over; `owned`, when not null, is its text, which the
    // reader no longer needs and the observer may take.
    virtual void endRead(std::string* owned) = 0;

    // `module` at `at`, its '{' at `brace`; its '}' at `at`.
    virtual void openModule(const KelmModule& module, std::size_t at, std::size_t brace) = 0;
    virtual void closeModule(std::size_t at) = 0;

    struct PropertyOutcome {
        bool store;          // the tree stores it too, and refuses a duplicate itself
        std::size_t first;   // otherwise, where the property it duplicates starts, or noSource
    };
    // A property `name` with the stored text `stored` (both valid during the
    // call) whose statement starts at `at`, its name at `nameAt` and its
    // value at `valueAt`, the value ending at `valueEnd`; `numbers` is the
    // number of an int or a double, the three components of a 3-vector.
    virtual PropertyOutcome property(PropertyType type, std::string_view name, std::string_view stored,
                                     std::size_t at, std::size_t nameAt, std::size_t valueAt, std::size_t valueEnd,
                                     const WrittenNumber* numbers) = 0;
    virtual void constant(std::size_t at, std::size_t end) = 0;
    // The file name's quote at `nameAt`; the statement ends at `end`.
    virtual void include(std::size_t at, std::size_t nameAt, std::size_t end) = 0;
};

// The observer that records sources.  A file that comes back with other
// bytes than the first time it was read throws ModuleFileError: its spans
// would not describe one text.
class SourceRecorder : public ReadObserver {
public:
    SourceRecorder(SourceMap& map, TreeProperties properties) : map_(map), properties_(properties) {}

    void beginRead(const std::string& shown, const std::string& identity, const std::string& text,
                   std::size_t origin, bool included) override;
    void endRead(std::string* owned) override;
    void openModule(const KelmModule& module, std::size_t at, std::size_t brace) override;
    void closeModule(std::size_t at) override;
    PropertyOutcome property(PropertyType type, std::string_view name, std::string_view stored, std::size_t at,
                             std::size_t nameAt, std::size_t valueAt, std::size_t valueEnd,
                             const WrittenNumber* numbers) override;
    void constant(std::size_t at, std::size_t end) override;
    void include(std::size_t at, std::size_t nameAt, std::size_t end) override;

private:
    struct Body {
        std::size_t file;  // in map_.files
        std::size_t origin;
        std::size_t read;
        std::size_t frames;       // frames_ when it started
        const std::string* text;  // the reader's, while it reads
    };
    struct Frame {
        std::size_t module;           // in map_.modules
        std::size_t properties = 0;   // recorded in its block so far
        // Its properties by type and name, once there are many of them.
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> byName;
    };

    std::string_view text() const;  // of the body being read
    SourceSpan span(std::size_t begin, std::size_t end);
    std::size_t number(const WrittenNumber& written);
    TextRef keep(std::string_view text);
    // The property of the open block of that type and name recorded before,
    // or noSource: for a tree that does not keep properties, the record
    // finds duplicates.
    std::size_t earlier(PropertyType type, std::string_view name);

    SourceMap& map_;
    const TreeProperties properties_;
    std::vector<Body> bodies_;
    std::vector<Frame> frames_;
    std::size_t lastInclude_ = noSource;
};

}  // namespace VARN::detail

#endif
