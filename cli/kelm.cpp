// kelm: check, dump, outline, query and compare module files from the
// command line.  This file is the command line itself (CLI11); the
// commands are in Commands.cpp.

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "HtmlView.h"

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

CLI::App* command(CLI::App& app, const char* name, const char* description, const char* example) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->group("Commands");
    sub->footer(std::string("Example:\n  ") + example + "\n");
    return sub;
}

CLI::Option* argument(CLI::App* sub, const char* name, std::string& value, const char* description) {
    return sub->add_option(name, value, description)->type_name("");
}

int run(int argc, char** argv) {
    Output out(stdout), err(stderr);

    CLI::App app("kelm: check, show and compare module files", "kelm");
    app.set_version_flag("--version", std::string("kelm " KELM_VERSION));
    app.require_subcommand(1);
    app.footer("Run 'kelm COMMAND --help' for the options of one command.\n\n"
               "Example:\n  kelm check examples/geometry/*.module && kelm tree --depth 2 examples/geometry/detector.module\n");
    auto formatter = app.get_formatter();
    formatter->label("REQUIRED", "");
    formatter->label("SUBCOMMAND", "COMMAND");
    formatter->label("Positionals", "Arguments");
    formatter->column_width(22);

    CheckOptions checkOptions;
    CLI::App* checkCommand = command(app, "check", "Read module files with their includes; report every error",
                                     "kelm check examples/geometry/*.module");
    checkCommand->add_option("FILE", checkOptions.files, "module files to read")->type_name("")->required();
    checkCommand->add_flag("-q,--quiet", checkOptions.quiet, "print nothing: the exit status tells");

    std::string dumpFile;
    CLI::App* dumpCommand = command(app, "dump", "Print the whole tree, includes read in, in the module file format",
                                    "kelm dump examples/geometry/detector.module > resolved.module");
    argument(dumpCommand, "FILE", dumpFile, "module file")->required();

    TreeOptions treeOptions;
    std::string depthText;
    CLI::App* treeCommand = command(app, "tree", "Print an outline: each module's name, path and counts",
                                    "kelm tree --depth 2 examples/geometry/detector.module");
    argument(treeCommand, "FILE", treeOptions.file, "module file")->required();
    argument(treeCommand, "PATH", treeOptions.path, "the module to start from (default: the root)");
    treeCommand->add_option("--depth", depthText, "levels below PATH to show (default: all)")->type_name("N");
    treeCommand->add_flag("--properties", treeOptions.properties, "list each property as: type name = value");

    GetOptions getOptions;
    std::string getName, getType;
    CLI::App* getCommand = command(app, "get", "Print one property's stored text, or the module at PATH as a dump",
                                   "kelm get examples/geometry/detector.module Tracker NumberOfLayers int");
    argument(getCommand, "FILE", getOptions.file, "module file")->required();
    argument(getCommand, "PATH", getOptions.path, "the module (\"\" for the root)")->required();
    CLI::Option* nameOption = argument(getCommand, "NAME", getName, "property name");
    const std::string typeHelp = "its type: " + propertyTypeNames();
    CLI::Option* typeOption = argument(getCommand, "TYPE", getType, typeHelp.c_str());

    DiffOptions diffOptions;
    CLI::App* diffCommand = command(app, "diff", "Print the differences between two trees, module by module",
                                    "kelm diff old/detector.module new/detector.module");
    argument(diffCommand, "A", diffOptions.a, "module file, the former")->required();
    argument(diffCommand, "B", diffOptions.b, "module file, the latter")->required();
    diffCommand->add_flag("--json", diffOptions.json, "write the differences as a JSON array");

    HtmlOptions htmlOptions;
    std::string htmlDepth;
    CLI::App* htmlCommand = command(app, "html", "Write a tree, or the differences of two, as one page for a browser",
                                    "kelm html examples/geometry/detector.module -o detector.html");
    std::string htmlA, htmlB;
    argument(htmlCommand, "A", htmlA, "module file; with B, the former")->required();
    CLI::Option* htmlSecond = argument(htmlCommand, "B", htmlB, "module file, the latter: the page shows the differences");
    CLI::Option* htmlOutput = htmlCommand->add_option("-o,--output", htmlOptions.output,
                                                      "the page's file (default: standard output)")->type_name("FILE");
    htmlCommand->add_option("--path", htmlOptions.path, "the module to start from (default: the root)")->type_name("PATH");
    htmlCommand->add_option("--depth", htmlDepth, "levels below PATH to write (default: all)")->type_name("N");

    std::string misuse = misuseBeforeCommand(app, argc, argv);
    if (!misuse.empty()) {
        err << misuse << '\n';
        return Trouble;
    }
    try {
        app.parse(argc, argv);
        if (treeCommand->parsed() && !depthText.empty()) {
            std::string problem = depthValue(depthText, treeOptions.depth);
            if (!problem.empty()) throw CLI::ValidationError("--depth", problem);
        }
        if (htmlCommand->parsed() && !htmlDepth.empty()) {
            std::string problem = depthValue(htmlDepth, htmlOptions.depth);
            if (!problem.empty()) throw CLI::ValidationError("--depth", problem);
        }
        if (htmlCommand->parsed() && htmlOutput->count() > 0 && htmlOptions.output.empty())
            throw CLI::ValidationError("--output", "expected a file name, found nothing");
        if (getCommand->parsed() && nameOption->count() != typeOption->count())
            throw CLI::ValidationError("NAME without TYPE: give the property's type after its name");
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
        Status status = Success;
        if (checkCommand->parsed()) {
            status = check(checkOptions, out, err);
        } else if (dumpCommand->parsed()) {
            status = dump(dumpFile, out);
        } else if (treeCommand->parsed()) {
            status = tree(treeOptions, out);
        } else if (getCommand->parsed()) {
            if (nameOption->count() > 0) {
                getOptions.name = getName;
                getOptions.type = getType;
            }
            status = get(getOptions, out);
        } else if (diffCommand->parsed()) {
            status = diff(diffOptions, out);
        } else if (htmlCommand->parsed()) {
            htmlOptions.files = {htmlA};
            if (htmlSecond->count() > 0) htmlOptions.files.push_back(htmlB);
            status = html(htmlOptions, out);
        }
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
