// Fuzz target of the free-format reader. The input's first line names the
// items of every record ('i' integer, 'd' real, 'c' one character, 's' a
// name; other bytes ignored, "d" when none), the rest is the file, read record after
// record until the reader refuses it. Every refusal must be a readable
// message: printable ASCII only, and bounded in length.
#include "femkit/io.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

// The input file of this process, removed at its end.
struct Scratch
{
    std::string name;
    Scratch()
    {
        name = (std::filesystem::temp_directory_path() / ("femkit-fuzz-reader-" + std::to_string(getpid()) + ".txt"))
                   .string();
    }
    ~Scratch() { std::remove(name.c_str()); }
};

void read_records(const std::string& name, const std::string& kinds)
{
    fk::Reader r(name);
    int i;
    double d;
    char c;
    std::string s;
    for (int rec = 0; rec < 100000; ++rec)
        for (char k : kinds)
            switch (k)
            {
            case 'i':
                r.record(i);
                break;
            case 'c':
                r.record(c);
                break;
            case 's':
                r.record(s);
                break;
            default:
                r.record(d);
                break;
            }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Scratch scratch;
    const std::string& name = scratch.name;
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = in.find('\n');
    std::string kinds;
    for (char k : in.substr(0, std::min<std::size_t>(eol, 16)))
        if (k == 'i' || k == 'd' || k == 'c' || k == 's')
            kinds += k;
    if (kinds.empty())
        kinds = "d";
    {
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        if (eol != std::string::npos)
            f << in.substr(eol + 1);
    }
    try
    {
        read_records(name, kinds);
    }
    catch (const fk::IoError& e)
    {
        if (e.msg.size() > name.size() + 140)
            __builtin_trap(); // an item echoed at length
        for (char c : e.msg)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
                __builtin_trap(); // a byte that does not print
    }
    return 0;
}
