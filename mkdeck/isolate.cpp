#include "isolate.h"

#include "diag.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The hook through which a sanitizer calls back at a fault it reports (a
// fuzzer keeps the input that way); null in builds without a sanitizer.
extern "C" void __sanitizer_set_death_callback(void (*)()) __attribute__((weak));

namespace mk
{

namespace
{

// How a child ends besides 0 (a result sent) and 1 (errors sent).
constexpr int started_program = 86; // it tried to start another program
constexpr int exited_early = 87;    // something in it called exit()

double megabytes_of_machine()
{
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) / (1 << 20) : 8192.0;
}

// Process creation and program start end the child with started_program:
// execve, fork and a clone that makes no thread. clone3 is answered "not
// implemented", so that the C library creates its threads with clone.
#if defined(__x86_64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t this_arch = 0; // no filter: the limits alone hold the child
#endif

void on_sigsys(int) { _exit(started_program); }

bool refuse_programs()
{
    if (this_arch == 0)
        return false;
    std::vector<sock_filter> f;
    auto stmt = [&](std::uint16_t code, std::uint32_t k) { f.push_back(BPF_STMT(code, k)); };
    auto jeq = [&](std::uint32_t k, std::uint8_t jt, std::uint8_t jf)
    { f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, jt, jf)); };
    const std::uint32_t allow = SECCOMP_RET_ALLOW, trap = SECCOMP_RET_TRAP;
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    jeq(this_arch, 1, 0);
    stmt(BPF_RET | BPF_K, allow);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    std::vector<std::uint32_t> refused = {SYS_execve, SYS_execveat};
#ifdef SYS_fork
    refused.push_back(SYS_fork);
#endif
#ifdef SYS_vfork
    refused.push_back(SYS_vfork);
#endif
    for (const std::uint32_t nr : refused)
    {
        jeq(nr, 0, 1);
        stmt(BPF_RET | BPF_K, trap);
    }
#ifdef SYS_clone3
    jeq(SYS_clone3, 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
#endif
    jeq(SYS_clone, 1, 0);
    stmt(BPF_RET | BPF_K, allow);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])); // the flags, low 32 bits
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
    stmt(BPF_RET | BPF_K, allow);
    stmt(BPF_RET | BPF_K, trap);

    struct sigaction sa = {};
    sa.sa_handler = on_sigsys;
    sigaction(SIGSYS, &sa, nullptr);
    const sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

bool write_all(int fd, const char* p, std::size_t n)
{
    while (n > 0)
    {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w, n -= static_cast<std::size_t>(w);
    }
    return true;
}

[[noreturn]] void child_main(int fd, const Limits& lim, const std::function<void(Child&, Pack&)>& work,
                             const std::string& file)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // ends with mkdeck, whatever ends mkdeck
    // a fault ends the child by its signal, for the parent to see, whatever
    // handlers the process had (a sanitizer's, a fuzzer's)
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
        std::signal(sig, SIG_DFL);
    if (__sanitizer_set_death_callback) // a fault of the child is the parent's to report
        __sanitizer_set_death_callback(nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0)
        for (int k = 0; k <= 2; ++k)
            dup2(null, k); // Gmsh and the .geo print nothing of their own
    std::atexit([] { _exit(exited_early); });
    Child c(fd);
    // only a .geo can start programs; where the filter is not to be had, it
    // is not run unguarded
    if (!lim.allow_programs && !refuse_programs() && file.ends_with(".geo"))
    {
        c.send('E', file + ": mkdeck cannot keep a .geo from starting other programs on this system (no seccomp "
                           "filter): mesh it in Gmsh and give mkdeck the .msh, or allow programs with "
                           "--allow-programs\n");
        _exit(1);
    }
    int status = 0;
    try
    {
        Pack p;
        work(c, p);
        c.send('D', p.bytes());
    }
    catch (const Failure& f)
    {
        std::string all;
        for (const auto& l : f.lines)
            all += l + '\n';
        c.send('E', all);
        status = 1;
    }
    catch (const std::bad_alloc&)
    {
        c.send('E', file + ": out of memory\n");
        status = 1;
    }
    _exit(status);
}

std::string signal_name(int sig)
{
    switch (sig)
    {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGKILL:
        return "SIGKILL";
    default:
        return "signal " + std::to_string(sig);
    }
}

// The resident memory of process pid in megabytes (0 when unknown).
double resident_megabytes(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    if (!(f >> size >> resident))
        return 0;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGE_SIZE)) / (1 << 20);
}

std::string number(double x)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", x);
    return b;
}

} // namespace

double Limits::default_megabytes() { return megabytes_of_machine() / 2; }

std::size_t Unpack::count(std::size_t each)
{
    std::uint64_t n = 0;
    get(n);
    if (n > (b_.size() - at_) / each)
        throw Failure{{"mkdeck: the data handed back by the Gmsh process is cut short"}};
    return static_cast<std::size_t>(n);
}

void Unpack::take(void* p, std::size_t n)
{
    if (n > b_.size() - at_)
        throw Failure{{"mkdeck: the data handed back by the Gmsh process is cut short"}};
    if (n)
        std::memcpy(p, b_.data() + at_, n);
    at_ += n;
}

