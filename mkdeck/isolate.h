// Work that may crash, hang or run away, done in a child process under
// limits: mkdeck reads and meshes through Gmsh this way, so that a fault
// inside Gmsh, on a damaged file or a hostile .geo, ends as one clear error
// line instead of a signal, and nothing of mkdeck's own state is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mk
{

// The limits of the child's work.
struct Limits
{
    double seconds = 600;        // wall-clock time
    double megabytes = 0;        // resident memory; 0: half of the machine's memory
    bool allow_programs = false; // whether the child may start other programs
    // The default memory limit: half of the machine's physical memory.
    static double default_megabytes();
};

// What the child hands back: plain values and arrays in one byte string.
class Pack
{
  public:
    template <class T> void put(const T& x)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    void put(const std::string& s)
    {
        put(static_cast<std::uint64_t>(s.size()));
        bytes_ += s;
    }
    template <class T> void put(const std::vector<T>& v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        put(static_cast<std::uint64_t>(v.size()));
        bytes_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    }
    std::string& bytes() { return bytes_; }

  private:
    std::string bytes_;
};

// Reads a Pack back in the order it was written.
class Unpack
{
  public:
    explicit Unpack(std::string_view b) : b_(b) {}
    template <class T> void get(T& x)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        take(&x, sizeof x);
    }
    void get(std::string& s)
    {
        s.resize(count(1));
        take(s.data(), s.size());
    }
    template <class T> void get(std::vector<T>& v)
    {
        v.resize(count(sizeof(T)));
        take(v.data(), v.size() * sizeof(T));
    }

  private:
    std::size_t count(std::size_t each);
    void take(void* p, std::size_t n);
    std::string_view b_;
    std::size_t at_ = 0;
};

// What the child tells the parent while it works: the stage it is in (for
// the messages of a fault) and, at the end, its result or its errors.
class Child
{
  public:
    explicit Child(int fd) : fd_(fd) {}
    void stage(const std::string& doing); // "reading the mesh", "meshing the geometry", ...
    // One record to the parent: 'S' a stage, 'E' error lines, 'D' the result.
    void send(char tag, const std::string& payload);

  private:
    int fd_;
};

// Runs work in a child process under the limits and returns what it packed.
// The child's Failure comes back as the same Failure. A child that dies by
// a signal, exceeds a limit, starts another program (when not allowed) or
// ends without a result is a Failure of one line that names file, the
// stage, the cause and what to try. doing is the first stage.
std::string isolated(const std::string& file, const std::string& doing, const Limits& lim,
                     const std::function<void(Child&, Pack&)>& work);

} // namespace mk
