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

void SourceRecorder::beginRead(const std::string& shown, const std::string& identity, const std::string& text,
                               std::size_t origin, bool included) {
    std::size_t file = 0;
    while (file < map_.files.size() && map_.files[file].identity != identity) ++file;
    if (file == map_.files.size()) {
        map_.files.push_back(SourceFile{shown, identity, text, 0, origin, {}});
    } else if (map_.files[file].text != text) {
        throw ModuleFileError(shown + ":1:1: the file changed while it was being read");
    }
    ++map_.files[file].reads;
    std::size_t include = included ? lastInclude_ : noSource;
    map_.reads.push_back(SourceRead{included ? ReadKind::Include : ReadKind::Top, file, include, noSource});
    if (included) map_.includes[include].included = map_.reads.size() - 1;
    bodies_.push_back(Body{file, origin, map_.reads.size() - 1, frames_.size()});
}

void SourceRecorder::endRead() { bodies_.pop_back(); }

std::string_view SourceRecorder::text() const {
    // Spans refer to the recorded text, which stays; the reader's copy goes
    // with its parser.
    return map_.files[bodies_.back().file].text;
}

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

void SourceRecorder::statement(StatementKind kind, const SourceSpan& at, std::size_t index) {
    if (frames_.size() == bodies_.back().frames) return;  // the root of a body stands in no block of it
    pendingStatements_.push_back(StatementSource{kind, at, index});
}

void SourceRecorder::openModule(const KelmModule& module, std::size_t at, std::size_t brace) {
    const Body& body = bodies_.back();
    std::string_view text = this->text();
    std::size_t index = map_.modules.size();
    bool root = frames_.size() == body.frames;
    ModuleSource record{&module, body.read, noSource, span(at, at), {}, {}, {}, 0, 0, 0, 0};
    std::size_t placed = noSource;
    if (!root) {
        placed = pendingStatements_.size();
        statement(StatementKind::Module, record.statement, index);
    }
    std::size_t nameAt = static_cast<std::size_t>(skipSpace(text.data() + at + (sizeof "module" - 1),
                                                            text.data() + text.size()) - text.data());
    record.nameText = span(nameAt, nameEnd(text, nameAt));
    record.open = span(brace, brace + 1);
    if (root && map_.reads[body.read].kind == ReadKind::Include) record.include = map_.reads[body.read].include;
    if (root) map_.reads[body.read].root = index;
    map_.modules.push_back(record);
    frames_.push_back(Frame{index, pendingStatements_.size(), placed});
}

void SourceRecorder::closeModule(std::size_t at) {
    Frame frame = frames_.back();
    frames_.pop_back();
    ModuleSource& record = map_.modules[frame.module];
    record.statement.end = at + 1;
    record.close = span(at, at + 1);
    if (frame.placed != noSource) pendingStatements_[frame.placed].span.end = at + 1;
    record.firstStatement = map_.statements.size();
    record.statementCount = pendingStatements_.size() - frame.statements;
    map_.statements.insert(map_.statements.end(),
                           pendingStatements_.begin() + static_cast<std::ptrdiff_t>(frame.statements),
                           pendingStatements_.end());
    pendingStatements_.resize(frame.statements);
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

void SourceRecorder::property(PropertyType type, std::string_view name, std::size_t at, std::size_t nameAt,
                              std::size_t valueAt, std::size_t valueEnd, const WrittenNumber* numbers) {
    std::string_view text = this->text();
    PropertySource record{frames_.back().module, type, WrittenForm::Number, name, {}, {}, {}, noSource};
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
        break;
    default:
        break;
    }
    record.value = span(valueAt, valueEnd);
    record.statement.end = valueEnd;
    if (type == PropertyType::Vector) {
        for (int i = 0; i < 3; ++i) {
            std::size_t index = number(numbers[i]);
            if (i == 0) record.number = index;
        }
    } else if (type == PropertyType::Int || type == PropertyType::Double) {
        record.number = number(numbers[0]);
        record.form = map_.numbers[record.number].form;
    }
    // Straight into the map: a module's properties are together there
    // unless a daughter's come between them.
    std::size_t index = map_.properties.size();
    ModuleSource& module = map_.modules[record.module];
    if (module.propertyEnd == 0) module.firstProperty = index;
    module.propertyEnd = index + 1;
    statement(StatementKind::Property, record.statement, index);
    map_.properties.push_back(record);
}

void SourceRecorder::constant(std::size_t at, std::size_t end) {
    statement(StatementKind::Constant, span(at, end), noSource);
}

void SourceRecorder::include(std::size_t at, std::size_t nameAt, std::size_t end) {
    lastInclude_ = map_.includes.size();
    IncludeSource record{bodies_.back().read, span(at, end), span(nameAt, end), noSource};
    map_.includes.push_back(record);
    statement(StatementKind::Include, record.statement, lastInclude_);
}

}  // namespace VARN::detail
