#ifndef KELM_CLI_COMMANDS_H
#define KELM_CLI_COMMANDS_H

// The commands of `kelm`, each over the library's tree operations, with
// the option parsing left to kelm.cpp.  docs/cli.md describes them for
// users: their output formats, messages and exit statuses.

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ModulePath.h"

namespace VARN {
class KelmModule;
}

namespace kelm {

// Exit statuses, as diff(1) and grep(1) use them.
enum Status : int {
    Success = 0,  // good files, equal trees, found
    Negative = 1, // a bad file among those checked, trees that differ, a path or property not there
    Trouble = 2   // wrong usage, a file that cannot be read, an output that cannot be written
};

// Ends a command: `message` goes to standard error as it is (one or more
// lines, without the final newline), and the program exits with `status`.
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(Status status, const std::string& message) : std::runtime_error(message), status_(status) {}
    Status status() const { return status_; }

private:
    Status status_;
};

// Standard output or error through stdio, with every failure to write
// reported (a full disk, a closed terminal) rather than lost.
class Output {
public:
    explicit Output(std::FILE* file) : file_(file) {}
    Output& operator<<(std::string_view text);
    Output& operator<<(char c) { return *this << std::string_view(&c, 1); }
    // Flushes; throws CommandFailure when anything could not be written.
    void finish();

private:
    [[noreturn]] void failed();
    std::FILE* file_;
};

struct CheckOptions {
    std::vector<std::string> files;
    bool quiet = false;
};

struct TreeOptions {
    std::string file;
    std::string path;                  // empty: the root
    std::optional<std::size_t> depth;  // levels below PATH; none: all
    bool properties = false;
};

struct GetOptions {
    std::string file;
    std::string path;
    std::optional<std::string> name;  // with type: one value
    std::optional<std::string> type;
};

struct DiffOptions {
    std::string a;
    std::string b;
    bool json = false;
    bool text = false;  // compare stored texts, not values
};

struct SetOptions {
    std::string file;
    std::string path;
    std::string name;
    std::string type;
    std::string value;  // as a module file writes a value of the type
    bool dryRun = false;
};

// "bool (or boolean), int, ...": the type names `get` takes.
std::string propertyTypeNames();

// The whole tree of `file`, kept until the program exits; the reader's
// message and Trouble when it cannot be read.
const VARN::KelmModule& readTree(const std::string& file);

// A path text as a path; its syntax error and Trouble when it breaks the
// rules.
VARN::ModulePath parsePath(const std::string& text);

Status check(const CheckOptions& options, Output& out, Output& err);
Status dump(const std::string& file, Output& out);
Status tree(const TreeOptions& options, Output& out);
Status get(const GetOptions& options, Output& out);
Status diff(const DiffOptions& options, Output& out);
Status set(const SetOptions& options, Output& out);

}  // namespace kelm

#endif
