// Which local files may go out as attachments. A draft names its attachments
// by path, and whoever can write a draft (the page, an agent through the
// command-line tool) could otherwise mail away any file the user can read. A
// path is accepted only when it names a regular file (not a symbolic link, a
// device or a folder) that lies under the data directory's `pasted/` or
// `attachments/` folder, or that the user chose: picked in a file dialog,
// dropped or pasted into the window, or named on the command line of the
// command-line tool. The choices are kept in the data directory so that a draft
// saved before a restart, or by the other program, can still be sent.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace mail_core::engine {

class OutgoingFiles {
  public:
    // `data_dir` holds `pasted/`, `attachments/` and the list of choices.
    explicit OutgoingFiles(std::filesystem::path data_dir);

    // Records a file the user chose. Names that do not resolve to an existing
    // file are ignored. The list is written through to the data directory; a
    // failed write keeps the choice for this run only.
    void record_choice(const std::filesystem::path& file);
    // The same for this run only: nothing is written to the data directory. For
    // a program that is handed its files on its command line.
    void allow_for_this_run(const std::filesystem::path& file);

    // The resolved path to read for the attachment named `filename` at `path`,
    // or "读取附件失败 {filename}：{why}".
    Result<std::filesystem::path> check(std::string_view path, std::string_view filename) const;

  private:
    // Adds the choices listed in the data directory; the caller holds mutex_.
    void load() const;

    const std::filesystem::path data_dir_;
    mutable std::mutex mutex_;
    // What the data directory's list held when last read, and this run's own.
    mutable std::set<std::string> chosen_;
    mutable std::vector<std::string> order_;  // chosen_ in the order recorded
};

}  // namespace mail_core::engine
