/*
 * Creates owner-only folders, replaces files by way of a temporary neighbour, and checks names
 * before they are joined to a folder. System failures become error results carrying the system's
 * text: the bare form returns that text alone, and the wrapping form adds the shared prefix. The
 * order of steps in the replacement is what keeps the final name pointing at complete content.
 */
#include "text/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "text/utf8.h"

namespace mail_core::text {

namespace {

std::string errno_text(int e) {
    return std::system_category().message(e);
}

}  // namespace

Error file_error(std::string_view cause) {
    std::string out = "文件读写失败：";
    out += cause;
    return Error(ErrorKind::file, std::move(out));
}

Error file_error(const std::error_code& error) {
    return file_error(error.message());
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
    // Ancestors come first: for "x/a/b" with "x" present, "a" is made and then "b". The root is
    // its own parent, so the comparison ends the recursion there.
    if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
        if (auto r = create_private_dirs(parent); !r) return r;
    }
    // EEXIST may mean that another process made the folder in the meantime, or that a plain file
    // holds the name; the check below tells them apart.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(file_error(errno_text(errno)));
    if (!std::filesystem::is_directory(dir, ec))
        return fail(file_error(dir.string() + " 不是文件夹"));
    return {};
}

Result<void> replace_file_bare(const std::filesystem::path& path, std::string_view content,
                               ::mode_t mode) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkstemp overwrites the six X's in place, so `tmpl` afterwards holds the real name.
    std::string tmpl = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());  // created with mode 0600
    if (fd < 0) return fail(ErrorKind::file, errno_text(errno));
    // Takes the error number as an argument, since close and unlink may change errno before the
    // message is built.
    auto abandon = [&](int e) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(ErrorKind::file, errno_text(e));
    };
    if (::fchmod(fd, mode) != 0) return abandon(errno);
    std::size_t done = 0;
    // write may accept fewer bytes than asked or be interrupted by a signal, so the loop resumes
    // at `done`.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that the final name never refers to content still missing from
    // the disk.
    if (::fsync(fd) != 0) return abandon(errno);
    // The descriptor must not be closed a second time after a failed close, so `abandon` is not
    // used from here on.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return fail(ErrorKind::file, errno_text(e));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return fail(ErrorKind::file, errno_text(e));
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    std::string dir = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view content,
                          ::mode_t mode) {
    auto written = replace_file_bare(path, content, mode);
    if (!written) return fail(file_error(written.error().text));
    return {};
}

Result<std::filesystem::path> join_path_name(const std::filesystem::path& folder,
                                             std::string_view name) {
    std::filesystem::path relative(name);
    // Joining an absolute path would discard `folder`, and a NUL byte would cut the name short in
    // system calls.
    bool bad = name.empty() || relative.is_absolute() || name.find('\0') != std::string_view::npos;
    for (const auto& part : relative)
        if (part == ".." || part == ".") bad = true;
    if (bad) return fail(ErrorKind::other, "文件名不合法：" + std::string(name));
    return folder / relative;
}

std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

}  // namespace mail_core::text
