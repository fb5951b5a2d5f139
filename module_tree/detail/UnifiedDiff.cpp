// Unified diffs (see UnifiedDiff.h).  The lines that changed come from
// Myers' O(ND) algorithm in its linear-space form: the middle snake splits
// each range in two until what is left is one side alone.  Where several
// shortest edits exist, the one diff shows is the one people compare with,
// so the search is set up as diff sets up its own: the lines the texts
// share at the start and the end are left out but for the three nearest
// the change, lines with no equal on the other side are set aside, and
// the diagonals are visited in diff's order.  The result is then
// normalised as diff normalises its own: a run of changed lines slides
// over equal lines as far down as it goes, or back to the last place where
// it stands beside a change of the other text.  Tests compare the output
// with diff's on thousands of random edits.
#include "UnifiedDiff.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace VARN::detail {

namespace {

using Lines = std::vector<std::string_view>;

// Each line with its newline; a last line without one is a line too.
Lines linesOf(std::string_view text) {
    Lines lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t newline = text.find('\n', from);
        std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.push_back(text.substr(from, end - from));
        from = end;
    }
    return lines;
}

class LineDiff {
public:
    // The lines both texts begin and end with are left out, but for the
    // `horizon` nearest the change.  Of the rest, a line with no equal on
    // the other side is changed whatever else is: it is set aside before
    // the search, as diff does, which makes the search decide between
    // shortest edits as diff decides.
    LineDiff(const Lines& a, const Lines& b, std::size_t horizon)
        : changedA(a.size(), 0), changedB(b.size(), 0) {
        std::size_t head = 0, tail = 0;
        while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
        while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
            ++tail;
        head -= std::min(head, horizon);
        tail -= std::min(tail, horizon);
        regionA = {head, a.size() - tail};
        regionB = {head, b.size() - tail};
        std::unordered_set<std::string_view> inA(a.begin() + static_cast<std::ptrdiff_t>(head),
                                                 a.end() - static_cast<std::ptrdiff_t>(tail));
        std::unordered_set<std::string_view> inB(b.begin() + static_cast<std::ptrdiff_t>(head),
                                                 b.end() - static_cast<std::ptrdiff_t>(tail));
        keep(a, head, a.size() - tail, inB, changedA, a_, hashA_, placeA_);
        keep(b, head, b.size() - tail, inA, changedB, b_, hashB_, placeB_);
    }

    void run() {
        struct Range {
            std::size_t x0, x1, y0, y1;
        };
        std::vector<Range> todo{{0, a_.size(), 0, b_.size()}};
        while (!todo.empty()) {
            Range r = todo.back();
            todo.pop_back();
            while (r.x0 < r.x1 && r.y0 < r.y1 && same(r.x0, r.y0)) ++r.x0, ++r.y0;
            while (r.x0 < r.x1 && r.y0 < r.y1 && same(r.x1 - 1, r.y1 - 1)) --r.x1, --r.y1;
            if (r.x0 == r.x1 || r.y0 == r.y1) {
                for (std::size_t i = r.x0; i < r.x1; ++i) changedA[placeA_[i]] = 1;
                for (std::size_t j = r.y0; j < r.y1; ++j) changedB[placeB_[j]] = 1;
                continue;
            }
            std::size_t x, y;
            bool split = middle(r.x0, r.x1, r.y0, r.y1, x, y);
            if (!split || (x == r.x0 && y == r.y0) || (x == r.x1 && y == r.y1)) {
                // Nothing in common: every line of both sides changed.
                x = r.x1;
                y = r.y0;
            }
            todo.push_back(Range{x, r.x1, y, r.y1});
            todo.push_back(Range{r.x0, x, r.y0, y});
        }
    }

    std::vector<char> changedA, changedB;
    // The lines looked at, from the first to past the last.
    std::pair<std::size_t, std::size_t> regionA, regionB;

private:
    static void keep(const Lines& lines, std::size_t from, std::size_t to,
                     const std::unordered_set<std::string_view>& other, std::vector<char>& changed, Lines& kept,
                     std::vector<std::size_t>& hashes, std::vector<std::size_t>& places) {
        std::hash<std::string_view> hash;
        for (std::size_t i = from; i < to; ++i) {
            if (other.count(lines[i]) == 0) {
                changed[i] = 1;
                continue;
            }
            kept.push_back(lines[i]);
            hashes.push_back(hash(lines[i]));
            places.push_back(i);
        }
    }

    bool same(std::size_t i, std::size_t j) const { return hashA_[i] == hashB_[j] && a_[i] == b_[j]; }

