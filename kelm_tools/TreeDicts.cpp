// to_dict and from_dict: a tree as plain nested dicts and lists that
// json.dumps can write, and back.  Neither recurses on the depth of a tree:
// both keep the open levels on a stack of their own.
#include "ToolSupport.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelm_tools {

namespace {

// The keys of a module's plain form, in the order to_dict writes them.
constexpr const char* name_key = "name";
constexpr const char* properties_key = "properties";
constexpr const char* children_key = "children";

// --- to_dict ------------------------------------------------------------------------

// {"name": ..., "properties": {type: {name: value}}, "children": []} for
// one node, with `children` holding its (still empty) list; null with the
// exception set.  Values are what get_property gives, but bools are True
// and False.
PyObject* plain_node(const KelmModule& node, PyRef& children) {
    PyRef dict = PyRef::take_over(PyDict_New());
    PyRef name = PyRef::take_over(text(node.name));
    PyRef types = PyRef::take_over(PyDict_New());
    if (!dict || !name || !types) {
        return nullptr;
    }
    bool failed = false;
    for (const VARN::PropertyTypeNames& row : VARN::propertyTypeNames) {
        PyRef table = PyRef::take_over(PyDict_New());
        if (!table || PyDict_SetItemString(types.get(), std::string(row.keyword).c_str(), table.get()) < 0) {
            failed = true;
            break;
        }
        for (const auto& entry : node.properties(row.type)) {
            PyRef value = PyRef::take_over(properties::read(row.type, node, entry.first));
            if (value && row.type == VARN::PropertyType::Bool) {
                value = PyRef::take_over(PyBool_FromLong(PyObject_IsTrue(value.get())));
            }
            PyRef key = value ? PyRef::take_over(text(entry.first)) : PyRef();
            if (!key || PyDict_SetItem(table.get(), key.get(), value.get()) < 0) {
                failed = true;
                break;
            }
        }
        if (failed) {
            break;
        }
    }
    children = failed ? PyRef() : PyRef::take_over(PyList_New(0));
    if (!children || PyDict_SetItemString(dict.get(), name_key, name.get()) < 0 ||
        PyDict_SetItemString(dict.get(), properties_key, types.get()) < 0 ||
        PyDict_SetItemString(dict.get(), children_key, children.get()) < 0) {
        return nullptr;
    }
    return dict.release();
}

}  // namespace

const char* to_dict_docstring() noexcept {
    // The keys of "properties" are the type keywords, listed from the table.
    static const std::string text = []() noexcept -> std::string {
        try {
            std::string keywords;
            for (std::size_t i = 0; i < VARN::propertyTypeCount; ++i) {
                const char* between = i == 0 ? "" : i + 1 == VARN::propertyTypeCount ? " and " : ", ";
                keywords += between + ("\"" + std::string(VARN::propertyTypeNames[i].keyword) + "\"");
            }
            return "to_dict(root) -> dict\n\n"
                   "`root`'s tree in a plain nested form that json.dumps can write: each\n"
                   "module a dict {\"name\": ..., \"properties\": {...}, \"children\": [...]},\n"
                   "whose \"properties\" holds a dict {property name: value} under each type\n"
                   "keyword: " +
                   keywords +
                   ".\n"
                   "Values are as get_property gives them, but bools are True and False.\n"
                   "from_dict(to_dict(m)) is a tree equal to m.";
        } catch (...) {
            return std::string();
        }
    }();
    return text.empty() ? nullptr : text.c_str();
}

