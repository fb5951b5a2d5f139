#ifndef VARN_MODULE_TREE_MODULETEXTFILEIO_H
#define VARN_MODULE_TREE_MODULETEXTFILEIO_H

#include <charconv>
#include <cstddef>
#include <ios>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <CLHEP/Vector/ThreeVector.h>

#include "PropertyType.h"

namespace VARN {

class KelmModule;

// A module file that cannot be found, read or parsed.  what() names the
// file, the line and the column and says what is wrong.
class ModuleFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the reader gets the bytes of module files from.  The reader asks
// for files by path and never touches the filesystem itself, so a test or
// a fuzzer can serve a whole set of files from memory.
class ModuleFileSource {
public:
    enum class Status {
        Loaded,    // `contents` holds the whole file
        NotFound,  // nothing at that path; the reader tries the next place
        Failed     // something is there but cannot be read; `error` says why
    };

    virtual ~ModuleFileSource();

    // Loads the file at `path`.  A source should refuse, with Failed, a
    // file larger than `maxSize` bytes before reading it; the reader
    // refuses one that it loads anyway.
    virtual Status load(const std::string& path, std::size_t maxSize, std::string& contents,
                        std::string& error) = 0;

    // The `error` for a file over `maxSize` bytes, as the filesystem
    // source and the reader give it: `size` says how large the file is
    // ("12345", or "more than 1048576" for a stream that cannot seek).
    static std::string tooLarge(const std::string& size, std::size_t maxSize);

    // The value of KELMFILES, the root of the shared configuration files;
    // false when there is none.
    virtual bool configurationRoot(std::string& root);

    // A key that is the same for every path naming the same file, used to
    // recognise include cycles.  The default normalises the path lexically.
    virtual std::string identity(const std::string& path);
};

// The real filesystem and the real environment.
class FileSystemSource : public ModuleFileSource {
public:
    Status load(const std::string& path, std::size_t maxSize, std::string& contents, std::string& error) override;
    std::string identity(const std::string& path) override;
};

// Limits on one read: a top-level file and everything it includes.  The
// defaults are the documented values (docs/module-files.md gives the
// reasons); a caller may lower them, as the tests and the fuzzer do to
// reach them without gigabytes.
//
// The reader refuses a tree whose dump could be larger than maxFileSize
// (see ModuleTextFileIO::dumpBound), and its nesting limit counts the
// depth of the whole tree, so the dump of every tree it returns is one
// file that it reads back under the same limits, provided maxTotalBytes
// is not below maxFileSize.  Trees built through the API have no limits.
struct ReadLimits {
    std::size_t maxModules = 50000000;                // modules created in the whole read
    std::size_t maxTotalBytes = std::size_t(1) << 38;  // bytes parsed, a file counted each time it is read
    std::size_t maxFileSize = std::size_t(1) << 37;    // bytes of one file, and of the dump of the tree
    std::size_t maxNesting = 1000;                     // levels of the tree, across includes (the root counts)
    std::size_t maxIncludeDepth = 64;                  // files open at once along an include chain
};

// Reading and writing module files, and the text form of property values.
class ModuleTextFileIO {
public:
    // The text that a fresh stream, its precision set to `digits` and its
    // format otherwise as it starts, writes for `value`: 1 or 0 for a bool,
    // the digits of an int, a string as it is, a double in the general
    // notation of printf's %.*g, a 3-vector as (x,y,z) of three doubles.
    // For bool, int, std::string, double and Hep3Vector.
    template <typename T>
    static std::string toString(T value, int digits);

    // Reads the module file `fileName`, found as docs/module-files.md
    // describes, and returns its root module.  Throws ModuleFileError.
    static std::unique_ptr<KelmModule> read(const std::string& fileName);

    // Parses `text` as the contents of a file called `fileName`; includes
    // are looked for beside `fileName` and then as for read().
    static std::unique_ptr<KelmModule> parse(const std::string& text, const std::string& fileName);

