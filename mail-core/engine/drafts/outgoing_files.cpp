#include "engine/drafts/outgoing_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "text/files.h"

namespace mail_core::engine {

namespace fs = std::filesystem;

namespace {

// The list of choices: one absolute path per line.
constexpr const char* kChoicesFile = "chosen-files";
// Old choices are dropped first once the list is this long.
constexpr std::size_t kMaxChoices = 2000;

std::string read_failure(std::string_view filename, std::string_view why) {
    std::string out = "读取附件失败 ";
    out += filename;
    out += "：";
    out += why;
    return out;
}

// True when `path` lies inside `folder` (both resolved).
bool lies_under(const fs::path& path, const fs::path& folder) {
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end() && p != path.end();
}

std::optional<fs::path> resolved(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return out;
}

}  // namespace

OutgoingFiles::OutgoingFiles(fs::path data_dir) : data_dir_(std::move(data_dir)) {
    std::lock_guard lock(mutex_);
    load();
}

void OutgoingFiles::load() const {
    std::ifstream in(data_dir_ / kChoicesFile);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && chosen_.insert(line).second) order_.push_back(line);
}

void OutgoingFiles::record_choice(const fs::path& file) {
    auto real = resolved(file);
    if (!real) return;
    std::string key = real->string();
    std::lock_guard lock(mutex_);
    // The other program may have recorded choices since this one read the
    // list: they are kept in what is written back.
    load();
    if (!chosen_.insert(key).second) return;
    order_.push_back(key);
    if (order_.size() > kMaxChoices) {
        auto drop = order_.size() - kMaxChoices;
        for (std::size_t i = 0; i < drop; ++i) chosen_.erase(order_[i]);
        order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    std::ostringstream out;
    for (const auto& p : order_)
        if (p.find('\n') == std::string::npos) out << p << '\n';
    // A failed write keeps the choice for this run (see the header). After a
    // restart, a send of that file fails with the attachment's text: it never
    // goes out without it.
    (void)text::replace_file(data_dir_ / kChoicesFile, out.str());
}

void OutgoingFiles::allow_for_this_run(const fs::path& file) {
    auto real = resolved(file);
    if (!real) return;
    std::lock_guard lock(mutex_);
    // Kept out of order_, which is the list written through to the data directory.
    chosen_.insert(real->string());
}

Result<fs::path> OutgoingFiles::check(std::string_view path, std::string_view filename) const {
    fs::path named(path);
    if (path.empty() || !named.is_absolute())
        return fail(ErrorKind::other, read_failure(filename, "附件的路径必须是完整路径"));
    struct ::stat st {};
    if (::lstat(named.c_str(), &st) != 0)
        return fail(ErrorKind::file, read_failure(filename, std::system_category().message(errno)));
    if (S_ISLNK(st.st_mode))
        return fail(ErrorKind::other, read_failure(filename, "不能附加符号链接"));
    if (!S_ISREG(st.st_mode))
        return fail(ErrorKind::other, read_failure(filename, "只能附加普通文件"));
    auto real = resolved(named);
    if (!real) return fail(ErrorKind::other, read_failure(filename, "找不到这个文件"));
    for (const char* folder : {"pasted", "attachments"}) {
        if (auto root = resolved(data_dir_ / folder); root && lies_under(*real, *root))
            return *real;
    }
    std::lock_guard lock(mutex_);
    if (chosen_.contains(real->string())) return *real;
    // A choice the other program recorded after this one started (a draft the
    // command-line tool saved while the desktop program runs).
    load();
    if (chosen_.contains(real->string())) return *real;
    return fail(ErrorKind::other, read_failure(filename, "只能附加你自己选择、拖入或粘贴的文件"));
}

}  // namespace mail_core::engine
