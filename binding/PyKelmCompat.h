#ifndef VARN_BINDING_PYKELMCOMPAT_H
#define VARN_BINDING_PYKELMCOMPAT_H

// What Python 2.7 and Python 3 need done differently, and nothing else.
// py3c (Debian's py3c-dev) gives the common names for strings, ints and
// module creation (PyStr_*, PyInt_*, PyModuleDef, MODULE_INIT_FUNC); this
// header holds the rest that client extensions share with the binding, so
// that the binding's methods, slots and tables exist once and no #if runs
// through them.  Installed with PyKelmModule.h, which uses the C pointer
// functions below; client extensions take text and file name arguments and
// hand out text with the same functions as kelm_module, so that scripts
// meet one behaviour.  What only the binding itself needs (module creation,
// the type record) is in BindingCompat.h, which is not installed.

// Python.h must come first: it sets feature macros for the C library.
#include <Python.h>

#include <py3c.h>

#include <cstddef>
#include <cstring>
#include <string_view>
#include <tuple>

namespace VARN {
namespace PyKelmModule {
namespace compat {

// --- C pointer objects ------------------------------------------------------
// 2.7 publishes a plain PyCObject, which carries no name; Python 3 a
// PyCapsule named `capsule_name`, so that PyCapsule_Import finds it.

// A new C pointer object for `address`, or null with the exception set.
inline PyObject* new_c_pointer(void* address, const char* capsule_name) {
#if IS_PY3
    return PyCapsule_New(address, capsule_name, nullptr);
#else
    (void)capsule_name;
    return PyCObject_FromVoidPtr(address, nullptr);
#endif
}

// Whether `object` is a C pointer object that kelm_module made under
// `capsule_name`.  Sets no exception.
inline bool is_c_pointer(PyObject* object, const char* capsule_name) {
#if IS_PY3
    return PyCapsule_IsValid(object, capsule_name) != 0;
#else
    (void)capsule_name;
    return PyCObject_Check(object) != 0;
#endif
}

// The address inside a C pointer object that passed is_c_pointer.
inline void* c_pointer_address(PyObject* object, const char* capsule_name) {
#if IS_PY3
    return PyCapsule_GetPointer(object, capsule_name);
#else
    (void)capsule_name;
    return PyCObject_AsVoidPtr(object);
#endif
}

// --- Interpreters -------------------------------------------------------------

// Whether the calling thread runs in the main interpreter; 2.7's
// extensions are initialised in it alone.
inline bool in_main_interpreter() {
#if IS_PY3 && PY_VERSION_HEX >= 0x03090000
    return PyInterpreterState_Get() == PyInterpreterState_Main();
#elif IS_PY3
    return PyThreadState_Get()->interp == PyInterpreterState_Main();
#else
    return true;
#endif
}

// --- Text -------------------------------------------------------------------------
// Nodes hold bytes.  2.7 hands them to scripts as str and takes str (or
// unicode, through the default codec) with the parser's "s".  Python 3
// hands them out as str decoded from UTF-8 with surrogateescape, so that
// any byte sequence survives the trip out and back, and takes str (encoded
// the same way) or bytes.  On both, a text is cut at its first zero byte
// on the way out and refused with one on the way in.

// A new script string of the zero-terminated text, or null with the
// exception set.
inline PyObject* text_to_script(const char* text) {
#if IS_PY3
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "surrogateescape");
#else
    return PyString_FromString(text);
#endif
}

// The same for `size` bytes, zero bytes included.
inline PyObject* text_to_script(const char* text, std::size_t size) {
#if IS_PY3
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "surrogateescape");
#else
    return PyString_FromStringAndSize(text, static_cast<Py_ssize_t>(size));
#endif
}

// Sets `type` with a message that may quote a script's text (a type name,
// a property or file name, a file's content): decoded as text_to_script
// decodes, where Python 3's PyErr_SetString would refuse bytes that are
// not UTF-8 and leave the exception without a message.
inline void set_error(PyObject* type, const char* message) {
#if IS_PY3
    PyObject* text = text_to_script(message);
    if (text != nullptr) {
        PyErr_SetObject(type, text);
        Py_DECREF(text);
    }
#else
    PyErr_SetString(type, message);
#endif
}

// Format units of the argument parser for a text and for a file name,
// with the outputs that parser_outputs() gives for them.
#if IS_PY3
#define KELM_TEXT "O&"
#define KELM_FILE_NAME "O&"
#else
#define KELM_TEXT "s"
#define KELM_FILE_NAME "s"
#endif
// A ContentArgument, under both.
#define KELM_CONTENT "O&"


// One text argument of a method: a zero-terminated byte string valid while
// this object lives.  `keyword` names the argument in Python 3's message
// for a value that is neither str nor bytes.
class TextArgument {
public:
    explicit TextArgument(const char* keyword) : keyword_(keyword) {}
    TextArgument(const TextArgument&) = delete;
    TextArgument& operator=(const TextArgument&) = delete;
#if IS_PY3
    ~TextArgument() { Py_XDECREF(encoded_); }
#endif
    const char* c_str() const { return text_; }

#if IS_PY3
    // The bytes of a str (encoded as UTF-8 with surrogateescape) or a
    // bytes object, zero bytes included, valid while `object` and
    // `encoded` live; false with TypeError (neither str nor bytes, with
    // `keyword` in the message) or UnicodeEncodeError (a surrogate that is
    // not an escaped byte) set.  `encoded` receives the copy that escaped
    // bytes need, owned by the caller.
    static bool bytes_of(PyObject* object, const char* keyword, PyObject*& encoded, const char*& text,
                         Py_ssize_t& size) {
        if (PyUnicode_Check(object)) {
            // Most texts encode strictly, and the interpreter keeps that
            // encoding inside the str; only escaped bytes need a copy.
            text = PyUnicode_AsUTF8AndSize(object, &size);
            if (text == nullptr) {
                if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
                    return false;
                }
                PyErr_Clear();
                encoded = PyUnicode_AsEncodedString(object, "utf-8", "surrogateescape");
                if (encoded == nullptr) {
                    return false;
                }
                text = PyBytes_AS_STRING(encoded);
                size = PyBytes_GET_SIZE(encoded);
            }
            return true;
        }
        if (PyBytes_Check(object)) {
            text = PyBytes_AS_STRING(object);
            size = PyBytes_GET_SIZE(object);
            return true;
        }
        PyErr_Format(PyExc_TypeError, "argument '%s' must be str or bytes, not %.200s", keyword,
                     Py_TYPE(object)->tp_name);
        return false;
    }

