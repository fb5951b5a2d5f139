// kelm: check, dump, outline, query, compare and edit module files from
// the command line.  This file is the command line itself (CLI11); the
// commands are in Commands.cpp.

#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "HtmlView.h"
#include "KelmVersion.h"

namespace {

using namespace kelm;

// Reads a --depth value: a whole number from 0.  Beyond a billion levels
// every number means all of them.
std::string depthValue(const std::string& text, std::optional<std::size_t>& depth) {
    if (text.empty()) return "expected a whole number from 0, found nothing";
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return "expected a whole number from 0, found '" + text + "'";
        if (value < 1000000000) value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    depth = value;
    return "";
}

// Up to the command, only the program's own options may come.  A wrong
// word there is worth its own message: CLI11 would only say that a command
// is missing.  Returns that message, or nothing when all is well.
std::string misuseBeforeCommand(const CLI::App& app, int argc, char** argv) {
    std::vector<const CLI::App*> commands = app.get_subcommands([](const CLI::App*) { return true; });
    std::string known = "the commands are ";
    for (std::size_t i = 0; i < commands.size(); ++i)
        known += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
    known += " (kelm --help)";
    bool asked = false;  // for help or the version, which need no command
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "-h" || word == "--help" || word == "--version") {
            asked = true;
            continue;
        }
        if (!word.empty() && word[0] == '-')
            return "kelm: unknown option '" + word + "'; before a command only --help and --version go";
        for (const CLI::App* command : commands)
            if (command->get_name() == word) return "";
        return "kelm: unknown command '" + word + "'; " + known;
    }
    return asked ? "" : "kelm: no command given; " + known;
}

CLI::Option* argument(CLI::App& command, const char* name, std::string& value, const char* description) {
    return command.add_option(name, value, description)->type_name("");
}

// What a command does once the command line is parsed: `check` finds what
// CLI11 cannot (throwing CLI::ValidationError, reported as CLI11's own
// errors are), then `run` runs the command.
struct Action {
    std::function<void()> check = [] {};
    std::function<Status(Output& out, Output& err)> run;
};

// One command: its name, its line in `kelm --help` and its example, and
// `declare`, which adds its arguments and options to its CLI11 command,
// bound to options of its own, and returns its Action.
struct Command {
    const char* name;
    const char* description;
    const char* example;
    std::function<Action(CLI::App& command)> declare;
};

Action declareCheck(CLI::App& command) {
    auto options = std::make_shared<CheckOptions>();
    command.add_option("FILE", options->files, "module files to read")->type_name("")->required();
    command.add_flag("-q,--quiet", options->quiet, "print nothing: the exit status tells");
    return {[] {}, [options](Output& out, Output& err) { return check(*options, out, err); }};
}

Action declareDump(CLI::App& command) {
    auto file = std::make_shared<std::string>();
    argument(command, "FILE", *file, "module file")->required();
    return {[] {}, [file](Output& out, Output&) { return dump(*file, out); }};
}

Action declareTree(CLI::App& command) {
    auto options = std::make_shared<TreeOptions>();
    auto depth = std::make_shared<std::string>();
    argument(command, "FILE", options->file, "module file")->required();
    argument(command, "PATH", options->path, "the module to start from (default: the root)");
    command.add_option("--depth", *depth, "levels below PATH to show (default: all)")->type_name("N");
    command.add_flag("--properties", options->properties, "list each property as: type name = value");
    auto check = [options, depth] {
        if (depth->empty()) return;
        std::string problem = depthValue(*depth, options->depth);
        if (!problem.empty()) throw CLI::ValidationError("--depth", problem);
    };
    return {check, [options](Output& out, Output&) { return tree(*options, out); }};
}

Action declareGet(CLI::App& command) {
    auto options = std::make_shared<GetOptions>();
    auto name = std::make_shared<std::string>();
    auto type = std::make_shared<std::string>();
    argument(command, "FILE", options->file, "module file")->required();
    argument(command, "PATH", options->path, "the module (\"\" for the root)")->required();
    CLI::Option* nameOption = argument(command, "NAME", *name, "property name");
    const std::string typeHelp = "its type: " + propertyTypeNames();
    CLI::Option* typeOption = argument(command, "TYPE", *type, typeHelp.c_str());
    auto check = [=] {
        if (nameOption->count() != typeOption->count())
            throw CLI::ValidationError("NAME without TYPE: give the property's type after its name");
        if (nameOption->count() > 0) {
            options->name = *name;
            options->type = *type;
        }
    };
    return {check, [options](Output& out, Output&) { return get(*options, out); }};
}

Action declareDiff(CLI::App& command) {
    auto options = std::make_shared<DiffOptions>();
    argument(command, "A", options->a, "module file, the former")->required();
    argument(command, "B", options->b, "module file, the latter")->required();
    command.add_flag("--json", options->json, "write the differences as a JSON array");
    command.add_flag("--text", options->text, "compare stored texts byte for byte, not values");
    return {[] {}, [options](Output& out, Output&) { return diff(*options, out); }};
}