PyObject* to_dict(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        PyObject* root = nullptr;
        PyRef held;
        if (!parse_root(args, kwds, "O:to_dict", held, root)) {
            return nullptr;
        }
        const KelmModule* tree = node_of(root);
        if (tree == nullptr) {
            return nullptr;
        }
        // Built from a copy that no script can reach: every dict and list
        // made below may start a collection that runs a finalizer, which
        // may change or delete the caller's tree.
        const std::unique_ptr<KelmModule> copy(KelmModule::deepCopy(*tree, false));
        // Each module whose daughters are being added, its list (held, since
        // a finalizer could take it out of the dict) and the next daughter.
        struct Open {
            const KelmModule* node;
            PyRef children;
            std::size_t next;
        };
        PyRef children;
        PyRef top = PyRef::take_over(plain_node(*copy, children));
        if (!top) {
            return nullptr;
        }
        std::vector<Open> open;
        open.push_back(Open{copy.get(), std::move(children), 0});
        while (!open.empty()) {
            Open& at = open.back();
            if (at.next == at.node->daughters.size()) {
                open.pop_back();
                continue;
            }
            const KelmModule* daughter = at.node->daughters[at.next++];
            PyRef grandchildren;
            PyRef made = PyRef::take_over(plain_node(*daughter, grandchildren));
            if (!made || PyList_Append(at.children.get(), made.get()) < 0) {
                return nullptr;
            }
            if (!daughter->daughters.empty()) {
                open.push_back(Open{daughter, std::move(grandchildren), 0});
            }
        }
        return top.release();
    });
}

// --- from_dict ------------------------------------------------------------------------

namespace {

// Where an entry of the plain form sits, for messages:
// "children[3].properties.double.Length".  `levels` holds, for each module
// above the one being read, the index of the daughter being read.
class Place {
public:
    explicit Place(const std::vector<std::size_t>& levels) : levels_(levels) {}

    // The module being read, "(root)" for the root.
    std::string module() const {
        const std::string place = below("");
        return place.empty() ? "(root)" : place;
    }

    // An entry of that module: `tail` is "name", "properties.double"...
    std::string below(const std::string& tail) const {
        std::string place;
        for (std::size_t index : levels_) {
            place += (place.empty() ? "" : ".") + std::string(children_key) + "[" + std::to_string(index) + "]";
        }
        if (!tail.empty()) {
            place += (place.empty() ? "" : ".") + tail;
        }
        return place;
    }

private:
    const std::vector<std::size_t>& levels_;
};

// Sets `type` with "<place>: <reason>".  Returns false, for the callers'
// convenience.
bool fail(PyObject* type, const std::string& place, const std::string& reason) {
    compat::set_error(type, (place + ": " + reason).c_str());
    return false;
}

std::string type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

// Puts "<place>: " before the message of the exception that is set, when it
// is one of the conversions' own (TypeError, ValueError, KeyError,
// OverflowError; a UnicodeError, which takes no plain message, becomes
// ValueError).  The script's own exceptions (a __float__ that raises) and
// MemoryError stay as they are.  Returns false.
bool prefix_error(const std::string& place) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef held_type = PyRef::take_over(type);
    PyRef held_value = PyRef::take_over(value);
    PyRef held_traceback = PyRef::take_over(traceback);
    PyObject* kind = nullptr;
    for (PyObject* known : {PyExc_TypeError, PyExc_ValueError, PyExc_KeyError, PyExc_OverflowError}) {
        if (type == known) {
            kind = known;
        }
    }
    if (kind == nullptr && type != nullptr && PyErr_GivenExceptionMatches(type, PyExc_UnicodeError)) {
        kind = PyExc_ValueError;
    }
    if (kind == nullptr || value == nullptr) {
        PyErr_Restore(held_type.release(), held_value.release(), held_traceback.release());
        return false;
    }
    // A KeyError's str() quotes its message; its one argument is the message.
    PyRef message;
    if (kind == PyExc_KeyError) {
        PyRef arguments = PyRef::take_over(PyObject_GetAttrString(value, "args"));
        if (arguments && PyTuple_Check(arguments.get()) && PyTuple_GET_SIZE(arguments.get()) == 1 &&
            PyStr_Check(PyTuple_GET_ITEM(arguments.get(), 0))) {
            message = PyRef::add_reference(PyTuple_GET_ITEM(arguments.get(), 0));
        }
        PyErr_Clear();
    }
    if (!message) {
        message = PyRef::take_over(PyObject_Str(value));
    }
    PyRef head = message ? PyRef::take_over(text(place + ": ")) : PyRef();
    PyRef whole = head ? PyRef::take_over(PyStr_Concat(head.get(), message.get())) : PyRef();
    if (whole) {
        PyErr_SetObject(kind, whole.get());
    }
    return false;
}

