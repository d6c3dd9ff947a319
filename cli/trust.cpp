/*
 * Opens an item, judges it by its fstat record and words the result in Chinese. `open_item` yields
 * either a descriptor with its record, which `item_fault` can examine, or an errno, which
 * `open_fault` can put into words. `Descriptor` keeps a single owner for each open descriptor.
 */
#include "cli/trust.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvanta::cli {

namespace {

bool ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// The name with the space it needs before it (after a Chinese word) and after it.
std::string before(std::string_view name) {
    return !name.empty() && ascii(name.front()) ? fmt::format(" {}", name) : std::string(name);
}
std::string after(std::string_view name) {
    return !name.empty() && ascii(name.back()) ? fmt::format("{} ", name) : std::string(name);
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // The source is left at -1, so its destructor does not close the descriptor now held here.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Opened open_item(int dir, const char* name) {
    Opened item;
    item.fd = Descriptor(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.fd || ::fstat(item.fd.get(), &item.st) != 0) {
        // Saved before the next line: after a failed fstat that line closes the descriptor, and
        // close may overwrite errno.
        item.error = errno;
        item.fd = Descriptor();
    }
    return item;
}

std::optional<std::string> item_fault(const struct ::stat& st, std::string_view name, ItemKind kind,
                                      Owners owners) {
    const bool folder = kind == ItemKind::folder;
    // Tested before the kind, because a link is neither a folder nor a regular file and would get
    // the vaguer text.
    if (S_ISLNK(st.st_mode)) return fmt::format("{}是符号链接", after(name));
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return fmt::format("{}不是{}", after(name), folder ? "文件夹" : "普通文件");
    if (st.st_uid != ::geteuid() && !(owners == Owners::user_or_root && st.st_uid == 0))
        return fmt::format("{}属于另一个用户（uid {}）", after(name), st.st_uid);
    // Mode 0664 has the group bit 0020 and is reported as 0664, while 0644 passes. The mask 07777
    // drops the file type bits from the text.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fmt::format("{}可以被其他用户写入（权限 {:04o}）", after(name), st.st_mode & 07777);
    return std::nullopt;
}

std::string open_fault(int error, std::string_view name) {
    return fmt::format("无法检查{}：{}", before(name), std::system_category().message(error));
}

}  // namespace orvanta::cli
