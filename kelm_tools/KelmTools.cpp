// kelm_tools: find, edit, walk, compare and save trees of KelmModule objects
// by path, in place.  Written as an outside client: it reaches nodes only
// through kelm_module's three C-level entry points, fetched with the import
// helper of PyKelmModule.h, and works on them with the library's tree
// operations.  ToolSupport.h gives the rules every function keeps;
// docs/tools.md documents the module for scripts.
#include "ToolSupport.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "TreeDiff.h"
#include "TreeUpdate.h"

namespace kelm_tools {

// Filled by the init function at the end of the file before create_module() runs, so wrap() can
// call through it without a test. There is one table for the process, and each interpreter's
// import fills it again.
C_API::Functions kelm_module_api;

// Builds the arguments of the exception step by step, each step running only if the one before
// gave an object. When one fails, the exception set by that call stands and this function returns
// without replacing it, so the caller finds an exception set either way.
void set_save_error(const VARN::SaveError& error) {
    PyRef message = PyRef::take_over(compat::text_to_script(error.what()));
    PyRef file = message ? PyRef::take_over(text(error.path())) : PyRef();
    // PyErr_SetObject takes a tuple as the constructor's arguments, so an error code of 2 becomes
    // IOError(2, message, file), and Python 3 picks the subclass FileNotFoundError from the 2. The
    // O units add references of their own; the three PyRefs still drop theirs at the end.
    PyRef value = file ? PyRef::take_over(Py_BuildValue("(iOO)", error.code().value(), message.get(), file.get()))
                       : PyRef();
    if (value) {
        PyErr_SetObject(PyExc_IOError, value.get());
    }
}

// Hands a C++ tree over to a new Python object. Until set_kelm_module reports success, the tree
// belongs to the unique_ptr and the wrapper to its PyRef, so every early return frees both. The
// null returned relies on the entry point that failed having set the exception.
PyObject* wrap(std::unique_ptr<KelmModule> tree) {
    PyRef wrapper = PyRef::take_over(kelm_module_api.create_empty_module());
    // Success is exactly 1; any other result counts as a failure. The call gets a bare pointer, so
    // ownership has not moved on this side yet.
    if (!wrapper || kelm_module_api.set_kelm_module(wrapper.get(), tree.get()) != 1) {
        return nullptr;
    }
    // The wrapper owns the tree from here. Without this release the unique_ptr would delete it on
    // return and leave the wrapper with a dangling pointer; releasing before the call would leak
    // the tree when the call fails.
    tree.release();
    return wrapper.release();
}

namespace {

using VARN::ModulePath;

// Callers use the result without a test, so a path that does not parse has to leave as a C++
// exception. The script functions are noexcept, so such an exception must be caught within
// tool_call; one that got past it would end the process.
ModulePath parsed(const compat::TextArgument& path) { return ModulePath::parse(path.c_str()); }

// Presence is passed apart from the text, so a stored text that is empty gives "" and a missing
// one gives None. Either way the caller receives a reference it owns, since Py_RETURN_NONE adds
// one to None.
PyObject* text_or_none(bool present, const std::string& value) {
    if (!present) {
        Py_RETURN_NONE;
    }
    return text(value);
}

// --- Properties in place ---------------------------------------------------------

const char get_docstring[] =
    "get(root, path, name, type) -> value\n\n"
    "The property `name` of type `type` of the module at `path` below `root`,\n"
    "as KelmModule.get_property gives it (same type names, values and errors).\n"
    "Walks the path; copies nothing.\n\n"
    "Raises TypeError when `root` is not an initialised KelmModule or `type` names\n"
    "no type, ValueError for a bad path, KeyError when no module has the path\n"
    "or it has no such property.";

// Shows the order the functions here share: parse the arguments, fetch the node with node_of, then
// work on the tree inside tool_call. A null return means that an exception is set; the C++ errors
// of the library calls travel as C++ exceptions instead.
PyObject* get(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"root", "path", "name", "type", nullptr};
        PyObject* root = nullptr;
        // Each argument is constructed with its own keyword, so the indexes have to follow the
        // order of `keywords`. Index 0 is missing because root is taken as a plain object.
        compat::TextArgument path(keywords[1]), name(keywords[2]), type(keywords[3]);
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, "O" KELM_TEXT KELM_TEXT KELM_TEXT ":get",
                                                 keywords, root, path, name, type)) {
            return nullptr;
        }
        // Nothing from here on runs Python code before the value is read.
        const KelmModule* tree = node_of(root);
        if (tree == nullptr) {
            return nullptr;
        }
        // This is a reference into the tree, not a copy, so it holds only while nothing edits that
        // tree. It is used up by the read below, within the same call.
        const KelmModule& module = VARN::findModule(*tree, parsed(path));
        // The type name is looked up after the path, so a call with both wrong reports the path.
        // An unknown type gives an empty optional, which must not be dereferenced.
        const std::optional<VARN::PropertyType> named = properties::find_property_type(type.c_str());
        if (!named) {
            return nullptr;
        }
        return properties::read(*named, module, name.c_str());
    });
}

