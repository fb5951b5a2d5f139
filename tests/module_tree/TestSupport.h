#ifndef VARN_TESTS_MODULE_TREE_TESTSUPPORT_H
#define VARN_TESTS_MODULE_TREE_TESTSUPPORT_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "KelmModule.h"

namespace VARN::testing {

// Sets KelmModule::precision for one scope; the old value comes back even
// when an assertion ends the test early.
class PrecisionGuard {
public:
    explicit PrecisionGuard(int digits) : saved_(KelmModule::precision) { KelmModule::precision = digits; }
    ~PrecisionGuard() { KelmModule::precision = saved_; }

private:
    int saved_;
};

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("kelm-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

    // Writes `contents` to `relative`, creating folders on the way; returns
    // the full path.
    std::string write(const std::string& relative, const std::string& contents) const {
        std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// Sets or clears an environment variable for one scope.
class EnvGuard {
public:
    EnvGuard(const char* variable, const char* value) : variable_(variable) {
        if (const char* old = std::getenv(variable)) saved_ = old;
        if (value != nullptr)
            ::setenv(variable, value, 1);
        else
            ::unsetenv(variable);
    }
    ~EnvGuard() {
        if (saved_)
            ::setenv(variable_.c_str(), saved_->c_str(), 1);
        else
            ::unsetenv(variable_.c_str());
    }

private:
    std::string variable_;
    std::optional<std::string> saved_;
};

// Changes the working directory for one scope.
class CurrentDirGuard {
public:
    explicit CurrentDirGuard(const std::filesystem::path& to) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~CurrentDirGuard() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

// Module files served from memory, with no configuration root.  Files of
// any size are served: the reader must refuse those over its limit itself.
class MemorySource : public ModuleFileSource {
public:
    std::map<std::string, std::string> files;

    Status load(const std::string& path, std::size_t, std::string& contents, std::string&) override {
        auto at = files.find(path);
        if (at == files.end()) return Status::NotFound;
        contents = at->second;
        return Status::Loaded;
    }
    bool configurationRoot(std::string&) override { return false; }
};

// The tree that module file text describes, read with no files around it.
inline std::unique_ptr<KelmModule> treeFromText(const std::string& text) {
    MemorySource none;
    return ModuleTextFileIO::parse(text, "tree.module", none);
}

// The message of the ModuleFileError that `action` throws, or a note that
// it threw none.
template <typename Action>
std::string moduleFileError(Action action) {
    try {
        action();
    } catch (const ModuleFileError& error) {
        return error.what();
    }
    return "<no ModuleFileError thrown>";
}

enum class Match { Whole, Prefix };

// A text that the reader must refuse and the message it must give (its
// whole what(), or how what() starts).
struct ReadErrorCase {
    std::string text;
    std::string error;
};

// Parses each case's text as `fileName`, with `files` serving what it
// includes, and expects its ModuleFileError message, with no node left
// behind.
inline void expectReadErrors(const std::vector<ReadErrorCase>& cases, ModuleFileSource& files,
                             const std::string& fileName, Match match = Match::Whole) {
    long before = KelmModule::liveCount();
    for (const ReadErrorCase& c : cases) {
        SCOPED_TRACE("file text: " + c.text);
        std::string message = moduleFileError([&] { ModuleTextFileIO::parse(c.text, fileName, files); });
        if (match == Match::Whole)
            EXPECT_EQ(message, c.error);
        else
            EXPECT_EQ(message.rfind(c.error, 0), 0u) << "message: " << message << "\nexpected to start: " << c.error;
        EXPECT_EQ(KelmModule::liveCount(), before);
    }
}

// The dump, through a stream as printThis writes it.
inline std::string dump(const KelmModule& module) {
    std::ostringstream out;
    module.printThis(out);
    return out.str();
}

inline std::unique_ptr<KelmModule> node(const std::string& name) {
    auto module = std::make_unique<KelmModule>();
    module->name = name;
    return module;
}

// A new daughter of `parent` called `name`.
inline KelmModule& add(KelmModule& parent, const std::string& name) {
    std::unique_ptr<KelmModule> child = node(name);
    parent.addDaughter(child.get());
    return *child.release();
}

}  // namespace VARN::testing

#endif