    // The parser's "O&" converter: 1 with the text set, or 0 with
    // TypeError (neither str nor bytes), UnicodeEncodeError (a surrogate
    // that is not an escaped byte) or ValueError (a zero byte) set.
    static int convert(PyObject* object, void* address) {
        TextArgument& self = *static_cast<TextArgument*>(address);
        Py_ssize_t size = 0;
        const char* text = nullptr;
        if (!bytes_of(object, self.keyword_, self.encoded_, text, size)) {
            return 0;
        }
        if (std::strlen(text) != static_cast<std::size_t>(size)) {
            // The interpreter's own words for "s" and "y".
            PyErr_SetString(PyExc_ValueError,
                            PyUnicode_Check(object) ? "embedded null character" : "embedded null byte");
            return 0;
        }
        self.text_ = text;
        return 1;
    }
#endif

private:
    friend auto parser_outputs(TextArgument& text);
    const char* keyword_;
    const char* text_ = nullptr;
#if IS_PY3
    PyObject* encoded_ = nullptr;  // owned, when escaped bytes needed a copy
#endif
};

inline auto parser_outputs(TextArgument& text) {
#if IS_PY3
    return std::make_tuple(&TextArgument::convert, static_cast<void*>(&text));
#else
    return std::make_tuple(&text.text_);
#endif
}

// A text argument that is the content of a file (kelm_tools.from_string's
// text): the objects TextArgument takes, read as the same bytes, but every
// byte kept, zero bytes included, since the reader's rules and messages
// are the file's.  Valid while this object lives.
class ContentArgument {
public:
    explicit ContentArgument(const char* keyword) : keyword_(keyword) {}
    ContentArgument(const ContentArgument&) = delete;
    ContentArgument& operator=(const ContentArgument&) = delete;
    ~ContentArgument() { Py_XDECREF(encoded_); }
    std::string_view view() const { return std::string_view(text_, size_); }

    // The parser's "O&" converter: 1 with the text set, or 0 with the
    // exception of TextArgument's conversion set, but for a zero byte.
    static int convert(PyObject* object, void* address) {
        ContentArgument& self = *static_cast<ContentArgument*>(address);
        Py_ssize_t size = 0;
        const char* text = nullptr;
#if IS_PY3
        if (!TextArgument::bytes_of(object, self.keyword_, self.encoded_, text, size)) {
            return 0;
        }
#else
        PyObject* bytes = object;
        if (PyUnicode_Check(object)) {
            // Through the default codec, as the parser's "s" converts.
            self.encoded_ = PyUnicode_AsEncodedString(object, nullptr, nullptr);
            bytes = self.encoded_;
            if (bytes == nullptr) {
                return 0;
            }
        } else if (!PyString_Check(object)) {
            // What "s" takes, and its words, with the argument named.
            PyErr_Format(PyExc_TypeError, "argument '%s' must be string, not %.200s", self.keyword_,
                         Py_TYPE(object)->tp_name);
            return 0;
        }
        text = PyString_AS_STRING(bytes);
        size = PyString_GET_SIZE(bytes);
#endif
        self.text_ = text;
        self.size_ = static_cast<std::size_t>(size);
        return 1;
    }

private:
    const char* keyword_;
    const char* text_ = "";
    std::size_t size_ = 0;
    PyObject* encoded_ = nullptr;  // owned, when the text needed a copy
};