const char set_docstring[] =
    "set(root, path, name, type, value) -> None\n\n"
    "Stores `value` as the property `name` of type `type` of the module at\n"
    "`path` below `root`, in place, as KelmModule.set_property does (same\n"
    "type names, conversions and errors).  Walks the path; copies nothing.\n\n"
    "Raises TypeError when `root` is not an initialised KelmModule, `type` names no\n"
    "type or `value` does not convert to it, OverflowError for an int out of\n"
    "range, ValueError for a bad path, KeyError when no module has the path or\n"
    "a vector dict lacks x, y or z; nothing changes then.";

// Works in two rounds. The first finds the module and converts the value into a local, leaving the
// tree alone; the second fetches the node and finds the module again, then stores. An error in the
// first round therefore leaves the tree as it was.
PyObject* set(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"root", "path", "name", "type", "value", nullptr};
        PyObject* root = nullptr;
        PyObject* value = nullptr;
        compat::TextArgument path(keywords[1]), name(keywords[2]), type(keywords[3]);
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, "O" KELM_TEXT KELM_TEXT KELM_TEXT "O:set",
                                                 keywords, root, path, name, type, value)) {
            return nullptr;
        }
        // Looked up now to report a path that names no module before the
        // value, and again after the conversion, which can run Python code.
        const KelmModule* tree = node_of(root);
        if (tree == nullptr) {
            return nullptr;
        }
        // Kept in a local because both lookups use it: the path is parsed once, and the second
        // lookup follows the same path even if Python code has run in between.
        const ModulePath at = parsed(path);
        (void)VARN::findModule(*tree, at);
        const std::optional<VARN::PropertyType> named = properties::find_property_type(type.c_str());
        properties::Value converted;
        // The test of `named` must stay first, since `*named` on an empty optional is undefined.
        // The conversion writes to `converted` and not to the tree, so a value that fails halfway
        // changes nothing there.
        if (!named || !properties::script_type(*named).from_script(value, converted)) {
            return nullptr;
        }
        // `tree` may be stale by now. If the value's conversion runs Python code that calls
        // remove(root, path), a module reference kept from the first lookup would point to freed
        // memory; with a new lookup the call ends in the error for a path that names no module.
        KelmModule* now = node_of(root);
        if (now == nullptr) {
            return nullptr;
        }
        // The first step that writes to the tree. No Python code may be allowed to run between
        // node_of above and this line, or the pointer could go stale again.
        properties::store(VARN::findModule(*now, at), name.c_str(), std::move(converted));
        Py_RETURN_NONE;
    });
}

// --- Subtrees ---------------------------------------------------------------

const char copy_docstring[] =
    "copy(root, path) -> KelmModule\n\n"
    "A new KelmModule holding a deep copy of the module at `path` below\n"
    "`root` and its subtree; `root` is unchanged.\n\n"
    "Raises TypeError when `root` is not an initialised KelmModule, ValueError for\n"
    "a bad path, KeyError when no module has the path.";

