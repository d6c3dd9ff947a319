// A module someone else planted where the tool might look for its services
// module: loading it runs its constructor, which says so on standard error and
// ends the process with status 99, before any of the tool's own code could
// notice. The tests assert that the tool never gets that far.
#include <unistd.h>

namespace {

[[gnu::constructor]] void planted() {
    static constexpr char kSaid[] = "planted module ran\n";
    (void)::write(2, kSaid, sizeof kSaid - 1);
    ::_exit(99);
}

}  // namespace
