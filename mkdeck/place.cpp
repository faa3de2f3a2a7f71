/*
 * Creates a temporary folder, hands its path out through dir() and moves the finished files to the
 * target in commit(). done_ is set only at the end of a successful commit, so the destructor
 * clears the folder after any earlier throw. A constructor that throws gets no destructor call,
 * which is why it removes the folder itself when chmod fails.
 */
#include "place.h"

#include "femkit/io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <stdlib.h>
#include <sys/stat.h>

namespace mk
{

namespace fs = std::filesystem;

Staging::Staging(const std::string& out) : out_(out)
{
    const fs::path p = fs::absolute(out).lexically_normal();
    // A trailing slash leaves no filename, so "runs/a/" also gives parent "runs" and name "a".
    // Staying in the target's parent lets commit() rename.
    const fs::path parent = p.has_filename() ? p.parent_path() : p.parent_path().parent_path();
    const std::string name = (p.has_filename() ? p : p.parent_path()).filename().string();
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string t = (parent / ("." + name + ".mkdeck-XXXXXX")).string();
    if (!mkdtemp(t.data()))
        throw fk::IoError{"cannot create a temporary folder in " + parent.string() + ": " + std::strerror(errno)};
    // mkdtemp makes the folder 0700; a new deck folder is this one renamed,
    // so it gets the mode of a plain mkdir
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old mask is put back at once.
    umask(mask);
    if (chmod(t.c_str(), 0777 & ~mask) != 0)
    {
        // Saved first, since the removal can change errno.
        const int err = errno;
        fs::remove(t, ec);
        throw fk::IoError{"cannot set the mode of " + t + ": " + std::strerror(err)};
    }
    tmp_ = t;
}

Staging::~Staging()
{
    std::error_code ec;
    if (!done_)
        fs::remove_all(tmp_, ec);
}

void Staging::commit(const std::vector<std::string>& names)
{
    std::error_code ec;
    if (!fs::exists(out_, ec))
    {
        fs::rename(tmp_, out_, ec);
        if (ec)
            throw fk::IoError{"cannot move the deck to " + out_ + ": " + ec.message()};
        done_ = true;
        return;
    }
    if (!fs::is_directory(out_, ec))
        throw fk::IoError{out_ + " exists and is not a folder"};
    for (const auto& n : names)
    {
        fs::rename(fs::path(tmp_) / n, fs::path(out_) / n, ec);
        if (ec)
            throw fk::IoError{"cannot move " + n + " into " + out_ + ": " + ec.message()};
    }
    // Reached only once every move has succeeded.
    for (const char* n : {"finp.txt", "elements.txt", "nodes.txt", "BCs.txt", "source.txt", "D.txt", "V.txt",
                          "materials.txt", "solver.txt", "rivers.txt", "drains.txt", "groups.txt",
                          "observations.txt", "decay.txt", "wells.txt"})
        if (std::find(names.begin(), names.end(), n) == names.end())
            fs::remove(fs::path(out_) / n, ec);
    fs::remove_all(tmp_, ec);
    done_ = true;
}

} // namespace mk