// The copy belongs to a unique_ptr from the moment it is made until wrap() has put it into the new
// object, so a failure on the way frees it. The source tree is reached through a const pointer.
PyObject* copy(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"root", "path", nullptr};
        PyObject* root = nullptr;
        compat::TextArgument path(keywords[1]);
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, "O" KELM_TEXT ":copy", keywords, root, path)) {
            return nullptr;
        }
        const KelmModule* tree = node_of(root);
        if (tree == nullptr) {
            return nullptr;
        }
        // The copy is made before the wrapper, whose making runs no Python code.
        return wrap(VARN::copyModule(*tree, parsed(path)));
    });
}

// The two trees of an edit that takes a module, resolved after the
// arguments are parsed: the tree edited and the one copied in.
template <typename Edit>
PyObject* edit_with_module(PyObject* args, PyObject* kwds, const char* format, Edit&& edit) {
    // Shared by replace() and append(), which pass their own format. Its units must match root,
    // path and module in this order; the two formats differ just in the function name after the
    // colon.
    static const char* keywords[] = {"root", "path", "module", nullptr};
    PyObject* root = nullptr;
    PyObject* module = nullptr;
    compat::TextArgument path(keywords[1]);
    PyRef held;
    if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, format, keywords, root, path, module)) {
        return nullptr;
    }
    KelmModule* tree = node_of(root);
    // The second node is fetched only when the first was found, so node_of never runs with an
    // exception already set. A null `source` then stands for either failure, and one test covers
    // both.
    const KelmModule* source = tree != nullptr ? node_of(module) : nullptr;
    if (source == nullptr) {
        return nullptr;
    }
    // Both references may lead into the same tree, as when a script passes root as the module too.
    // Nothing is compared here: that case is left to the library call inside `edit`, which has to
    // refuse it by throwing.
    edit(*tree, parsed(path), *source);
    Py_RETURN_NONE;
}

const char replace_docstring[] =
    "replace(root, path, module) -> None\n\n"
    "Puts a deep copy of `module`'s tree in place of the module at `path`\n"
    "below `root` (not the root itself), deleting that module and its\n"
    "subtree.  `module` keeps its own tree.\n\n"
    "Raises TypeError when `root` or `module` is not an initialised KelmModule,\n"
    "ValueError for a bad path, for the root's path and for a `module` whose\n"
    "tree holds the target (`root` itself, say), KeyError when no module has\n"
    "the path; nothing changes then.";

PyObject* replace(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        // The lambda fixes which library operation runs; parsing, fetching the nodes and returning
        // None are left to the helper. Its captures are empty, since everything it needs comes in
        // as parameters.
        return edit_with_module(args, kwds, "O" KELM_TEXT "O:replace",
                                [](KelmModule& tree, const ModulePath& at, const KelmModule& source) {
                                    VARN::replaceModule(tree, at, source);
                                });
    });
}

const char append_docstring[] =
    "append(root, path, module) -> None\n\n"
    "Adds a deep copy of `module`'s tree as the last daughter of the module\n"
    "at `path` below `root`.  `module` keeps its own tree.\n\n"
    "Raises TypeError when `root` or `module` is not an initialised KelmModule,\n"
    "ValueError for a bad path and for a `module` whose tree holds the target\n"
    "(`root` itself, say), KeyError when no module has the path; nothing\n"
    "changes then.";

PyObject* append(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        // The same route as replace(), with the copy added below the module at the path, so the
        // root's own path is a valid target here.
        return edit_with_module(args, kwds, "O" KELM_TEXT "O:append",
                                [](KelmModule& tree, const ModulePath& at, const KelmModule& source) {
                                    VARN::appendModule(tree, at, source);
                                });
    });
}

