// What makes a file or folder the tool opens untrustworthy: the tool decides on
// what it actually opened (a descriptor, examined with fstat), never on a path
// looked at before, so that nobody can swap the item between the check and its
// use. Shared by the check of the data directory and the loading of the
// services module.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvanta::cli {

// A descriptor, closed when it goes out of scope.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

enum class ItemKind { folder, file };

// Who may own an item the tool trusts: the user running it, or also root (for
// an installed program, whose folders root owns).
enum class Owners { user, user_or_root };

// An item opened as a location only (O_PATH: nothing of the file is read, a
// pipe or a device is not opened) and without following a symbolic link in its
// last component, then examined with fstat: `fd` is open and `st` describes it,
// or `error` holds the errno of the failed open. A symbolic link is opened as
// itself, so that `st` shows it.
struct Opened {
    Descriptor fd;
    int error = 0;
    struct ::stat st {};
};

// Opens `name` relative to the folder `dir` (or an absolute `name` with
// AT_FDCWD).
Opened open_item(int dir, const char* name);

// The fault of an opened item, or none: a symbolic link, not a folder or not a
// regular file, owned by someone not in `owners`, or writable by the group or
// by others. `name` names the item in the text: a name that begins or ends in
// ASCII (a file name, a path) is set apart from the Chinese words by a space.
std::optional<std::string> item_fault(const struct ::stat& st, std::string_view name, ItemKind kind,
                                      Owners owners);

// "无法检查{}：{}": `name` could not be opened, with the system's text of `error`.
std::string open_fault(int error, std::string_view name);

}  // namespace orvanta::cli
