// An output file that appears under its name only when it is complete.
//
// The tools write their results under fixed names in the current directory. A
// run that fails half-way must not leave a truncated result there, nor destroy
// the previous one, so the content goes to a fresh temporary file in the same
// directory (same file system, so the rename is atomic), which is flushed,
// synced and closed, and only then renamed over the final name. A StagedFile
// that is destroyed before commit() removes its temporary file.
#pragma once

#include "stats/matrix/fault.h"

#include <cstdio>
#include <string>

namespace stats {

class StagedFile {
  public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file for `finalName` (a path whose directory is
    // where both files live); the fault is cannotCreate.
    Fault open(const std::string& finalName);
    // The stream to write the content to, valid between open() and finish().
    std::FILE* stream() const { return stream_; }
    // Flushes, syncs and closes the temporary file; the fault is cannotWrite.
    Fault finish();
    // Renames the finished temporary file to the final name; the fault is cannotReplace.
    Fault commit();
    // Closes and removes the temporary file unless it was committed.
    void discard();

    const std::string& finalName() const { return finalName_; }
    const std::string& tempName() const { return tempName_; }

  private:
    std::string finalName_;       // where the content belongs
    std::string tempName_;        // where it is written; empty once committed or removed
    std::FILE* stream_ = nullptr; // open while the content is written
};

} // namespace stats