const char remove_docstring[] =
    "remove(root, path) -> None\n\n"
    "Deletes the module at `path` below `root` (not the root itself) with\n"
    "its subtree.\n\n"
    "Raises TypeError when `root` is not an initialised KelmModule, ValueError for\n"
    "a bad path and for the root's, KeyError when no module has the path;\n"
    "nothing changes then.";

PyObject* remove(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"root", "path", nullptr};
        PyObject* root = nullptr;
        compat::TextArgument path(keywords[1]);
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, "O" KELM_TEXT ":remove", keywords, root, path)) {
            return nullptr;
        }
        KelmModule* tree = node_of(root);
        if (tree == nullptr) {
            return nullptr;
        }
        // Parsing the path, finding the module and deleting it happen in this one statement. A
        // failure leaves by exception, so None is returned only after the removal. Any reference
        // into the removed subtree is invalid from here on.
        VARN::removeModule(*tree, parsed(path));
        Py_RETURN_NONE;
    });
}

// --- Walks --------------------------------------------------------------------

// The path of the module a walk is at, as a script string.
PyObject* path_of(const VARN::WalkEntry& entry) { return compat::text_to_script(entry.path.data(), entry.path.size()); }

// Walks the tree, calling visit(entry) for each module until one returns
// false; false when one did.
template <typename Visit>
bool walk_until(const KelmModule& tree, Visit&& visit) {
    // SkipDaughters does not end walkTree, it only keeps it from going deeper, so this flag
    // remembers the stop. With daughters a and b below the root and a visit that fails at a, the
    // walk skips a's daughters and still reaches b, but `going &&` keeps visit from being called
    // there, where a Python exception may already be set.
    bool going = true;
    VARN::walkTree(tree, [&](const VARN::WalkEntry& entry) {
        going = going && visit(entry);
        return going ? VARN::WalkNext::Descend : VARN::WalkNext::SkipDaughters;
    });
    return going;
}

const char paths_docstring[] =
    "paths(root) -> list of str\n\n"
    "The canonical path of every module of `root`'s tree, in document order\n"
    "(a module before its daughters), the root's (\"\") first.  Taken at the\n"
    "call: later edits do not change the list.\n\n"
    "Raises TypeError when `root` is not an initialised KelmModule.";

PyObject* paths(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        PyRef held;
        PyObject* root = nullptr;
        if (!parse_root(args, kwds, "O:paths", held, root)) {
            return nullptr;
        }
        // Made before the tree is fetched, since making a list can start a
        // collection.  Strings are not the collector's, and a list grows
        // without it, so the walk makes them as it goes.
        PyRef list = PyRef::take_over(PyList_New(0));
        // node_of is called only if the list was made, so it does not run on top of a pending
        // exception. The single null test below serves both failures.
        const KelmModule* tree = list ? node_of(root) : nullptr;
        if (tree == nullptr) {
            return nullptr;
        }
        // PyList_Append takes a reference of its own, so the PyRef drops this one at the end of
        // each visit. A string or an append that fails returns false and stops further visits,
        // leaving the exception of that step in place.
        const bool made = walk_until(*tree, [&](const VARN::WalkEntry& entry) {
            PyRef path = PyRef::take_over(path_of(entry));
            return path && PyList_Append(list.get(), path.get()) == 0;
        });
        // On failure the PyRef still owns the partly filled list and drops it, so a script never
        // sees a shortened result.
        return made ? list.release() : nullptr;
    });
}

const char walk_docstring[] =
    "walk(root) -> list of (path, depth, property count, daughter count)\n\n"
    "One tuple for every module of `root`'s tree, in the order of paths():\n"
    "its canonical path, its depth below the root (the root's is 0), how many\n"
    "properties it has (of all types) and how many daughters.  Taken at the\n"
    "call: later edits do not change the list.\n\n"
    "Raises TypeError when `root` is not an initialised KelmModule.";

