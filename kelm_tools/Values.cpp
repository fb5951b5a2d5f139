// Values in scripts: the unit table as a read-only mapping, one expression
// evaluated as a file would evaluate it, and the properties of one module
// as a list.  The units and the expressions are the library's (Units.h),
// so a script converts with the numbers the reader stores.
#include "ToolSupport.h"

#include <string>
#include <vector>

#include "Units.h"

namespace kelm_tools {

PyObject* make_units() noexcept {
    return VARN::PyKelmModule::exception_barrier("kelm_tools", static_cast<PyObject*>(nullptr), []() -> PyObject* {
        PyRef table = PyRef::take_over(PyDict_New());
        if (!table) {
            return nullptr;
        }
        for (const VARN::Unit& unit : VARN::units()) {
            PyRef value = PyRef::take_over(PyFloat_FromDouble(unit.value));
            if (!value || PyDict_SetItemString(table.get(), std::string(unit.name).c_str(), value.get()) < 0) {
                return nullptr;
            }
        }
        // The proxy holds the only reference to the dict, so no script can
        // change the table.
        return PyDictProxy_New(table.get());
    });
}

const char evaluate_docstring[] =
    "evaluate(text) -> float\n\n"
    "The value of `text` read as the expression of a double property in a\n"
    "module file: numbers, the units of `units`, pi, e and gamma, the\n"
    "functions (sqrt, pow, sin...), + - * / ^, signs and parentheses, in the\n"
    "library's units (mm, ns, MeV, rad).  There are no constants: a name a\n"
    "file would define is unknown.  The same double a file stores for it:\n"
    "evaluate(\"1.2*m\") is 1200.0.\n\n"
    "Raises TypeError when `text` is not a text, ValueError with the reader's\n"
    "message and the column (the line too for a text of several lines) when\n"
    "it is not an expression or gives no finite number.";

PyObject* evaluate(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"text", nullptr};
        compat::TextArgument text(keywords[0]);
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, KELM_TEXT ":evaluate", keywords, text)) {
            return nullptr;
        }
        double value = 0;
        try {
            value = VARN::evaluateExpression(text.c_str());
        } catch (const VARN::EvaluationError& error) {
            compat::set_error(PyExc_ValueError, error.what());
            return nullptr;
        }
        return PyFloat_FromDouble(value);
    });
}

const char properties_docstring[] =
    "properties(root, path) -> list of (type, name, value)\n\n"
    "The properties of the module at `path` below `root`, in the order of its\n"
    "dump (a type at a time, bool, int, string, double, hep3vector, each in\n"
    "name order): the type's keyword, the name and the value as get() gives\n"
    "it (a bool as 1 or 0, a vector as a dict {\"x\", \"y\", \"z\"}).  Only the\n"
    "module's own, not its daughters'; [] when it has none.  Taken at the\n"
    "call: later edits do not change the list.\n\n"
    "Raises TypeError when `root` is not an initialised KelmModule, ValueError for\n"
    "a bad path, KeyError when no module has the path.";

PyObject* properties_of(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"root", "path", nullptr};
        PyObject* root = nullptr;
        compat::TextArgument path(keywords[1]);
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, "O" KELM_TEXT ":properties", keywords, root,
                                                 path)) {
            return nullptr;
        }
        const KelmModule* tree = node_of(root);
        if (tree == nullptr) {
            return nullptr;
        }
        const KelmModule& module = VARN::findModule(*tree, VARN::ModulePath::parse(path.c_str()));
        // The module's properties alone, copied into a node no script can
        // reach: every tuple and value made below may start a collection
        // whose finalizers change the caller's tree.
        KelmModule own;
        struct Entry {
            VARN::PropertyType type;
            const std::string* name;
        };
        std::vector<Entry> entries;
        entries.reserve(module.propertyCount());
        for (const VARN::PropertyTypeNames& row : VARN::propertyTypeNames) {
            own.properties(row.type) = module.properties(row.type);
            for (const auto& property : own.properties(row.type)) {
                entries.push_back(Entry{row.type, &property.first});
            }
        }
        return list_of(entries, [&own](const Entry& entry) {
            return tuple_of([&] { return text(std::string(VARN::keywordOf(entry.type))); },
                            [&] { return text(*entry.name); },
                            [&] { return properties::read(entry.type, own, *entry.name); });
        });
    });
}

}  // namespace kelm_tools
