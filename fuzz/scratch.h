// The scratch folder of a fuzz target's process: made and made current at
// the first input, emptied before each, removed at the end of the process.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fz
{

namespace fs = std::filesystem;

struct Scratch
{
    fs::path dir;
    explicit Scratch(const std::string& name)
    {
        std::string t = (fs::temp_directory_path() / ("femkit-fuzz-" + name + "-XXXXXX")).string();
        if (!mkdtemp(t.data()))
            std::abort();
        dir = t;
        fs::current_path(dir);
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::current_path(dir.parent_path(), ec);
        fs::remove_all(dir, ec);
    }
    void clear() const
    {
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
    }
};

inline std::string read(const fs::path& file)
{
    std::ifstream f(file, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace fz