// Runs in two phases: the walk collects plain C++ entries and path strings, then list_of turns
// them into tuples. The second phase reads only `entries`, so a collection that runs Python code
// and edits the tree cannot upset it.
PyObject* walk(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        PyRef held;
        PyObject* root = nullptr;
        if (!parse_root(args, kwds, "O:walk", held, root)) {
            return nullptr;
        }
        const KelmModule* tree = node_of(root);
        if (tree == nullptr) {
            return nullptr;
        }
        // The tuples are the collector's, so they are made once the walk is
        // over, from paths (made as in paths()) and counts taken during it.
        struct Entry {
            // Owns the string until its tuple takes it with release(). If building the result
            // stops early, the strings not yet handed over are dropped with the vector.
            PyRef path;
            std::size_t depth;
            std::size_t properties;
            std::size_t daughters;
        };
        std::vector<Entry> entries;
        const bool walked = walk_until(*tree, [&](const VARN::WalkEntry& entry) {
            // A root with three properties and two daughters gives the entry "", 0, 3, 2.
            // Daughters are counted one level down; deeper modules show up in the entries of their
            // own parents.
            entries.push_back(Entry{PyRef::take_over(path_of(entry)), entry.depth, entry.module.propertyCount(),
                                    entry.module.daughters.size()});
            // The entry is pushed before its string is tested, so a failure leaves an empty PyRef
            // at the end of the vector. The function then returns before list_of could read it.
            return static_cast<bool>(entries.back().path);
        });
        if (!walked) {
            return nullptr;
        }
        // Entries are passed as non-const references because release() empties their paths, so
        // `entries` can be turned into a list just once. The items are given as callables, so the
        // string stays with its entry until tuple_of asks for it.
        return list_of(entries, [](Entry& entry) {
            return tuple_of([&] { return entry.path.release(); }, [&] { return size_to_script(entry.depth); },
                            [&] { return size_to_script(entry.properties); },
                            [&] { return size_to_script(entry.daughters); });
        });
    });
}

// --- Text, files and differences ----------------------------------------------------

const char from_string_docstring[] =
    "from_string(text, file_name=\"<string>\") -> KelmModule\n\n"
    "A new KelmModule read from `text` in the module file format.  Includes\n"
    "are looked for as for a file called `file_name`: beside it (for the\n"
    "default, in the current directory), then as KelmModule(file_name) looks\n"
    "for files.\n\n"
    "Raises TypeError when `text` or `file_name` is not a text, ValueError with\n"
    "the errors of reading a file (naming `file_name`, the line and the\n"
    "column) when the text does not read.";

PyObject* from_string(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"text", "file_name", nullptr};
        // The file's content: a zero byte in it is the reader's error, with
        // its place, as for a file.
        compat::ContentArgument text(keywords[0]);
        // Stays null when the script leaves the argument out, which keeps the default name. An
        // explicit None is an object like any other and goes through the file name conversion
        // below.
        PyObject* given_name = nullptr;
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, KELM_CONTENT "|O:from_string", keywords, text,
                                                 given_name)) {
            return nullptr;
        }
        std::string file_name = "<string>";
        if (given_name != nullptr) {
            compat::FileNameArgument name;
            if (!compat::parse_value(given_name, KELM_FILE_NAME, name)) {
                return nullptr;
            }
            // Copied because `name` ends with this block; a pointer kept from c_str() would dangle
            // by the time the text is parsed.
            file_name = name.c_str();
        }
        // The view carries its length, so a zero byte reaches the reader instead of cutting the
        // text short as a C string would. The tree that is read goes straight to wrap(), which
        // takes over its ownership.
        return wrap(VARN::ModuleTextFileIO::parse(std::string(text.view()), file_name));
    });
}

const char save_docstring[] =
    "save(root, file_name) -> None\n\n"
    "Writes the dump of `root`'s tree (str(root)) to `file_name` atomically:\n"
    "into a temporary file in the same folder, flushed to the disk, then\n"
    "renamed over `file_name`.\n\n"
    "Raises TypeError when `root` is not an initialised KelmModule or `file_name`\n"
    "not a file name, IOError (OSError) with the errno, the step that failed with\n"
    "the reason, and the file name when the save fails; the former file is\n"
    "untouched then and no temporary file is left.";