// The (key, value) pairs of a dict, each held: Python code run while the
// values are converted may change the dict.  Read with the dict's own
// iteration, whatever a dict subclass makes of items() or lookups.
std::vector<std::pair<PyRef, PyRef>> items_of(PyObject* dict) {
    std::vector<std::pair<PyRef, PyRef>> items;
    items.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
    Py_ssize_t at = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &at, &key, &value)) {
        items.emplace_back(PyRef::add_reference(key), PyRef::add_reference(value));
    }
    return items;
}

// A key or name of the plain form as the bytes a node stores, as a
// property name converts; false with the exception set.
bool text_of(PyObject* object, std::string& out) {
    compat::TextArgument converted("key");
    if (!compat::parse_value(object, KELM_TEXT, converted)) {
        return false;
    }
    out = converted.c_str();
    return true;
}

// Reads one property table ({name: value}) of `type` into `node`.
bool read_table(PyObject* table, const std::string& type, const Place& place, KelmModule& node) {
    const std::string here = std::string(properties_key) + "." + type;
    if (!PyDict_Check(table)) {
        return fail(PyExc_TypeError, place.below(here), "expected a dict, not " + type_name(table));
    }
    const std::optional<VARN::PropertyType> named = properties::find_property_type(type);
    if (!named) {
        return prefix_error(place.below(properties_key));
    }
    for (const auto& item : items_of(table)) {
        std::string name;
        if (!text_of(item.first.get(), name)) {
            return prefix_error(place.below(here));
        }
        properties::Value converted;
        if (!properties::script_type(*named).from_script(item.second.get(), converted)) {
            return prefix_error(place.below(here + "." + name));
        }
        if (node.properties(*named).count(name) != 0) {
            // Two type names of one type ("bool" and "boolean"), or a name
            // given as str and as bytes.
            return fail(PyExc_ValueError, place.below(here + "." + name), "given twice");
        }
        properties::store(node, std::move(name), std::move(converted));
    }
    return true;
}

// Fills `node` from the plain form `object` of one module and collects the
// forms of its daughters in `children`; false with the exception set.
bool read_module(PyObject* object, const Place& place, KelmModule& node, std::vector<PyRef>& children) {
    if (!PyDict_Check(object)) {
        return fail(PyExc_TypeError, place.module(), "expected a dict, not " + type_name(object));
    }
    PyRef fields[3];
    const char* const keys[3] = {name_key, properties_key, children_key};
    for (auto& item : items_of(object)) {
        std::string key;
        if (!text_of(item.first.get(), key)) {
            return prefix_error(place.module());
        }
        std::size_t which = 0;
        while (which < 3 && key != keys[which]) {
            ++which;
        }
        if (which == 3) {
            return fail(PyExc_ValueError, place.module(),
                        "unknown key '" + key + "'; a module has name, properties and children");
        }
        if (fields[which]) {
            return fail(PyExc_ValueError, place.below(key), "given twice");
        }
        fields[which] = std::move(item.second);
    }
    if (!fields[0]) {
        return fail(PyExc_ValueError, place.module(), "no name");
    }
    if (!text_of(fields[0].get(), node.name)) {
        return prefix_error(place.below(name_key));
    }
    if (fields[1]) {
        if (!PyDict_Check(fields[1].get())) {
            return fail(PyExc_TypeError, place.below(properties_key),
                        "expected a dict, not " + type_name(fields[1].get()));
        }
        for (const auto& item : items_of(fields[1].get())) {
            std::string type;
            if (!text_of(item.first.get(), type)) {
                return prefix_error(place.below(properties_key));
            }
            if (!read_table(item.second.get(), type, place, node)) {
                return false;
            }
        }
    }
    if (fields[2]) {
        PyObject* list = fields[2].get();
        if (!PyList_Check(list)) {
            return fail(PyExc_TypeError, place.below(children_key), "expected a list, not " + type_name(list));
        }
        const Py_ssize_t count = PyList_GET_SIZE(list);
        children.reserve(static_cast<std::size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i) {
            children.push_back(PyRef::add_reference(PyList_GET_ITEM(list, i)));
        }
    }
    return true;
}

}  // namespace