    // Where a shortest edit of the range [x0, x1) x [y0, y1), which starts
    // and ends with a change on each side, crosses the middle of its
    // length: the forward search from the start and the backward search
    // from the end meet there.  Diagonals are k = x - y, from -m to n;
    // each search widens its band of diagonals by one a step, within those,
    // and visits them from the highest down.
    bool middle(std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1, std::size_t& sx, std::size_t& sy) const {
        const long n = static_cast<long>(x1 - x0), m = static_cast<long>(y1 - y0);
        const long none = -1, beyond = n + m + 1;
        // The furthest x forward, and the least x backward, on each
        // diagonal; one slot past each end of the band holds a sentinel.
        std::vector<long> forward(static_cast<std::size_t>(n + m + 3), none), backward(forward.size(), beyond);
        auto at = [m](std::vector<long>& v, long k) -> long& { return v[static_cast<std::size_t>(k + m + 1)]; };
        auto same = [&](long x, long y) {
            return this->same(x0 + static_cast<std::size_t>(x), y0 + static_cast<std::size_t>(y));
        };
        const long delta = n - m;
        const bool odd = (delta & 1) != 0;
        long fmin = 0, fmax = 0, bmin = delta, bmax = delta;
        at(forward, 0) = 0;
        at(backward, delta) = n;
        for (;;) {
            if (fmin > -m) at(forward, --fmin - 1) = none; else ++fmin;
            if (fmax < n) at(forward, ++fmax + 1) = none; else --fmax;
            for (long k = fmax; k >= fmin; k -= 2) {
                long low = at(forward, k - 1), high = at(forward, k + 1);
                long x = low >= high ? low + 1 : high;
                long y = x - k;
                while (x < n && y < m && same(x, y)) ++x, ++y;
                at(forward, k) = x;
                if (odd && bmin <= k && k <= bmax && at(backward, k) <= x) {
                    sx = x0 + static_cast<std::size_t>(x);
                    sy = y0 + static_cast<std::size_t>(y);
                    return x <= n && y <= m;
                }
            }
            if (bmin > -m) at(backward, --bmin - 1) = beyond; else ++bmin;
            if (bmax < n) at(backward, ++bmax + 1) = beyond; else --bmax;
            for (long k = bmax; k >= bmin; k -= 2) {
                long low = at(backward, k - 1), high = at(backward, k + 1);
                long x = low < high ? low : high - 1;
                long y = x - k;
                while (x > 0 && y > 0 && same(x - 1, y - 1)) --x, --y;
                at(backward, k) = x;
                if (!odd && fmin <= k && k <= fmax && x <= at(forward, k)) {
                    sx = x0 + static_cast<std::size_t>(x);
                    sy = y0 + static_cast<std::size_t>(y);
                    return x >= 0 && y >= 0;
                }
            }
        }
    }

    // The lines searched, their hashes and their places in the texts.
    Lines a_, b_;
    std::vector<std::size_t> hashA_, hashB_;
    std::vector<std::size_t> placeA_, placeB_;
};

// Slides the runs of changed lines of one side (see the top of the file)
// within its lines [first, n): as diff does, never into the lines the
// texts share at their start or end beyond the horizon.  `other` is the
// other side's marks over its lines [otherFirst, otherEnd): the unchanged
// lines of both pair up in order, and the gap before the g-th pair is where
// a run stands when g unchanged lines precede it.
void normalise(const Lines& lines, std::vector<char>& changed, std::size_t first, std::size_t n,
               const std::vector<char>& other, std::size_t otherFirst, std::size_t otherEnd) {
    // Whether the other side has changed lines in each gap.
    std::vector<char> otherGap(1, 0);
    for (std::size_t j = otherFirst; j < otherEnd; ++j) {
        if (other[j])
            otherGap.back() = 1;
        else
            otherGap.push_back(0);
    }
    std::size_t i = first, gap = 0;
    while (true) {
        while (i < n && !changed[i]) ++i, ++gap;
        if (i == n) break;
        std::size_t start = i, end = i;
        while (end < n && changed[end]) ++end;
        std::size_t length;
        std::size_t beside;  // the end of the run where it stands beside a change of the other side
        do {
            length = end - start;
            while (start > first && lines[start - 1] == lines[end - 1]) {
                changed[--start] = 1;
                changed[--end] = 0;
                --gap;
                while (start > first && changed[start - 1]) --start;
            }
            beside = otherGap[gap] ? end : n + 1;
            while (end < n && lines[start] == lines[end]) {
                changed[start++] = 0;
                changed[end++] = 1;
                ++gap;
                while (end < n && changed[end]) ++end;
                if (otherGap[gap]) beside = end;
            }
        } while (length != end - start);
        while (beside != n + 1 && beside < end) {
            changed[--start] = 1;
            changed[--end] = 0;
            --gap;
        }
        i = end;
    }
}