void Child::stage(const std::string& doing) { send('S', doing); }

void Child::send(char tag, const std::string& payload)
{
    const std::uint64_t n = payload.size();
    char head[1 + sizeof n];
    head[0] = tag;
    std::memcpy(head + 1, &n, sizeof n);
    if (!write_all(fd_, head, sizeof head) || !write_all(fd_, payload.data(), payload.size()))
        _exit(1); // mkdeck is gone
}

std::string isolated(const std::string& file, const std::string& doing, const Limits& lim,
                     const std::function<void(Child&, Pack&)>& work)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw Failure{{file + ": cannot start a process for Gmsh: " + std::strerror(errno)}};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
    {
        const int err = errno;
        close(fds[0]), close(fds[1]);
        throw Failure{{file + ": cannot start a process for Gmsh: " + std::strerror(err)}};
    }
    if (pid == 0)
    {
        close(fds[0]);
        child_main(fds[1], lim, work, file);
    }
    close(fds[1]);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const double megabytes = lim.megabytes > 0 ? lim.megabytes : Limits::default_megabytes();
    std::string in, stage = doing, result, errors;
    bool have_result = false;
    std::size_t at = 0; // the start of the first record not yet taken
    const char* exceeded = nullptr;
    double peak = 0, checked = -1;
    std::vector<char> buf(1 << 20);
    for (;;)
    {
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, 20);
        if (r > 0)
        {
            const ssize_t n = read(fds[0], buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            in.append(buf.data(), static_cast<std::size_t>(n));
            for (;;) // the complete records
            {
                std::uint64_t len = 0;
                if (in.size() - at < 1 + sizeof len)
                    break;
                std::memcpy(&len, in.data() + at + 1, sizeof len);
                const char tag = in[at];
                const std::size_t begin = at + 1 + sizeof len;
                if (in.size() - begin < len)
                {
                    if (tag == 'D' && len < (std::uint64_t{1} << 40))
                        in.reserve(begin + len); // the result, a large one at once
                    break;
                }
                if (tag == 'D') // the last record: the result is the rest of the stream
                {
                    in.erase(0, begin);
                    in.resize(len);
                    result.swap(in);
                    at = 0, have_result = true;
                    continue;
                }
                (tag == 'S' ? stage : errors).assign(in, begin, len);
                at = begin + len;
            }
            if (at > (1u << 20) && at * 2 > in.size())
                in.erase(0, at), at = 0;
        }
        const double t = std::chrono::duration<double>(clock::now() - start).count();
        if (t >= checked + 0.02) // the memory, every 20 ms
            peak = std::max(peak, resident_megabytes(pid)), checked = t;
        if (t > lim.seconds)
            exceeded = "time";
        else if (peak > megabytes)
            exceeded = "memory";
        if (exceeded)
        {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
        ;

    const std::string gmsh = file + ": Gmsh ", during = " while " + stage;
    if (exceeded && std::string(exceeded) == "time")
        throw Failure{{gmsh + "was stopped at the time limit of " + number(lim.seconds) + " s" + during +
                       ": a .geo that loops, or a mesh far finer than meant (check its mesh sizes); or raise "
                       "the limit with --time-limit SECONDS"}};
    if (exceeded)
        throw Failure{{gmsh + "was stopped at the memory limit of " + number(megabytes) + " MB" + during +
                       ": a mesh far finer than meant (check its mesh sizes); or raise the limit with "
                       "--memory-limit MB"}};
    const int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // SIGSYS comes from the filter: where the C library blocks signals
    // around the start of a program, the handler cannot run
    if (code == started_program || (WIFSIGNALED(st) && WTERMSIG(st) == SIGSYS))
        throw Failure{{gmsh + "was stopped" + during +
                       ": the .geo starts another program (a SystemCall or similar), which mkdeck refuses; "
                       "remove it, or allow it with --allow-programs"}};
    if (WIFSIGNALED(st))
        throw Failure{{gmsh + "crashed" + during + " (" + signal_name(WTERMSIG(st)) + ", " + strsignal(WTERMSIG(st)) +
                       (stage.starts_with("meshing")
                            ? "): check the geometry for crossing or overlapping curves, and try other meshing "
                              "options (Mesh.Algorithm, Mesh.RecombinationAlgorithm)"
                            : "): the file is damaged or holds what Gmsh cannot handle; open it in Gmsh to see "
                              "where, or write it again")}};
    if (code == 1 && !errors.empty())
    {
        Failure f;
        std::size_t b = 0, e;
        while ((e = errors.find('\n', b)) != std::string::npos)
            f.lines.push_back(errors.substr(b, e - b)), b = e + 1;
        throw f;
    }
    if (code != 0 || !have_result)
        throw Failure{{gmsh + "ended" + during + ", before there was a mesh" +
                       (code == exited_early ? std::string(" (an Exit; in the .geo?)")
                                             : " (status " + std::to_string(code) + ")")}};
    return result;
}

} // namespace mk