inline auto parser_outputs(ContentArgument& content) {
    return std::make_tuple(&ContentArgument::convert, static_cast<void*>(&content));
}

// The bytes of a text argument when they can be read straight from the
// object: a str of exactly the interpreter's type (on Python 3 one of
// ASCII characters only, which are their own UTF-8 bytes) with no zero
// byte.  `text` is then what TextArgument gives for the object, valid while
// it lives, and true comes back; for anything else false, with no
// exception set and nothing of the object's called, so that the caller
// takes the parser's way, with its conversions and messages.
inline bool plain_text(PyObject* object, std::string_view& text) {
#if IS_PY3
    if (!PyUnicode_CheckExact(object)) {
        return false;
    }
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(object)) {
        return false;
    }
#endif
    if (!PyUnicode_IS_ASCII(object)) {
        return false;
    }
    text = std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
#else
    if (!PyString_CheckExact(object)) {
        return false;
    }
    text = std::string_view(PyString_AS_STRING(object), static_cast<std::size_t>(PyString_GET_SIZE(object)));
#endif
    return text.find('\0') == std::string_view::npos;
}

// The file name argument of __init__: 2.7's "s"; on Python 3 str, bytes
// or an os.PathLike, encoded with the file-system encoding as open() does
// (the interpreter's own converter, with its own messages).
class FileNameArgument {
public:
    FileNameArgument() = default;
    FileNameArgument(const FileNameArgument&) = delete;
    FileNameArgument& operator=(const FileNameArgument&) = delete;
#if IS_PY3
    ~FileNameArgument() { Py_XDECREF(encoded_); }
    const char* c_str() const { return PyBytes_AS_STRING(encoded_); }
#else
    const char* c_str() const { return text_; }
#endif

private:
    friend auto parser_outputs(FileNameArgument& name);
#if IS_PY3
    PyObject* encoded_ = nullptr;  // bytes, owned
#else
    const char* text_ = nullptr;
#endif
};

inline auto parser_outputs(FileNameArgument& name) {
#if IS_PY3
    return std::make_tuple(&PyUnicode_FSConverter, static_cast<void*>(&name.encoded_));
#else
    return std::make_tuple(&name.text_);
#endif
}

// Any other output is passed to the parser as it is.
template <typename Output>
std::tuple<Output*> parser_outputs(Output& output) {
    return std::make_tuple(&output);
}

// PyArg_ParseTupleAndKeywords with each output a variable of its own (a
// TextArgument, a FileNameArgument, a PyObject*...), handed to the parser
// as this interpreter's parser takes it for the format unit.
template <typename... Outputs>
bool parse_tuple_and_keywords(PyObject* args, PyObject* kwds, const char* format, const char* const keywords[],
                              Outputs&... outputs) {
    return std::apply(
        [&](auto... pointers) {
            return PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), pointers...) != 0;
        },
        std::tuple_cat(parser_outputs(outputs)...));
}

// PyArg_Parse of one object with one format unit into `output`.
template <typename Output>
bool parse_value(PyObject* value, const char* unit, Output& output) {
    return std::apply([&](auto... pointers) { return PyArg_Parse(value, unit, pointers...) != 0; },
                      parser_outputs(output));
}

// --- Numbers ------------------------------------------------------------------------

// The value of an int of exactly the interpreter's plain int type, or of
// a bool (which no class can derive from), when it fits in a long, without
// calling anything of the object's; false otherwise, with no exception set.
inline bool exact_int_value(PyObject* value, long& out) {
#if IS_PY3
    if (!PyLong_CheckExact(value) && !PyBool_Check(value)) {
        return false;
    }
    int overflow = 0;
    out = PyLong_AsLongAndOverflow(value, &overflow);
    return overflow == 0;
#else
    if (!PyInt_CheckExact(value) && !PyBool_Check(value)) {
        return false;
    }
    out = PyInt_AS_LONG(value);
    return true;
#endif
}

}  // namespace compat
}  // namespace PyKelmModule
}  // namespace VARN

#endif
