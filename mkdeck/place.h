// A deck is written into a temporary folder beside its place and moved there
// only when every file is complete, so that an error before then writes
// nothing. A new folder is the temporary one renamed; into an existing folder
// the finished files are moved one by one, so a failure in the middle of that
// can leave old and new files mixed there.
#pragma once

#include <string>
#include <vector>

namespace mk
{

class Staging
{
  public:
    // Creates the temporary folder ".NAME.mkdeck-XXXXXX" beside out.
    explicit Staging(const std::string& out);
    // Removes the temporary folder unless the deck was committed.
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const std::string& dir() const { return tmp_; }

    // Moves the deck into place: the folder is renamed when out does not
    // exist; into an existing folder the files are moved one by one, other
    // files there are kept, and deck files of an earlier deck that this one
    // does not have (materials.txt, solver.txt, ...) are removed.
    void commit(const std::vector<std::string>& names);

  private:
    std::string out_, tmp_;
    bool done_ = false;
};

} // namespace mk