Action declareSet(CLI::App& command) {
    auto options = std::make_shared<SetOptions>();
    argument(command, "FILE", options->file, "module file")->required();
    argument(command, "PATH", options->path, "the module (\"\" for the root)")->required();
    argument(command, "NAME", options->name, "property name")->required();
    const std::string typeHelp = "its type: " + propertyTypeNames();
    argument(command, "TYPE", options->type, typeHelp.c_str())->required();
    argument(command, "VALUE", options->value, "the value as a module file writes it (units and expressions too)")
        ->required();
    command.add_flag("--dry-run", options->dryRun, "print the unified diff of the change and write nothing");
    return {[] {}, [options](Output& out, Output&) { return set(*options, out); }};
}

Action declareHtml(CLI::App& command) {
    auto options = std::make_shared<HtmlOptions>();
    auto depth = std::make_shared<std::string>();
    auto a = std::make_shared<std::string>();
    auto b = std::make_shared<std::string>();
    argument(command, "A", *a, "module file; with B, the former")->required();
    CLI::Option* second = argument(command, "B", *b, "module file, the latter: the page shows the differences");
    CLI::Option* output =
        command.add_option("-o,--output", options->output, "the page's file (default: standard output)")->type_name("FILE");
    command.add_option("--path", options->path, "the module to start from (default: the root)")->type_name("PATH");
    command.add_option("--depth", *depth, "levels below PATH to write (default: all)")->type_name("N");
    auto check = [=] {
        if (!depth->empty()) {
            std::string problem = depthValue(*depth, options->depth);
            if (!problem.empty()) throw CLI::ValidationError("--depth", problem);
        }
        if (output->count() > 0 && options->output.empty())
            throw CLI::ValidationError("--output", "expected a file name, found nothing");
        options->files = {*a};
        if (second->count() > 0) options->files.push_back(*b);
    };
    return {check, [options](Output& out, Output&) { return html(*options, out); }};
}

// Every command, in the order of `kelm --help`: a new command is a row
// here and its function in Commands.cpp.
const Command commands[] = {
    {"check", "Read module files with their includes; report every error", "kelm check examples/geometry/*.module",
     declareCheck},
    {"dump", "Print the whole tree, includes read in, in the module file format",
     "kelm dump examples/geometry/detector.module > resolved.module", declareDump},
    {"tree", "Print an outline: each module's name, path and counts",
     "kelm tree --depth 2 examples/geometry/detector.module", declareTree},
    {"get", "Print one property's stored text, or the module at PATH as a dump",
     "kelm get examples/geometry/detector.module Tracker NumberOfLayers int", declareGet},
    {"diff", "Print the differences between two trees, module by module",
     "kelm diff old/detector.module new/detector.module", declareDiff},
    {"html", "Write a tree, or the differences of two, as one page for a browser",
     "kelm html examples/geometry/detector.module -o detector.html", declareHtml},
    {"set", "Store one value at PATH and write it into FILE, changing only that value's text",
     "kelm set --dry-run examples/geometry/detector.module Tracker/Layer3 Thickness double 0.3*mm", declareSet},
};

int run(int argc, char** argv) {
    Output out(stdout), err(stderr);

    CLI::App app("kelm: check, show, compare and edit module files", "kelm");
    app.set_version_flag("--version", std::string("kelm ") + KELM_VERSION_STRING);
    app.require_subcommand(1);
    app.footer("Run 'kelm COMMAND --help' for the options of one command.\n\n"
               "Example:\n  kelm check examples/geometry/*.module && kelm tree --depth 2 examples/geometry/detector.module\n");
    auto formatter = app.get_formatter();
    formatter->label("REQUIRED", "");
    formatter->label("SUBCOMMAND", "COMMAND");
    formatter->label("Positionals", "Arguments");
    formatter->column_width(22);

    std::vector<std::pair<CLI::App*, Action>> declared;
    for (const Command& command : commands) {
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        sub->group("Commands");
        sub->footer(std::string("Example:\n  ") + command.example + "\n");
        declared.emplace_back(sub, command.declare(*sub));
    }

    std::string misuse = misuseBeforeCommand(app, argc, argv);
    if (!misuse.empty()) {
        err << misuse << '\n';
        return Trouble;
    }
    const Action* chosen = nullptr;
    try {
        app.parse(argc, argv);
        // require_subcommand(1): a line that parses has chosen one command.
        for (const auto& [sub, action] : declared)
            if (sub->parsed()) chosen = &action;
        if (chosen == nullptr) throw CLI::RequiredError("COMMAND");
        chosen->check();
    } catch (const CLI::CallForHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForAllHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForVersion& request) {
        return app.exit(request);
    } catch (const CLI::ParseError& error) {
        std::string where = "kelm";
        for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
        err << where << ": " << error.what() << " (" << where << " --help)\n";
        return Trouble;
    }

    try {
        Status status = chosen->run(out, err);
        out.finish();
        return status;
    } catch (const CommandFailure& failure) {
        // What was written so far goes out before the message about it.
        std::fflush(stdout);
        err << failure.what() << '\n';
        return failure.status();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever the parent left it at: a closed pipe (kelm dump | head)
    // then ends the program quietly, as it does any other filter.
    std::signal(SIGPIPE, SIG_DFL);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("kelm: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelm: %s\n", error.what());
    }
    return kelm::Trouble;
}