PyObject* save(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"root", "file_name", nullptr};
        PyObject* root = nullptr;
        compat::FileNameArgument file_name;
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, "O" KELM_FILE_NAME ":save", keywords, root,
                                                 file_name)) {
            return nullptr;
        }
        const KelmModule* tree = node_of(root);
        if (tree == nullptr) {
            return nullptr;
        }
        // A save that fails leaves by exception, so None is returned only when the whole save has
        // finished. The tree is only read, through a const pointer.
        VARN::saveAtomically(*tree, file_name.c_str());
        Py_RETURN_NONE;
    });
}

const char update_docstring[] =
    "update(file_name, root, dry_run=False) -> list of (file_name, unified_diff)\n\n"
    "Makes the module file `file_name` (with its includes) read as `root`'s\n"
    "tree, changing only the text of what differs: a changed value's text, a\n"
    "renamed module's name, the statements of what was removed, new lines for\n"
    "what was added.  Comments, blank lines, constants, includes, units and\n"
    "the layout stay.  The new texts are read back in memory first and must\n"
    "give `root`'s values (doubles bit for bit); then each changed file is\n"
    "saved atomically, included files first.  Returns one (file_name,\n"
    "unified diff in the form of diff -u) per file changed, [] when the file\n"
    "already reads as `root`; with dry_run true, the same, writing nothing.\n\n"
    "Raises TypeError when `root` is not an initialised KelmModule or\n"
    "`file_name` not a file name, ValueError when the file does not read or\n"
    "the change cannot be kept in its form (a change in a file included\n"
    "twice, a value the form cannot hold), IOError (OSError) when a file\n"
    "cannot be written; nothing is written then.";

PyObject* update(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        // The file comes before the tree here, unlike in save(). The keywords, the format's units
        // and the variables passed to parse_arguments must keep the same order.
        static const char* keywords[] = {"file_name", "root", "dry_run", nullptr};
        compat::FileNameArgument file_name;
        PyObject* root = nullptr;
        PyObject* dry_run = nullptr;
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, KELM_FILE_NAME "O|O:update", keywords, file_name,
                                                 root, dry_run)) {
            return nullptr;
        }
        // Asked before the tree is fetched: its truth may run Python code.
        const int dry = dry_run == nullptr ? 0 : PyObject_IsTrue(dry_run);
        // PyObject_IsTrue gives 1 or 0, or -1 with the exception set when the object's truth
        // cannot be told. Without this test, -1 would count as a true dry_run and the exception
        // would be left pending.
        if (dry < 0) {
            return nullptr;
        }
        const KelmModule* tree = node_of(root);
        if (tree == nullptr) {
            return nullptr;
        }
        // Unless dry is set, the files have been saved when this returns; the list built below
        // just reports them. An empty vector, for a file that needs no change, becomes [].
        std::vector<VARN::FileUpdate> updates = VARN::updateModuleFile(file_name.c_str(), *tree, dry != 0);
        return list_of(updates, [](const VARN::FileUpdate& u) {
            return tuple_of([&] { return compat::text_to_script(u.fileName.data(), u.fileName.size()); },
                            [&] { return compat::text_to_script(u.unifiedDiff.data(), u.unifiedDiff.size()); });
        });
    });
}

const char diff_docstring[] =
    "diff(a, b, text=False) -> list of (change, path, type, name, old, new)\n\n"
    "The differences between the trees of `a` and `b`, in document order.\n"
    "`change` is \"module-added\", \"module-removed\", \"property-added\",\n"
    "\"property-removed\", \"property-changed\" or \"root-renamed\"; `path` the\n"
    "canonical path of the module (\"\" for the root); `type` and `name` the\n"
    "property's, None for modules; `old` and `new` the stored texts (the\n"
    "names for \"root-renamed\"), None where that side has none.  Modules are\n"
    "matched by canonical path.  Values are compared: doubles and 3-vector\n"
    "components bit for bit, so 1200, 1200.0 and 1.2e3 are equal; with text\n"
    "true, stored texts byte for byte.  Equal trees give [], and diff(b, a)\n"
    "is diff(a, b) mirrored.\n\n"
    "Raises TypeError when `a` or `b` is not an initialised KelmModule.";

