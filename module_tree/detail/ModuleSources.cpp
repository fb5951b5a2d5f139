// The record of where each part of a tree came from (see ModuleSources.h).
// The parser hands the recorder offsets it has at hand; what it does not
// keep (where a name or a string ends, how a number was written) is found
// here again from the text, so that plain reads do none of it.  Relies on
// ValueText.h and Expressions.h for the lexical rules.
#include "ModuleSources.h"

#include <algorithm>
#include <cstring>

#include "Expressions.h"
#include "ValueText.h"

namespace VARN::detail {

namespace {

// Where the quoted string at `at` ends, past its closing quote; the reader
// has already checked it.
std::size_t quotedEnd(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return i + 1;
}

// Where the name at `at`, bare or quoted, ends.
std::size_t nameEnd(std::string_view text, std::size_t at) {
    if (text[at] == '"') return quotedEnd(text, at);
    std::size_t i = at;
    while (i < text.size() && isNameChar(text[i])) ++i;
    return i;
}

std::size_t literalEnd(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && isLiteralChar(text[i])) ++i;
    return i;
}

std::size_t blanksEnd(std::string_view text, std::size_t at, std::size_t end) {
    while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// How the expression `value` was written: a product, and then where its
// number ends and its unit starts, or another expression.
WrittenForm expressionForm(std::string_view value, std::size_t& numberEnd, std::size_t& unitBegin) {
    double d;
    // [sign] number blanks '*' blanks unit, and nothing else.
    std::size_t at = value[0] == '+' || value[0] == '-' ? 1 : 0;
    std::size_t length = numberLength(value.substr(at));
    if (length == 0 || !parseDoubleText(value.substr(at, length), d)) return WrittenForm::Expression;
    numberEnd = at + length;
    std::size_t star = blanksEnd(value, numberEnd, value.size());
    if (star == value.size() || value[star] != '*') return WrittenForm::Expression;
    unitBegin = blanksEnd(value, star + 1, value.size());
    std::string_view unit = value.substr(unitBegin);
    if (!isIdentifier(unit) || meaningOf(unit).kind != NameKind::Unit) return WrittenForm::Expression;
    return WrittenForm::Product;
}

}  // namespace

ReadObserver::~ReadObserver() = default;

void SourceRecorder::beginRead(const std::string& shown, const std::string& identity, const std::string& text,
                               std::size_t origin, bool included) {
    std::size_t file = 0;
    while (file < map_.files.size() && map_.files[file].identity != identity) ++file;
    if (file == map_.files.size()) {
        // Its text comes at the end of the read, from the reader.
        map_.files.push_back(SourceFile{shown, identity, {}, 0, origin, {}});
    } else if (map_.files[file].text != text) {
        throw ModuleFileError(shown + ":1:1: the file changed while it was being read");
    }
    ++map_.files[file].reads;
    if (map_.modules.empty()) {
        // Room for what a file of this size holds, as a dump lays it out,
        // so that the table does not grow by copying.
        map_.modules.reserve(text.size() / 400);
    }
    std::size_t include = included ? lastInclude_ : noSource;
    map_.reads.push_back(SourceRead{included ? ReadKind::Include : ReadKind::Top, file, include, noSource});
    if (included) map_.includes[include].included = map_.reads.size() - 1;
    bodies_.push_back(Body{file, origin, map_.reads.size() - 1, frames_.size(), &text});
}

void SourceRecorder::endRead(std::string* owned) {
    SourceFile& file = map_.files[bodies_.back().file];
    // The first read of a file keeps its text; a later one found it the same.
    if (file.reads == 1) {
        if (owned != nullptr)
            file.text.swap(*owned);
        else
            file.text = *bodies_.back().text;
    }
    bodies_.pop_back();
}

std::string_view SourceRecorder::text() const { return *bodies_.back().text; }

SourceSpan SourceRecorder::span(std::size_t begin, std::size_t end) { return SourceSpan{begin, end}; }

SourcePosition SourceMap::position(const SourceFile& file, std::size_t offset) const {
    std::vector<std::size_t>& starts = file.lineStarts;
    if (starts.empty()) {
        starts.push_back(file.origin);
        for (std::size_t at = file.text.find('\n', file.origin); at != std::string::npos; at = file.text.find('\n', at + 1))
            starts.push_back(at + 1);
    }
    std::size_t line = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
    if (line == 0) line = 1;
    return SourcePosition{line, offset - starts[line - 1] + 1};
}

std::vector<StatementSource> SourceMap::statementsOf(std::size_t index) const {
    const ModuleSource& module = modules[index];
    std::vector<StatementSource> statements;
    for (std::size_t i = module.firstProperty; i < module.propertyEnd; ++i)
        if (properties[i].module == index) statements.push_back({StatementKind::Property, properties[i].statement, i});
    for (std::size_t i = module.firstConstant; i < module.constantEnd; ++i)
        if (constants[i].module == index) statements.push_back({StatementKind::Constant, constants[i].statement, i});
    for (std::size_t d = index + 1; d < module.end; d = modules[d].end) {
        const ModuleSource& daughter = modules[d];
        if (daughter.include == noSource)
            statements.push_back({StatementKind::Module, daughter.statement, d});
        else
            statements.push_back({StatementKind::Include, includes[daughter.include].statement, d});
    }
    std::sort(statements.begin(), statements.end(),
              [](const StatementSource& a, const StatementSource& b) { return a.span.begin < b.span.begin; });
    return statements;
}

void SourceRecorder::openModule(const KelmModule& module, std::size_t at, std::size_t brace) {
    const Body& body = bodies_.back();
    std::string_view text = this->text();
    std::size_t index = map_.modules.size();
    bool root = frames_.size() == body.frames;
    ModuleSource record{&module, frames_.empty() ? noSource : frames_.back().module, index + 1, body.read, noSource,
                        span(at, at), {}, {}, {}, 0, 0, 0, 0};
    std::size_t nameAt = static_cast<std::size_t>(skipSpace(text.data() + at + (sizeof "module" - 1),
                                                            text.data() + text.size()) - text.data());
    record.nameText = span(nameAt, nameEnd(text, nameAt));
    record.open = span(brace, brace + 1);
    if (root && map_.reads[body.read].kind == ReadKind::Include) record.include = map_.reads[body.read].include;
    if (root) map_.reads[body.read].root = index;
    map_.modules.push_back(record);
    frames_.push_back(Frame{index, 0, nullptr});
}

void SourceRecorder::closeModule(std::size_t at) {
    std::size_t index = frames_.back().module;
    frames_.pop_back();
    ModuleSource& record = map_.modules[index];
    record.statement.end = at + 1;
    record.close = span(at, at + 1);
    record.end = map_.modules.size();
}

std::size_t SourceRecorder::number(const WrittenNumber& written) {
    NumberSource number{span(written.begin, written.end), WrittenForm::Number, 0, 0};
    if (!written.plain) {
        std::size_t numberEnd = 0, unitBegin = 0;
        number.form = expressionForm(text().substr(written.begin, written.end - written.begin), numberEnd, unitBegin);
        if (number.form == WrittenForm::Product) {
            number.numberEnd = written.begin + numberEnd;
            number.unitBegin = written.begin + unitBegin;
        }
    }
    map_.numbers.push_back(number);
    return map_.numbers.size() - 1;
}

TextRef SourceRecorder::keep(std::string_view kept) {
    // A text that views the body's own bytes is found there again.
    std::string_view body = text();
    if (kept.data() >= body.data() && kept.data() + kept.size() <= body.data() + body.size())
        return TextRef{static_cast<std::size_t>(kept.data() - body.data()), static_cast<std::uint32_t>(kept.size()),
                       static_cast<std::uint32_t>(bodies_.back().file)};
    TextRef ref{map_.texts.size(), static_cast<std::uint32_t>(kept.size()), TextRef::inTexts};
    map_.texts.append(kept);
    return ref;
}

std::size_t SourceRecorder::earlier(PropertyType type, std::string_view name) {
    Frame& frame = frames_.back();
    const ModuleSource& module = map_.modules[frame.module];
    // Looked up in the text of the body being read, which the file's
    // record does not hold yet.
    auto nameOf = [&](const PropertySource& p) {
        return p.name.file == TextRef::inTexts ? map_.text(p.name) : text().substr(p.name.at, p.name.size);
    };
    // A few properties are compared, more are looked up.
    constexpr std::size_t few = 32;
    if (frame.properties < few) {
        for (std::size_t i = module.firstProperty; i < module.propertyEnd && frame.properties > 0; ++i) {
            const PropertySource& p = map_.properties[i];
            if (p.module == frame.module && p.type == type && nameOf(p) == name) return i;
        }
        return noSource;
    }
    auto key = [&](const PropertySource& p) { return char(p.type) + std::string(nameOf(p)); };
    if (!frame.byName) {
        frame.byName = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t i = module.firstProperty; i < module.propertyEnd; ++i)
            if (map_.properties[i].module == frame.module) frame.byName->emplace(key(map_.properties[i]), i);
    }
    auto found = frame.byName->find(char(type) + std::string(name));
    return found == frame.byName->end() ? noSource : found->second;
}

