// Unified diffs, byte for byte as `diff -u` writes them: a few fixed cases
// and many random ones compared with the real diff.

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "detail/UnifiedDiff.h"

using namespace VARN;
using namespace VARN::detail;
using namespace VARN::testing;

namespace {

// What `diff -u` writes for the two texts, labelled a/f and b/f.
std::string realDiff(const TempDir& dir, const std::string& before, const std::string& after) {
    std::string a = dir.write("before", before), b = dir.write("after", after);
    std::string command = "diff -u --label a/f --label b/f '" + a + "' '" + b + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> chunk;
    std::size_t got;
    while (pipe != nullptr && (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), got);
    if (pipe != nullptr) ::pclose(pipe);
    return out;
}

TEST(UnifiedDiff, WritesHunksAsDiffDoes) {
    const struct {
        const char* what;
        const char* before;
        const char* after;
        const char* diff;
    } cases[] = {
        {"equal texts", "a\nb\n", "a\nb\n", ""},
        {"one line changed among many",
         "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nV\n6\n7\n8\n9\n",
         "--- a/f\n+++ b/f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+V\n 6\n 7\n 8\n"},
        {"a line added at the start", "a\nb\n", "n\na\nb\n", "--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n+n\n a\n b\n"},
        {"the last line loses its newline", "a\nb\n", "a\nb",
         "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        {"a line added after a last line without newline", "a", "a\nb",
         "--- a/f\n+++ b/f\n@@ -1 +1,2 @@\n-a\n\\ No newline at end of file\n+a\n+b\n\\ No newline at end of file\n"},
        {"carriage returns are part of lines", "a\r\nb\r\n", "a\r\nc\r\n",
         "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
        {"everything removed", "a\nb\n", "", "--- a/f\n+++ b/f\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"into an empty text", "", "a\n", "--- a/f\n+++ b/f\n@@ -0,0 +1 @@\n+a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unifiedDiff(c.before, c.after, "a/f", "b/f"), c.diff);
    }
}

TEST(UnifiedDiff, IsTheRealDiffOnRandomEdits) {
    // Two kinds of text, edited as an update edits files (lines changed,
    // removed, blocks inserted), with and without a final newline: shaped
    // like module files, distinct property lines among braces and blank
    // lines that repeat; and made of a few lines repeated at random, where
    // many edits have several shortest forms.  Whatever diff finds, this
    // must find.
    TempDir dir;
    std::mt19937 random(2121);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const std::vector<std::string> few = {"}\n", "    }\n", "module A {\n", "    int N = 1\n", "\n", "# c\n",
                                          "    double L = 2\n", "x\n"};
    int fresh = 0;
    bool shaped = true;
    auto line = [&]() -> std::string {
        if (!shaped) return few[pick(few.size())];
        switch (pick(8)) {
        case 0: return "}\n";
        case 1: return "    }\n";
        case 2: return "\n";
        case 3: return "# comment " + std::to_string(fresh++) + "\n";
        case 4: return "    module M" + std::to_string(pick(4)) + " {\n";
        default: return "        double P" + std::to_string(fresh++) + " = " + std::to_string(pick(3)) + "\n";
        }
    };
    const int rounds = 800;
    int compared = 0;
    for (int round = 0; round < rounds; ++round) {
        shaped = round % 2 == 0;
        std::vector<std::string> lines;
        std::size_t count = pick(round % 4 < 2 ? 40 : 400);
        for (std::size_t i = 0; i < count; ++i) lines.push_back(line());
        std::vector<std::string> edited = lines;
        std::size_t edits = 1 + pick(5);
        for (std::size_t e = 0; e < edits; ++e) {
            std::size_t at = pick(edited.size() + 1);
            auto place = edited.begin() + static_cast<std::ptrdiff_t>(at);
            switch (pick(4)) {
            case 0: edited.insert(place, line()); break;
            case 1: {
                // A block, as an added module is written.
                std::vector<std::string> block = {"    module N {\n", "        int K = 1\n", "    }\n"};
                edited.insert(place, block.begin(), block.end());
                break;
            }
            case 2: {
                std::size_t n = std::min<std::size_t>(1 + pick(4), edited.size() - at);
                edited.erase(place, place + static_cast<std::ptrdiff_t>(n));
                break;
            }
            default:
                if (at < edited.size()) *place = line();
            }
        }
        std::string before, after;
        for (const std::string& l : lines) before += l;
        for (const std::string& l : edited) after += l;
        if (round % 5 == 0 && !before.empty()) before.pop_back();
        if (round % 7 == 0 && !after.empty()) after.pop_back();
        ASSERT_EQ(unifiedDiff(before, after, "a/f", "b/f"), realDiff(dir, before, after))
            << "before:\n" << before << "\nafter:\n" << after;
        ++compared;
    }
    EXPECT_EQ(compared, rounds);
}

}  // namespace