PyObject* diff(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"a", "b", "text", nullptr};
        PyObject* a = nullptr;
        PyObject* b = nullptr;
        // Named apart from its keyword "text" because a local called `text` would hide the text()
        // helper that the lambda below calls.
        PyObject* as_text = nullptr;
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, "OO|O:diff", keywords, a, b, as_text)) {
            return nullptr;
        }
        // Asked before the trees are fetched: its truth may run Python code.
        const int texts = as_text == nullptr ? 0 : PyObject_IsTrue(as_text);
        if (texts < 0) {
            return nullptr;
        }
        const KelmModule* first = node_of(a);
        // As in edit_with_module, the second tree is fetched only if the first was found, and one
        // test covers both. `a` and `b` may be the same object, since both trees are only read.
        const KelmModule* second = first != nullptr ? node_of(b) : nullptr;
        if (second == nullptr) {
            return nullptr;
        }
        const VARN::DiffCompare compare = texts != 0 ? VARN::DiffCompare::Texts : VARN::DiffCompare::Values;
        // The comparison is complete before list_of is called, so the tuples are made from
        // finished differences and not during a walk of the two trees.
        return list_of(VARN::diffTrees(*first, *second, compare), [](const VARN::Difference& d) {
            // A difference without a type concerns a module, and its type and name both become
            // None. The same flag guards `*d.type` on the next line, which must not be read when
            // empty.
            const bool property = d.type.has_value();
            const std::string type = property ? std::string(VARN::keywordOf(*d.type)) : std::string();
            // With a property whose stored text went from 1200 to 1300, the tuple ends in "1200",
            // "1300"; for an added property there is no old text, so that place is None. The
            // lambdas capture `type` by reference, which holds because they run before this one
            // returns.
            return tuple_of([&] { return text(std::string(VARN::changeName(d.kind))); }, [&] { return text(d.path); },
                            [&] { return text_or_none(property, type); },
                            [&] { return text_or_none(property, d.name); },
                            [&] { return text_or_none(d.hasOldText(), d.oldText); },
                            [&] { return text_or_none(d.hasNewText(), d.newText); });
        });
    });
}

}  // namespace