    // The same, with every file (the top-level one for read(), includes
    // for both) taken from `source`, under `limits`.
    static std::unique_ptr<KelmModule> read(const std::string& fileName, ModuleFileSource& source,
                                            const ReadLimits& limits = ReadLimits());
    static std::unique_ptr<KelmModule> parse(const std::string& text, const std::string& fileName,
                                             ModuleFileSource& source, const ReadLimits& limits = ReadLimits());

    // An upper bound on the size of `tree`'s dump that depends on the tree
    // alone: its depths, names, stored texts and counts, never on the file
    // it came from.  The reader keeps the same bound on the tree it builds
    // and refuses a tree whose bound passes ReadLimits::maxFileSize, so a
    // tree and the tree read back from its dump have the same bound.
    static std::size_t dumpBound(const KelmModule& tree);

    // Reading text back into values; each returns false when the whole text
    // is not a value of its type.  A number may start with one '+'; a
    // double is a decimal number, inf or nan.  They ignore the process
    // locale.
    static bool parseBool(const std::string& text, bool& value);
    static bool parseInt(const std::string& text, int& value);
    static bool parseDouble(const std::string& text, double& value);
    static bool parseHep3Vector(const std::string& text, CLHEP::Hep3Vector& value);

    // `text` as a quoted string literal of the module file format.
    static std::string quote(const std::string& text);

    // `text` as a module or property name: bare when it is an identifier
    // that is not a keyword, quoted otherwise.
    static std::string nameLiteral(const std::string& text);

    // A stored text of `type` as a dump writes it after "name = ": a bool
    // as true or false, a number or a 3-vector as stored, a string quoted.
    // A text that does not read as its type (which only editing the maps
    // directly can store) is written quoted too, so that it cannot read
    // back as other structure.
    static std::string valueLiteral(PropertyType type, const std::string& text);

    // One property as a module file writes it: "double Length = 1200",
    // the keyword of `type`, the name as nameLiteral() and the value as
    // valueLiteral() write them, without the dump's padding.
    static std::string propertyText(PropertyType type, const std::string& name, const std::string& text);

    // How many blanks a dump puts before a line at `depth` (the root's
    // header at 0, its properties at 1): four a level, up to 16 levels.
    static std::size_t indentWidth(std::size_t depth);

    // `text` as the library's messages quote input: whole up to 40 bytes,
    // otherwise its first bytes and "...", never cutting a UTF-8 character
    // in two.
    static std::string excerpt(const std::string& text);
};

namespace detail {

// What a fresh stream writes for `value` with precision `digits` and
// otherwise default format: the general notation of printf's %.*g.  A
// stream costs thousands of instructions to set up per value; to_chars
// gives the same text without one, and without consulting the process-wide
// C++ locale, which could slip digit grouping into a stream's text.  Only
// a digit count whose text would not fit the buffer (more than about 60)
// goes through a stream, in that locale.
inline void appendDouble(std::string& text, double value, int digits) {
    char buffer[64];
    const int precision = digits < 0 ? 6 : digits;  // as a stream treats it
    std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    if (result.ec == std::errc()) {
        text.append(buffer, result.ptr);
        return;
    }
    std::stringstream stream(std::ios_base::in | std::ios_base::out);
    stream.precision(static_cast<std::streamsize>(digits));
    stream << value;
    text += stream.str();
}

}  // namespace detail

template <typename T>
std::string ModuleTextFileIO::toString(T value, int digits) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "1" : "0";
    } else if constexpr (std::is_same_v<T, int>) {
        char buffer[16];
        std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, double>) {
        std::string text;
        detail::appendDouble(text, value, digits);
        return text;
    } else if constexpr (std::is_same_v<T, CLHEP::Hep3Vector>) {
        // The layout of CLHEP's stream output: (x,y,z).
        std::string text(1, '(');
        detail::appendDouble(text, value.x(), digits);
        text += ',';
        detail::appendDouble(text, value.y(), digits);
        text += ',';
        detail::appendDouble(text, value.z(), digits);
        text += ')';
        return text;
    } else {
        static_assert(sizeof(T) == 0, "toString is defined for the five property value types");
    }
}

}  // namespace VARN

#endif