const char from_dict_docstring[] =
    "from_dict(tree) -> KelmModule\n\n"
    "A new KelmModule from the plain form that to_dict gives: each module a\n"
    "dict with \"name\" (required), \"properties\" (a dict from type name to a\n"
    "dict from property name to value) and \"children\" (a list), the last two\n"
    "optional.  Values are converted as set_property converts them.  The\n"
    "first bad entry is reported by its place, as in\n"
    "\"children[3].properties.double.Length: must be real number, not str\".";

PyObject* from_dict(PyObject* /*module*/, PyObject* args, PyObject* kwds) noexcept {
    return tool_call([&]() -> PyObject* {
        static const char* keywords[] = {"tree", nullptr};
        PyObject* form = nullptr;
        PyRef held;
        if (!VARN::PyKelmModule::parse_arguments(args, kwds, held, "O:from_dict", keywords, form)) {
            return nullptr;
        }
        // Built where no script can reach it until it is handed out.
        auto root = std::make_unique<KelmModule>();
        // Each module whose daughters are being read, its own form, the
        // forms of its daughters (all held: Python code run by a conversion
        // may change the lists) and the next one; `levels` holds the index
        // being read at each level.
        struct Open {
            KelmModule* node;
            PyRef form;
            std::vector<PyRef> children;
            std::size_t next;
        };
        std::vector<Open> open;
        std::vector<std::size_t> levels;
        const Place place(levels);
        // The forms of the open modules, each with its level: a daughter
        // that is one of them would make the tree hold itself, and reading
        // on would build an ever deeper chain until memory is gone.  The
        // same dict elsewhere (beside itself, say) is simply read again.
        std::unordered_map<PyObject*, std::size_t> enclosing;
        auto enter = [&](KelmModule* node, PyRef node_form, std::vector<PyRef> children) {
            if (!children.empty()) {
                // Room made now, so attaching a daughter cannot fail.
                node->daughters.reserve(children.size());
                enclosing.emplace(node_form.get(), open.size());
                open.push_back(Open{node, std::move(node_form), std::move(children), 0});
            }
        };
        std::vector<PyRef> children;
        if (!read_module(form, place, *root, children)) {
            return nullptr;
        }
        enter(root.get(), PyRef::add_reference(form), std::move(children));
        while (!open.empty()) {
            Open& at = open.back();
            if (at.next == at.children.size()) {
                enclosing.erase(at.form.get());
                open.pop_back();
                continue;
            }
            const std::size_t index = at.next++;
            PyRef daughter_form = std::move(at.children[index]);
            KelmModule* parent = at.node;
            levels.resize(open.size() - 1);
            levels.push_back(index);
            const auto cycle = enclosing.find(daughter_form.get());
            if (cycle != enclosing.end()) {
                const std::vector<std::size_t> above(levels.begin(),
                                                     levels.begin() + static_cast<std::ptrdiff_t>(cycle->second));
                fail(PyExc_ValueError, place.module(),
                     "circular reference: the same dict as " + Place(above).module() + ", which holds it");
                return nullptr;
            }
            auto daughter = std::make_unique<KelmModule>();
            std::vector<PyRef> grandchildren;
            if (!read_module(daughter_form.get(), place, *daughter, grandchildren)) {
                return nullptr;
            }
            KelmModule* made = daughter.release();
            parent->addDaughter(made);
            enter(made, std::move(daughter_form), std::move(grandchildren));
        }
        return wrap(std::move(root));
    });
}

}  // namespace kelm_tools