namespace {

// PyMethodDef stores a two-argument function type, while these functions take three. The detour
// through void (*)() keeps compilers from warning about the mismatched cast. Python casts back
// according to the flags, so an entry made with this must carry METH_KEYWORDS; without it the
// function would be called with too few arguments.
template <typename Function>
PyCFunction as_method(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Every function takes positional and keyword arguments.
PyMethodDef _methods[] = {
    {"get", as_method(get), METH_VARARGS | METH_KEYWORDS, get_docstring},
    {"set", as_method(set), METH_VARARGS | METH_KEYWORDS, set_docstring},
    {"copy", as_method(copy), METH_VARARGS | METH_KEYWORDS, copy_docstring},
    {"replace", as_method(replace), METH_VARARGS | METH_KEYWORDS, replace_docstring},
    {"append", as_method(append), METH_VARARGS | METH_KEYWORDS, append_docstring},
    {"remove", as_method(remove), METH_VARARGS | METH_KEYWORDS, remove_docstring},
    {"paths", as_method(paths), METH_VARARGS | METH_KEYWORDS, paths_docstring},
    {"walk", as_method(walk), METH_VARARGS | METH_KEYWORDS, walk_docstring},
    {"from_string", as_method(from_string), METH_VARARGS | METH_KEYWORDS, from_string_docstring},
    {"save", as_method(save), METH_VARARGS | METH_KEYWORDS, save_docstring},
    {"update", as_method(update), METH_VARARGS | METH_KEYWORDS, update_docstring},
    {"diff", as_method(diff), METH_VARARGS | METH_KEYWORDS, diff_docstring},
    {"to_dict", as_method(to_dict), METH_VARARGS | METH_KEYWORDS, nullptr},  // to_dict_docstring(), at import
    {"from_dict", as_method(from_dict), METH_VARARGS | METH_KEYWORDS, from_dict_docstring},
    {"properties", as_method(properties_of), METH_VARARGS | METH_KEYWORDS, properties_docstring},
    {"evaluate", as_method(evaluate), METH_VARARGS | METH_KEYWORDS, evaluate_docstring},
    {nullptr, nullptr, 0, nullptr},
};

// Static because the module object keeps pointing to it, and the function objects to `_methods`,
// for as long as they live. The slots are null since the module is built in one phase:
// PyModule_Create makes it and the init function returns it finished.
PyModuleDef _module_definition = {
    PyModuleDef_HEAD_INIT,
    "kelm_tools",  // m_name
    "Find, edit, walk, compare and save trees of kelm_module.KelmModule objects\n"
    "by path, in place.  Every function takes a tree (a KelmModule) first,\n"
    "except from_string and from_dict, which make one, and evaluate;\n"
    "docs/tools.md has the path rules and examples.\n\n"
    "units is a read-only mapping from the name of every unit module files\n"
    "accept to its value in the tree's units (mm, ns, MeV, rad):\n"
    "length / units[\"cm\"] is a length in cm.",  // m_doc
    0,                           // m_size: no per-module state, and initialised in every interpreter
    _methods,                    // m_methods
    nullptr,                     // m_slots
    nullptr,                     // m_traverse
    nullptr,                     // m_clear
    nullptr,                     // m_free
};

// The module, its docstrings complete; null with the exception set.
PyObject* create_module() noexcept {
    // Finds the entry by name up to the null terminator, so `_methods` can be reordered freely,
    // but renaming to_dict there means changing the name here too. Done before the module is made,
    // so no script can meet the function without its docstring. The table keeps the pointer, so
    // the text must outlive the module.
    for (PyMethodDef* method = _methods; method->ml_name != nullptr; ++method) {
        if (std::string_view(method->ml_name) == "to_dict") {
            method->ml_doc = to_dict_docstring();
            // A null docstring is taken as lack of memory. PyErr_NoMemory sets that exception and
            // returns null, which ends the import.
            if (method->ml_doc == nullptr) {
                return PyErr_NoMemory();
            }
        }
    }
    PyRef module = PyRef::take_over(PyModule_Create(&_module_definition));
    PyRef units = module ? PyRef::take_over(make_units()) : PyRef();
    // An empty `units` stands for a failure of either step above. PyModule_AddObject takes the
    // reference only when it succeeds, so on failure the PyRef must still own it and drop it;
    // releasing it in the call itself would leak it then.
    if (!units || PyModule_AddObject(module.get(), "units", units.get()) < 0) {
        return nullptr;
    }
    units.release();  // PyModule_AddObject took it over
    return module.release();
}

}  // namespace

}  // namespace kelm_tools

// kelm_module is imported first: without its entry points nothing here works.
// Run in every interpreter that imports kelm_tools, so kelm_module is
// imported, and its copying and pickling registered, in each of them.
// The vector keys are this extension's own, made once so that to_dict and
// get build no key strings per 3-vector.
MODULE_INIT_FUNC(kelm_tools) {
    // The order matters, and || stops at the first failure, so the keys are not made with an
    // exception pending. The null returned makes the import fail with the exception of the step
    // that stopped it.
    if (!kelm_tools::C_API::import_kelm_module(kelm_tools::kelm_module_api) ||
        !VARN::PyKelmModule::properties::make_vector_keys()) {
        return nullptr;
    }
    return kelm_tools::create_module();
}
