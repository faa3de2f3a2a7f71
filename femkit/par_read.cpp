#include "par_read.h"

#include <filesystem>

namespace fk::par
{

void read_block(Run& run, const std::string& name, int items, const Blocks& blocks,
                const std::function<void(Reader& f)>& read)
{
    const Ranks& rk = run.rk;
    const int P = rk.size;
    const std::size_t R = static_cast<std::size_t>(items);

    // 1. Each rank scans the lines that start in its share of the bytes.
    std::int64_t size = 0;
    RecordScan sc;
    agree(run,
          [&](Out&, std::int64_t&)
          {
              Reader probe(name); // a missing file, or a folder, as one process reports it
              size = static_cast<std::int64_t>(std::filesystem::file_size(name));
              sc = scan_records(name, items, size * rk.rank / P, size * (rk.rank + 1) / P);
          });

    // 2. The scans composed in rank order: the state, the records and the
    //    lines before each rank's share.
    std::vector<std::int64_t> mine;
    mine.push_back(sc.lines);
    for (std::size_t s = 0; s <= R; ++s)
    {
        mine.push_back(sc.exit[s]);
        mine.push_back(sc.started[s]);
    }
    const std::size_t w = mine.size();
    std::vector<std::int64_t> every(w * static_cast<std::size_t>(P));
    MPI_Allgather(mine.data(), static_cast<int>(w), MPI_INT64_T, every.data(), static_cast<int>(w), MPI_INT64_T,
                  rk.comm);
    std::vector<std::int64_t> state(static_cast<std::size_t>(P)), records(static_cast<std::size_t>(P)),
        lines(static_cast<std::size_t>(P));
    std::int64_t st = 0, rec = 0, lin = 0;
    for (std::size_t q = 0; q < static_cast<std::size_t>(P); ++q)
    {
        const std::int64_t* g = &every[q * w];
        state[q] = st;
        records[q] = rec;
        lines[q] = lin;
        lin += g[0];
        rec += g[2 + 2 * st];
        st = g[1 + 2 * st];
    }
    const std::int64_t total_records = rec, total_lines = lin;

    // 3. Where each block starts: told by the rank in whose share its first
    //    record starts; a block past the last record starts at the end of
    //    the file, where its first read meets the end.
    const std::size_t me = static_cast<std::size_t>(rk.rank);
    struct Start
    {
        std::int64_t block, offset, lines;
    };
    std::vector<Start> found;
    for (int p = 0; p < P; ++p)
    {
        const std::int64_t k = blocks.first(p);
        const int in = static_cast<int>(state[me]);
        if (blocks.count(p) > 0 && k > records[me] && k <= records[me] + sc.started[static_cast<std::size_t>(in)])
        {
            const RecordScan::Start at = sc.start(in, static_cast<long>(k - records[me]));
            found.push_back({p, at.offset, lines[me] + at.line});
        }
    }
    std::vector<int> dest;
    std::vector<Start> out;
    for (const Start& s : found)
        for (int q = 0; q < P; ++q)
        {
            dest.push_back(q);
            out.push_back(s);
        }
    Start start{rk.rank, size, total_lines};
    for (const Start& s : exchange(rk, dest, out))
        if (s.block == rk.rank)
            start = s;

    // 4. This rank's block, with the reader placed at its first record.
    agree(run,
          [&](Out&, std::int64_t&)
          {
              if (blocks.count(rk.rank) <= 0)
                  return;
              const long first = blocks.first(rk.rank);
              const long done = start.offset < size ? first - 1 : static_cast<long>(total_records);
              Reader f(name, start.offset, static_cast<long>(start.lines), done);
              read(f);
          });
}

} // namespace fk::par
