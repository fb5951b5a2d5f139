#ifndef VARN_MODULE_TREE_MODULESOURCES_H
#define VARN_MODULE_TREE_MODULESOURCES_H

// Where each part of a tree came from (not installed): the reader records,
// when asked, the file and the byte spans of every module and property it
// builds, how each value was written and every include, so that an edit
// can be written back into the text the author keeps (TreeUpdate.h).
//
// A plain read records nothing and pays nothing for this: the parser holds
// a null recorder and tests it once per statement.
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
#include <vector>

#include "ModuleTextFileIO.h"
#include "PropertyTypes.h"

namespace VARN::detail {

inline constexpr std::size_t noSource = static_cast<std::size_t>(-1);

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

struct PropertySource {
    std::size_t module;        // in SourceMap::modules: whose property it is
    PropertyType type;
    WrittenForm form;
    // The property's name: views the key of the property in the tree the
    // read built, so it is valid while the tree keeps that property.
    std::string_view name;
    SourceSpan statement;      // the type keyword to the end of the value
    SourceSpan nameText;       // the name as written, with its quotes
    SourceSpan value;          // the value as written
    std::size_t number = noSource;  // in SourceMap::numbers: the number, or the first of three components
};

enum class StatementKind : unsigned char { Property, Constant, Module, Include };

// One statement directly inside a module's block, in the order written.
struct StatementSource {
    StatementKind kind;
    SourceSpan span;
    std::size_t index;  // in SourceMap::properties, modules or includes (noSource for a constant)
};

struct ModuleSource {
    const KelmModule* module;  // the node the read built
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
    // it has properties after a daughter), in the order written.  Its
    // block's statements are [firstStatement, firstStatement +
    // statementCount) in SourceMap::statements, in the order written.
    std::size_t firstProperty = 0, propertyEnd = 0;
    std::size_t firstStatement = 0, statementCount = 0;
};

// Everything recorded about one read.  `modules` is in document order: the
// i-th module of a walk of the tree (a module before its daughters) has the
// i-th record.
struct SourceMap {
    std::vector<SourceFile> files;
    std::vector<SourceRead> reads;
    std::vector<IncludeSource> includes;
    std::vector<ModuleSource> modules;
    std::vector<PropertySource> properties;
    std::vector<NumberSource> numbers;
    std::vector<StatementSource> statements;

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

// Reads the module file `fileName` as ModuleTextFileIO::read does, with the
// same errors, and records the sources of everything it builds.
SourcedTree readWithSources(const std::string& fileName, ModuleFileSource& source,
                            const ReadLimits& limits = ReadLimits());

// A number as the parser read it: where it stands, and whether it is a
// plain number (a literal stored as written) rather than an expression.
struct WrittenNumber {
    std::size_t begin, end;
    bool plain;
};

// What the reader calls as it goes, when it records: the reader for each
// body it reads, the parser for each statement.  Offsets are in the text
// of the body being read.
class SourceRecorder {
public:
    explicit SourceRecorder(SourceMap& map) : map_(map) {}

    // A body starts: the file `shown` (its identity, its text, where line 1
    // starts), asked for by the include recorded last when `included`.  A
    // file that comes back with other bytes than the first time it was read
    // throws ModuleFileError: its spans would not describe one text.
    void beginRead(const std::string& shown, const std::string& identity, const std::string& text,
                   std::size_t origin, bool included);
    void endRead();

    // `module` at `at`, its '{' at `brace`; its '}' at `at`.
    void openModule(const KelmModule& module, std::size_t at, std::size_t brace);
    void closeModule(std::size_t at);
    // A property stored under `name` (the tree's key) whose statement starts
    // at `at`, its name at `nameAt` and its value at `valueAt`, the value
    // ending at `valueEnd`; `numbers` is the number of an int or a double,
    // the three components of a 3-vector.
    void property(PropertyType type, std::string_view name, std::size_t at, std::size_t nameAt,
                  std::size_t valueAt, std::size_t valueEnd, const WrittenNumber* numbers);
    void constant(std::size_t at, std::size_t end);
    // The file name's quote at `nameAt`; the statement ends at `end`.
    void include(std::size_t at, std::size_t nameAt, std::size_t end);

private:
    struct Body {
        std::size_t file;  // in map_.files
        std::size_t origin;
        std::size_t read;
        std::size_t frames;  // frames_ when it started
    };
    struct Frame {
        std::size_t module;           // in map_.modules
        std::size_t statements;       // where its statements start in pendingStatements_
        std::size_t placed;           // its own statement in pendingStatements_, or noSource
    };

    std::string_view text() const;  // of the body being read
    SourceSpan span(std::size_t begin, std::size_t end);
    void statement(StatementKind kind, const SourceSpan& at, std::size_t index);
    std::size_t number(const WrittenNumber& written);

    SourceMap& map_;
    std::vector<Body> bodies_;
    std::vector<Frame> frames_;
    // The statements of the open blocks, innermost last, moved into the
    // map as each block closes so that each module's are together there.
    std::vector<StatementSource> pendingStatements_;
    std::size_t lastInclude_ = noSource;
};

}  // namespace VARN::detail

#endif