ReadObserver::PropertyOutcome SourceRecorder::property(PropertyType type, std::string_view name,
                                                       std::string_view stored, std::size_t at, std::size_t nameAt,
                                                       std::size_t valueAt, std::size_t valueEnd,
                                                       const WrittenNumber* numbers) {
    if (properties_ == TreeProperties::Left) {
        std::size_t first = earlier(type, name);
        if (first != noSource) return PropertyOutcome{false, map_.properties[first].statement.begin};
    }
    std::string_view text = this->text();
    PropertySource record{frames_.back().module, type, WrittenForm::Number, keep(name), keep(stored), {}, {}, {},
                          noSource};
    record.statement = span(at, at);
    record.nameText = span(nameAt, nameEnd(text, nameAt));
    switch (type) {
    case PropertyType::Bool:
        valueEnd = literalEnd(text, valueAt);
        record.form = isDigit(text[valueAt]) ? WrittenForm::BoolDigit : WrittenForm::BoolWord;
        break;
    case PropertyType::String:
        valueEnd = quotedEnd(text, valueAt);
        record.form = WrittenForm::String;
        break;
    case PropertyType::Vector:
        record.form = WrittenForm::Vector;
        for (int i = 0; i < 3; ++i) {
            std::size_t index = number(numbers[i]);
            if (i == 0) record.number = index;
        }
        break;
    default:
        // A plain number needs no record of its own: its value is its text.
        if (!numbers[0].plain) {
            record.number = number(numbers[0]);
            record.form = map_.numbers[record.number].form;
        }
        break;
    }
    record.value = span(valueAt, valueEnd);
    record.statement.end = valueEnd;
    // Straight into the map: a module's properties are together there
    // unless a daughter's come between them.
    std::size_t index = map_.properties.size();
    ModuleSource& module = map_.modules[record.module];
    if (module.propertyEnd == 0) {
        module.firstProperty = index;
    } else if (module.orderly) {
        const PropertySource& last = map_.properties[index - 1];
        std::string_view lastName =
            last.name.file == TextRef::inTexts ? map_.text(last.name) : text.substr(last.name.at, last.name.size);
        module.orderly = module.propertyEnd == index &&
                         (last.type < type || (last.type == type && lastName < name));
    }
    module.propertyEnd = index + 1;
    map_.properties.push_back(record);
    Frame& frame = frames_.back();
    ++frame.properties;
    if (frame.byName) frame.byName->emplace(char(type) + std::string(name), index);
    return PropertyOutcome{properties_ == TreeProperties::Kept, noSource};
}

void SourceRecorder::constant(std::size_t at, std::size_t end) {
    std::size_t index = map_.constants.size();
    ModuleSource& module = map_.modules[frames_.back().module];
    if (module.constantEnd == 0) module.firstConstant = index;
    module.constantEnd = index + 1;
    map_.constants.push_back(ConstantSource{frames_.back().module, span(at, end)});
}

void SourceRecorder::include(std::size_t at, std::size_t nameAt, std::size_t end) {
    lastInclude_ = map_.includes.size();
    map_.includes.push_back(IncludeSource{bodies_.back().read, span(at, end), span(nameAt, end), noSource});
}

}  // namespace VARN::detail
