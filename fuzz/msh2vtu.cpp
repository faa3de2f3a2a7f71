// libFuzzer target for the inputs of tools/msh2vtu, a Python program: the
// converter runs in an embedded CPython (Debian's libpython3), one input at a
// time, through fuzz/msh2vtu_check.py, which writes the input as a post.msh or
// as the tables of a transport1d run folder, converts it and checks the
// outcome. A fault of the converter (a traceback, a status other than 0 or
// 1 with its message, a series that meshio cannot read back) aborts, which
// libFuzzer records as a crash.
//
// The fuzzing is coverage-guided by the converter's own code: a C trace
// function of the interpreter counts each pair (previous line, line) of the
// converter's functions in libFuzzer's extra-counters section, which
// libFuzzer clears before each input and reads after it like the counters of
// compiled code. Keys are made of the function's name, its first line and the
// line, so they are the same in every process of a campaign (-fork).
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr std::size_t ncounters = 1 << 16;
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t counters[ncounters];

// Per code object seen: the key of its function, 0 for code outside the converter.
std::unordered_map<PyCodeObject*, std::uint64_t> code_keys;
std::uint64_t previous = 0;
PyObject* check = nullptr;

// The scratch folder of this process, where each input is converted; removed
// at its end.
struct Scratch
{
    fs::path dir;
    Scratch()
    {
        std::string t = (fs::temp_directory_path() / "femkit-fuzz-msh2vtu-XXXXXX").string();
        if (!mkdtemp(t.data()))
            std::abort();
        dir = t;
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::uint64_t fnv(std::string_view s, std::uint64_t h = 14695981039346656037ull)
{
    for (const char c : s)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

std::uint64_t code_key(PyCodeObject* code)
{
    auto [it, fresh] = code_keys.try_emplace(code, 0);
    if (fresh && PyUnicode_CompareWithASCIIString(code->co_filename, MSH2VTU_SCRIPT) == 0)
    {
        Py_ssize_t n = 0;
        const char* name = PyUnicode_AsUTF8AndSize(code->co_qualname, &n);
        it->second = fnv(name ? std::string_view(name, static_cast<std::size_t>(n)) : "?") ^
                     static_cast<std::uint64_t>(code->co_firstlineno) * 0x9e3779b97f4a7c15ull;
        if (it->second == 0)
            it->second = 1;
        Py_INCREF(code); // kept alive: its address stays its own
    }
    return it->second;
}

int trace(PyObject*, PyFrameObject* frame, int what, PyObject*)
{
    if (what != PyTrace_LINE)
        return 0;
    PyCodeObject* code = PyFrame_GetCode(frame);
    const std::uint64_t key = code_key(code);
    Py_DECREF(code);
    if (key == 0)
        return 0;
    const std::uint64_t here = (key + static_cast<std::uint64_t>(PyFrame_GetLineNumber(frame))) * 0xff51afd7ed558ccdull;
    std::uint8_t& c = counters[((here >> 20) ^ previous) % ncounters];
    c = static_cast<std::uint8_t>(c + 1 == 0 ? 255 : c + 1); // saturating
    previous = here >> 21;
    return 0;
}

[[noreturn]] void python_failed(const char* what)
{
    std::fprintf(stderr, "fuzz_msh2vtu: %s\n", what);
    PyErr_Print();
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Py_InitializeEx(0); // no signal handlers: libFuzzer keeps its own
    // the check module from the folder of its source
    PyObject* path = PySys_GetObject("path");
    PyObject* folder = PyUnicode_FromString(CHECK_FOLDER);
    if (!path || !folder || PyList_Insert(path, 0, folder) != 0)
        python_failed("cannot extend sys.path");
    PyObject* module = PyImport_ImportModule("msh2vtu_check");
    if (!module)
        python_failed("cannot import msh2vtu_check from " CHECK_FOLDER);
    PyObject* setup = PyObject_GetAttrString(module, "setup");
    check = PyObject_GetAttrString(module, "check");
    if (!setup || !check)
        python_failed("msh2vtu_check defines no setup() and check()");
    static const Scratch scratch;
    if (!PyObject_CallFunction(setup, "ss", MSH2VTU_SCRIPT, scratch.dir.c_str()))
        python_failed("setup() failed");
    PyEval_SetTrace(trace, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    previous = 0;
    PyObject* fault = PyObject_CallFunction(check, "y#", reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(size));
    if (!fault)
        python_failed("the check itself failed");
    if (fault != Py_None)
    {
        std::fprintf(stderr, "fuzz_msh2vtu: %s\n", PyUnicode_AsUTF8(fault));
        std::abort();
    }
    Py_DECREF(fault);
    return 0;
}