void appendLine(std::string& out, char mark, std::string_view line) {
    out += mark;
    out.append(line);
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// "start,count" of a hunk's range, as diff writes it: the count left out
// when it is 1, the line before the range when it is empty.
std::string range(std::size_t first, std::size_t count) {
    if (count == 1) return std::to_string(first + 1);
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

// Where the line of `at` starts.
std::size_t lineStart(std::string_view text, std::size_t at) {
    std::size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

bool startsLine(std::string_view text, std::size_t at) { return at == 0 || text[at - 1] == '\n'; }

// How many bytes `a` and `b` share at their start, up to `most`: whole
// blocks at a time, as files long enough to matter differ in few places.
std::size_t sharedHead(const char* a, const char* b, std::size_t most) {
    constexpr std::size_t block = 256;
    std::size_t at = 0;
    while (most - at >= block && std::memcmp(a + at, b + at, block) == 0) at += block;
    while (at < most && a[at] == b[at]) ++at;
    return at;
}

// The same at their ends.
std::size_t sharedTail(const char* aEnd, const char* bEnd, std::size_t most) {
    constexpr std::size_t block = 256;
    std::size_t at = 0;
    while (most - at >= block && std::memcmp(aEnd - at - block, bEnd - at - block, block) == 0) at += block;
    while (at < most && aEnd[-1 - static_cast<std::ptrdiff_t>(at)] == bEnd[-1 - static_cast<std::ptrdiff_t>(at)]) ++at;
    return at;
}

std::size_t newlines(std::string_view text) {
    std::size_t count = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(text.data() + text.size() - p)))) != nullptr; ++p)
        ++count;
    return count;
}

}  // namespace

std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view beforeLabel,
                        std::string_view afterLabel) {
    if (before == after) return "";
    constexpr std::size_t context = 3;
    // Only the lines from twice `context` before the first byte that
    // differs to twice `context` after the last are looked at: the search
    // keeps `context` of them (which a change may slide into) and the hunks
    // show `context` more; a long file with one change is not split into
    // lines.
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t head = lineStart(before, sharedHead(before.data(), after.data(), shorter));
    std::size_t tail = sharedTail(before.data() + before.size(), after.data() + after.size(), shorter - head);
    // The shared end starts a line in both.
    while (tail > 0 && !(startsLine(before, before.size() - tail) && startsLine(after, after.size() - tail))) --tail;
    std::size_t from = head;
    for (std::size_t k = 0; k < 2 * context && from > 0; ++k) from = lineStart(before, from - 1);
    std::size_t toBefore = before.size() - tail, toAfter = after.size() - tail;
    for (std::size_t k = 0; k < 2 * context && toBefore < before.size(); ++k) {
        std::size_t next = before.find('\n', toBefore);
        std::size_t step = (next == std::string_view::npos ? before.size() : next + 1) - toBefore;
        toBefore += step;
        toAfter += step;
    }
    const std::size_t skipped = newlines(before.substr(0, from));
    const Lines a = linesOf(before.substr(from, toBefore - from)), b = linesOf(after.substr(from, toAfter - from));
    LineDiff diff(a, b, context);
    diff.run();
    const auto [aFirst, aEnd] = diff.regionA;
    const auto [bFirst, bEnd] = diff.regionB;
    normalise(a, diff.changedA, aFirst, aEnd, diff.changedB, bFirst, bEnd);
    normalise(b, diff.changedB, bFirst, bEnd, diff.changedA, aFirst, aEnd);
    const std::vector<char>& ca = diff.changedA;
    const std::vector<char>& cb = diff.changedB;

    // The changes, each a pair of ranges between unchanged lines.
    struct Change {
        std::size_t a0, a1, b0, b1;
    };
    std::vector<Change> changes;
    for (std::size_t i = 0, j = 0; i < a.size() || j < b.size();) {
        if ((i < a.size() && ca[i]) || (j < b.size() && cb[j])) {
            Change c{i, i, j, j};
            while (c.a1 < a.size() && ca[c.a1]) ++c.a1;
            while (c.b1 < b.size() && cb[c.b1]) ++c.b1;
            changes.push_back(c);
            i = c.a1;
            j = c.b1;
        } else {
            ++i;
            ++j;
        }
    }

    std::string out = "--- " + std::string(beforeLabel) + "\n+++ " + std::string(afterLabel) + "\n";
    for (std::size_t first = 0; first < changes.size();) {
        // Changes whose contexts touch share a hunk.
        std::size_t last = first;
        while (last + 1 < changes.size() && changes[last + 1].a0 - changes[last].a1 <= 2 * context) ++last;
        std::size_t lead = std::min(context, changes[first].a0);
        std::size_t trail = std::min(context, a.size() - changes[last].a1);
        std::size_t a0 = changes[first].a0 - lead, a1 = changes[last].a1 + trail;
        std::size_t b0 = changes[first].b0 - lead, b1 = changes[last].b1 + trail;
        out += "@@ -" + range(skipped + a0, a1 - a0) + " +" + range(skipped + b0, b1 - b0) + " @@\n";
        std::size_t i = a0, j = b0;
        for (std::size_t c = first; c <= last; ++c) {
            for (; i < changes[c].a0; ++i, ++j) appendLine(out, ' ', a[i]);
            for (; i < changes[c].a1; ++i) appendLine(out, '-', a[i]);
            for (; j < changes[c].b1; ++j) appendLine(out, '+', b[j]);
        }
        for (; i < a1; ++i, ++j) appendLine(out, ' ', a[i]);
        first = last + 1;
    }
    return out;
}

}  // namespace VARN::detail
